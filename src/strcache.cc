// The interning string cache: every name kept for the run is stored once, so equal
// text always yields the same pointer and names compare by pointer.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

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

// Buffers with room, in the order of by_free_space. Names are short, so best fit
// keeps filling old buffers until only a few bytes are left in each: nearly every
// buffer has fewer than small_free free bytes. Those are grouped by their free bytes,
// each group a heap with the newest on top and the groups in use marked in a bitmap,
// so that the best fit for a short name is found with a few word tests however many
// buffers there are. The few roomier buffers stay in an ordered set. A full buffer
// can take nothing and is kept in neither.
constexpr int small_free = 256;
struct fit_index {
  std::vector<struct strcache *> groups[small_free];  // buffers by free bytes, as heaps
  uint64_t in_use[small_free / 64];                   // bit f: groups[f] is not empty
  std::set<struct strcache *, by_free_space> roomy;   // buffers with small_free or more free
  // The node of the roomy buffer last taken out, reused when it goes back: nearly
  // every name goes to the newest buffer, and a node per name would cost an allocation.
  std::set<struct strcache *, by_free_space>::node_type spare;
};

// Heap order: the newest buffer on top.
static bool older(const struct strcache *a, const struct strcache *b) {
  return a->serial < b->serial;
}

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

static int bufsize = 8192 - 16;    // size of each new buffer; only ever grows
static struct strcache *strcache;  // the newest buffer, heading the list
static unsigned long total_adds;   // add requests, hits and misses
// A slot of the index of cached strings: the string beside its hash, so that a probe
// reads one place and tells nearly every other string apart without reading it.
struct string_slot {
  const char *str;     // the cached string; null in an empty slot
  unsigned long hash;  // its hash, as str_hash_len gives it
};

static struct hash_table strings;         // the index's size, fill and figures
static struct string_slot *string_slots;  // the index: strings.ht_size slots
static unsigned long buffers_made;        // serial of the last buffer made
static struct fit_index fit;              // every buffer with room, by free space
static std::set<const struct strcache *, by_address> address_index;  // every buffer, by address

static struct strcache *new_cache() {
  struct strcache *sp = static_cast<struct strcache *>(xmalloc(sizeof(struct strcache) + bufsize));
  sp->end = sp->buffer;
  sp->count = 0;
  sp->bytesfree = bufsize;
  sp->serial = ++buffers_made;
  sp->next = strcache;
  strcache = sp;
  address_index.insert(sp);
  return sp;
}

static void add_fit(struct strcache *sp) {
  int f = sp->bytesfree;
  if (f >= small_free && fit.spare.empty()) {
    fit.roomy.insert(sp);
  } else if (f >= small_free) {
    fit.spare.value() = sp;
    fit.roomy.insert(std::move(fit.spare));
  } else if (f > 0) {
    fit.groups[f].push_back(sp);
    std::push_heap(fit.groups[f].begin(), fit.groups[f].end(), older);
    fit.in_use[f / 64] |= static_cast<uint64_t>(1) << (f % 64);
  }
}

// The smallest number of free bytes above LEN that some small group has, or 0.
static int first_group_above(int len) {
  for (int f = len + 1; f < small_free; f = (f / 64 + 1) * 64) {
    uint64_t bits = fit.in_use[f / 64] & (~static_cast<uint64_t>(0) << (f % 64));
    if (bits != 0) return f / 64 * 64 + __builtin_ctzll(bits);
  }
  return 0;
}

// Takes out of the index the fullest buffer with room for LEN bytes and a terminator,
// the newest among equals; null when there is none.
static struct strcache *take_best_fit(int len) {
  int f = first_group_above(len);
  if (f == 0) {
    auto roomy = fit.roomy.upper_bound(len);
    if (roomy == fit.roomy.end()) return nullptr;
    fit.spare = fit.roomy.extract(roomy);
    return fit.spare.value();
  }
  std::vector<struct strcache *> &group = fit.groups[f];
  std::pop_heap(group.begin(), group.end(), older);
  struct strcache *sp = group.back();
  group.pop_back();
  if (group.empty()) fit.in_use[f / 64] &= ~(static_cast<uint64_t>(1) << (f % 64));
  return sp;
}

// Copies len bytes of str into the fullest buffer that still has room for them.
static const char *add_string(const char *str, int len) {
  if (len >= bufsize) bufsize = len * 2;
  struct strcache *best = take_best_fit(len);
  if (best == nullptr) best = new_cache();
  assert(best->bytesfree > len);

  char *res = best->end;
  memcpy(res, str, len);
  res[len] = '\0';
  best->end += len + 1;
  best->bytesfree -= len + 1;
  best->count++;
  add_fit(best);
  return res;
}

// The slot of the LEN bytes at STR, whose hash is HASH, or the empty slot where they
// would go. Strings are never deleted, so no slot holds a deleted marker.
static struct string_slot *find_string(const char *str, size_t len, unsigned long hash) {
  unsigned long mask = strings.ht_size - 1;
  unsigned int step = static_cast<unsigned int>(hash >> 32) | 1;
  strings.ht_lookups++;
  for (unsigned long i = static_cast<unsigned int>(hash) & mask;; i = (i + step) & mask) {
    struct string_slot *slot = &string_slots[i];
    if (slot->str == nullptr) return slot;
    // The stored hash tells nearly every other string apart without reading it.
    if (slot->hash == hash && strncmp(slot->str, str, len) == 0 && slot->str[len] == '\0')
      return slot;
    strings.ht_collisions++;
  }
}

// Gives the index SIZE empty slots, a power of two, with the reserve of empty slots of
// every other table.
static void size_strings(unsigned long size) {
  strings.ht_size = size;
  strings.ht_capacity = hash_capacity(size);
  strings.ht_empty_slots = size;
  string_slots = static_cast<struct string_slot *>(xcalloc(size * sizeof *string_slots));
}

// Doubles the index; the strings are distinct, so none is compared on the way.
static void grow_strings() {
  struct string_slot *old = string_slots;
  unsigned long old_size = strings.ht_size;
  size_strings(old_size * 2);
  for (unsigned long j = 0; j < old_size; ++j) {
    if (old[j].str == nullptr) continue;
    unsigned long mask = strings.ht_size - 1;
    unsigned int step = static_cast<unsigned int>(old[j].hash >> 32) | 1;
    unsigned long i = static_cast<unsigned int>(old[j].hash) & mask;
    while (string_slots[i].str != nullptr) i = (i + step) & mask;
    string_slots[i] = old[j];
  }
  strings.ht_empty_slots -= strings.ht_fill;
  strings.ht_rehashes++;
  free(old);
}

// The text's length is known, so it is hashed once and never measured again; the text
// need not end at LEN.
static const char *add_hash(const char *str, int len) {
  unsigned long hash = str_hash_len(str, len);
  struct string_slot *slot = find_string(str, len, hash);
  total_adds++;
  if (slot->str != nullptr) return slot->str;
  const char *key = add_string(str, len);
  *slot = {key, hash};
  strings.ht_fill++;
  strings.ht_empty_slots--;
  if (strings.ht_fill > strings.ht_capacity) grow_strings();
  return key;
}

const char *strcache_add(const char *str) {
  return add_hash(str, strlen(str));
}

const char *strcache_add_len(const char *str, int len) {
  return add_hash(str, len);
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

// Starting again would drop the index and break pointer equality of names, so a
// second call leaves the cache as it is.
void strcache_init(void) {
  if (string_slots != nullptr) return;
  size_strings(1024);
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
