// Shuffled prerequisites: under --shuffle the prerequisites of every target, and the
// goals, are walked in a random or reversed order. A serial build in the written order
// hides every dependency the makefile forgot to state; another order shows it as a
// failure, and the seed replays that order exactly.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "file.h"
#include "switches.h"

struct stringlist *shuffle_option;

// How the lists are reordered.
enum class shuffle_mode {
  written,  // left as written
  random,   // a permutation drawn from the seed
  reverse   // reversed
};

static shuffle_mode mode = shuffle_mode::written;
// The seed of the random permutations.
static uint64_t seed;
// The switch value the settings above were made from.
static std::string decoded_value;

// A step of splitmix64: a fast generator whose every output is well mixed.
static uint64_t next_random(uint64_t *state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

static uint64_t fresh_seed(void) {
  uint32_t value;
  if (getentropy(&value, sizeof value) == 0) return value;
  uint64_t state = (uint64_t)time(0) ^ ((uint64_t)getpid() << 32);
  return (uint32_t)next_random(&state);
}

static bool parse_seed(const char *text, uint64_t *out) {
  if (*text < '0' || *text > '9') return false;
  char *end;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *out = v;
  return true;
}

// The value to keep in the switch list: a seed drawn here becomes the value, so that
// sub-makes and a restarted run take the same one through MAKEFLAGS.
static void set_option_value(const std::string &value) {
  free(const_cast<char *>(shuffle_option->list[0]));
  shuffle_option->list[0] = xstrdup(value.c_str());
  decoded_value = value;
}

void shuffle_setup(bool announce) {
  if (shuffle_option == 0 || shuffle_option->idx == 0) return;
  const char *value = shuffle_option->list[shuffle_option->idx - 1];
  if (decoded_value == value) return;
  decoded_value = value;

  if (strcmp(value, "none") == 0) {
    mode = shuffle_mode::written;
    return;
  }
  if (strcmp(value, "reverse") == 0) {
    mode = shuffle_mode::reverse;
    return;
  }
  bool drawn = strcmp(value, "random") == 0;
  if (drawn)
    seed = fresh_seed();
  else if (!parse_seed(value, &seed))
    fatal(NILF, _("invalid --shuffle argument `%s'"), value);
  mode = shuffle_mode::random;
  if (drawn) set_option_value(std::to_string(seed));
  // Only the run that chose the order says so; its sub-makes follow it silently.
  if (drawn || announce) fprintf(stderr, "shuffle seed %llu\n", (unsigned long long)seed);
}

const char *shuffle_replay_switch(void) {
  if (mode != shuffle_mode::random) return 0;
  return xstrdup(("--shuffle=" + std::to_string(seed)).c_str());
}

// Reorders the links in V, with a generator of its own for each list so that a list's
// order depends only on the seed and the list's owner, not on the other lists.
static void permute(std::vector<struct dep *> &v, uint64_t key) {
  if (v.size() < 2) return;
  if (mode == shuffle_mode::reverse) {
    std::reverse(v.begin(), v.end());
    return;
  }
  uint64_t state = seed ^ key;
  for (size_t i = v.size() - 1; i > 0; --i) std::swap(v[i], v[next_random(&state) % (i + 1)]);
}

// The links of one list, normal prerequisites and order-only ones apart, so that the
// order-only ones stay last.
struct dep_lists {
  std::vector<struct dep *> normal;      // prerequisites whose times count
  std::vector<struct dep *> order_only;  // prerequisites that only come first
};

static void relink(struct dep **head, const dep_lists &lists) {
  struct dep **link = head;
  for (const std::vector<struct dep *> *v : {&lists.normal, &lists.order_only})
    for (struct dep *d : *v) {
      *link = d;
      link = &d->next;
    }
  *link = 0;
}

static void shuffle_list(struct dep **head, uint64_t key) {
  static dep_lists lists;
  lists.normal.clear();
  lists.order_only.clear();
  for (struct dep *d = *head; d != 0; d = d->next) {
    // Text still to be expanded is a list whose order only the expansion knows.
    if (d->need_2nd_expansion) return;
    (d->ignore_mtime ? lists.order_only : lists.normal).push_back(d);
  }
  permute(lists.normal, key);
  permute(lists.order_only, key ^ 1);
  relink(head, lists);
}

static uint64_t name_key(const char *name) {
  return ((uint64_t)str_hash_2(name) << 32) ^ str_hash_1(name);
}

static void shuffle_file(const void *item) {
  const struct file *first = (const struct file *)item;
  uint64_t key = name_key(first->name);
  // Each record of a double-colon chain has a list of its own.
  for (struct file *f = const_cast<struct file *>(first); f != 0; f = f->prev, ++key)
    shuffle_list(&f->deps, key);
}

void shuffle_prerequisites(struct dep **goals) {
  // Under .NOTPARALLEL the written order is the one the makefile asks for.
  if (mode == shuffle_mode::written || not_parallel) return;
  hash_map(&files, shuffle_file);
  shuffle_list(goals, 0);
}
