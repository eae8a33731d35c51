// The interning string cache: every name kept for the run is stored once, so equal
// text always yields the same pointer and names compare by pointer.
#include <cassert>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "hash.h"
#include "misc.h"

// One storage buffer; strings are packed into it back to back.
struct strcache {
  struct strcache *next;  // the next older buffer; null at the oldest
  char *end;              // first free byte of buffer
  int count;              // number of strings stored here
  int bytesfree;          // bytes still free here
  unsigned long serial;   // creation order, so equally full buffers prefer the newer
  char buffer[];          // the storage, allocated with the header
};

// Orders buffers by free space, the newer first among equals, so that the best fit
// for a string is the first buffer with more free bytes than its length.
struct by_free_space {
  using is_transparent = void;
  bool operator()(const struct strcache *a, const struct strcache *b) const {
    if (a->bytesfree != b->bytesfree) return a->bytesfree < b->bytesfree;
    return a->serial > b->serial;
  }
  bool operator()(int len, const struct strcache *b) const { return len < b->bytesfree; }
};

// Orders buffers by address, so that the buffer a pointer may lie in is found by
// one search instead of a walk over every buffer.
struct by_address {
  using is_transparent = void;
  bool operator()(const struct strcache *a, const struct strcache *b) const {
    return std::less<const struct strcache *>()(a, b);
  }
  bool operator()(const char *p, const struct strcache *b) const {
    return std::less<const char *>()(p, b->buffer);
  }
};

static int bufsize = 8192 - 16;     // size of each new buffer; only ever grows
static struct strcache *strcache;   // the newest buffer, heading the list
static unsigned long total_adds;    // add requests, hits and misses
static struct hash_table strings;   // index of every cached string
static unsigned long buffers_made;  // serial of the last buffer made
static std::set<struct strcache *, by_free_space> fit_index;         // every buffer, by free space
static std::set<const struct strcache *, by_address> address_index;  // every buffer, by address

static struct strcache *new_cache() {
  struct strcache *sp = static_cast<struct strcache *>(xmalloc(sizeof(struct strcache) + bufsize));
  sp->end = sp->buffer;
  sp->count = 0;
  sp->bytesfree = bufsize;
  sp->serial = ++buffers_made;
  sp->next = strcache;
  strcache = sp;
  fit_index.insert(sp);
  address_index.insert(sp);
  return sp;
}

// Copies len bytes of str into the fullest buffer that still has room for them.
static const char *add_string(const char *str, int len) {
  if (len >= bufsize) bufsize = len * 2;
  auto fit = fit_index.upper_bound(len);
  struct strcache *best = fit != fit_index.end() ? *fit : new_cache();
  assert(best->bytesfree > len);

  // Its free space changes its place in the index; move the node, allocating nothing.
  auto node = fit_index.extract(best);
  char *res = best->end;
  memcpy(res, str, len);
  res[len] = '\0';
  best->end += len + 1;
  best->bytesfree -= len + 1;
  best->count++;
  fit_index.insert(std::move(node));
  return res;
}

static const char *add_hash(const char *str, int len) {
  void **slot = hash_find_slot(&strings, str);
  const char *key = static_cast<const char *>(*slot);
  total_adds++;
  if (!HASH_VACANT(key)) return key;
  key = add_string(str, len);
  hash_insert_at(&strings, key, slot);
  return key;
}

const char *strcache_add(const char *str) {
  return add_hash(str, strlen(str));
}

const char *strcache_add_len(const char *str, int len) {
  if (str[len] == '\0') return add_hash(str, len);
  // The index needs terminated text. Names are short, so a stack copy serves them
  // without touching the heap; a very long text goes to the heap rather than risk
  // the stack.
  char local[1024];
  if (static_cast<size_t>(len) < sizeof local) {
    memcpy(local, str, len);
    local[len] = '\0';
    return add_hash(local, len);
  }
  std::string copy(str, len);
  return add_hash(copy.c_str(), len);
}

int strcache_iscached(const char *str) {
  // The only candidate is the last buffer that starts at or before str.
  auto after = address_index.upper_bound(str);
  if (after == address_index.begin()) return 0;
  const struct strcache *sp = *std::prev(after);
  return std::less<const char *>()(str, sp->end) ? 1 : 0;
}

int strcache_setbufsize(int size) {
  if (size > bufsize) bufsize = size;
  return bufsize;
}

static unsigned long str_hash_1_item(const void *key) {
  return str_hash_1(static_cast<const char *>(key));
}

static unsigned long str_hash_2_item(const void *key) {
  return str_hash_2(static_cast<const char *>(key));
}

static int str_hash_cmp(const void *x, const void *y) {
  if (x == y) return 0;
  return strcmp(static_cast<const char *>(x), static_cast<const char *>(y));
}

// Starting again would drop the index and break pointer equality of names, so a
// second call leaves the cache as it is.
void strcache_init(void) {
  if (strings.ht_vec != nullptr) return;
  hash_init(&strings, 8000, str_hash_1_item, str_hash_2_item, str_hash_cmp);
}

// Usage figures of the buffers other than the newest one.
struct buffer_totals {
  int numbuffs = 0;  // buffers summed
  int totsize = 0;   // bytes used in them
  int maxsize = 0;   // most bytes used in one
  int minsize;       // fewest bytes used in one
  int totfree = 0;   // bytes free in them
  int maxfree = 0;   // most bytes free in one
  int minfree;       // fewest bytes free in one
};

static buffer_totals sum_older_buffers() {
  buffer_totals t;
  t.minsize = t.minfree = bufsize;
  for (const struct strcache *sp = strcache ? strcache->next : nullptr; sp; sp = sp->next) {
    int used = static_cast<int>(sp->end - sp->buffer);
    t.numbuffs++;
    t.totsize += used;
    t.maxsize = used > t.maxsize ? used : t.maxsize;
    t.minsize = used < t.minsize ? used : t.minsize;
    t.totfree += sp->bytesfree;
    t.maxfree = sp->bytesfree > t.maxfree ? sp->bytesfree : t.maxfree;
    t.minfree = sp->bytesfree < t.minfree ? sp->bytesfree : t.minfree;
  }
  return t;
}

void strcache_print_stats(const char *prefix) {
  buffer_totals t = sum_older_buffers();
  int lastused = strcache ? static_cast<int>(strcache->end - strcache->buffer) : 0;
  int lastfree = strcache ? strcache->bytesfree : 0;
  // Every buffer's strings count, the newest one's too, so that the hits are right.
  int numstrs = 0;
  for (const struct strcache *sp = strcache; sp != nullptr; sp = sp->next) numstrs += sp->count;
  int avgsize = t.numbuffs ? t.totsize / t.numbuffs : 0;
  int avgfree = t.numbuffs ? t.totfree / t.numbuffs : 0;

  printf(_("\n%s # of strings in strcache: %d / lookups = %lu / hits = %lu\n"), prefix, numstrs,
         total_adds, total_adds - numstrs);
  printf(_("%s # of strcache buffers: %d (* %d B/buffer = %d B)\n"), prefix, t.numbuffs + 1,
         bufsize, (t.numbuffs + 1) * bufsize);
  printf(_("%s strcache used: total = %d (%d) / max = %d / min = %d / avg = %d\n"), prefix,
         t.totsize, lastused, t.maxsize, t.minsize, avgsize);
  printf(_("%s strcache free: total = %d (%d) / max = %d / min = %d / avg = %d\n"), prefix,
         t.totfree, lastfree, t.maxfree, t.minfree, avgfree);
  fputs(_("\n# strcache hash-table stats:\n# "), stdout);
  hash_print_stats(&strings, stdout);
}
