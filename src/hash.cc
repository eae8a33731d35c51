// Open-addressing hash tables of item pointers: double hashing, deleted markers, growth.
#include "hash.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "misc.h"

// The marker's value is its own address, so it can never be mistaken for an item.
void *hash_deleted_item = &hash_deleted_item;

// The smallest power of two strictly greater than n.
static unsigned long round_up_2(unsigned long n) {
  n |= (n >> 1);
  n |= (n >> 2);
  n |= (n >> 4);
  n |= (n >> 8);
  n |= (n >> 16);
  n |= (n >> 32);
  return n + 1;
}

// The fill at which a table of SIZE slots doubles. Most searches in a large build
// are for names that are not there, and such a search ends only at a null slot:
// just before doubling it meets about sixteen live items at fifteen sixteenths
// full, eight at seven eighths. A lower bound costs memory that large builds
// feel in cache misses, so the table keeps an eighth of its slots null.
unsigned long hash_capacity(unsigned long size) {
  return size - size / 8;
}

// A zeroed slot array; a table that cannot get one cannot work at all.
static void **alloc_slots(unsigned long size) {
  void **vec = static_cast<void **>(calloc(size, sizeof(void *)));
  if (vec == nullptr) {
    fprintf(stderr, _("can't allocate %lu bytes for hash table: memory exhausted"),
            size * sizeof(void *));
    exit(1);
  }
  return vec;
}

void hash_init(struct hash_table *ht, unsigned long size, hash_func_t hash_1, hash_func_t hash_2,
               hash_cmp_func_t hash_cmp) {
  ht->ht_size = round_up_2(size);
  ht->ht_empty_slots = ht->ht_size;
  ht->ht_vec = alloc_slots(ht->ht_size);
  ht->ht_capacity = hash_capacity(ht->ht_size);
  ht->ht_fill = 0;
  ht->ht_collisions = 0;
  ht->ht_lookups = 0;
  ht->ht_rehashes = 0;
  ht->ht_hash_1 = hash_1;
  ht->ht_hash_2 = hash_2;
  ht->ht_compare = hash_cmp;
  ht->ht_filter = nullptr;
}

void hash_load(struct hash_table *ht, void *item_table, unsigned long cardinality,
               unsigned long size) {
  char *items = static_cast<char *>(item_table);
  for (; cardinality > 0; cardinality--, items += size) hash_insert(ht, items);
}

// The slot of KEY, or where it would go: the first deleted slot on its probe
// sequence, else the null one that ends it. A KEY known to be absent need not
// be compared with the items met on the way.
template <bool compare>
static void **find_slot(struct hash_table *ht, const void *key, unsigned int h) {
  void **deleted_slot = nullptr;
  unsigned int step = 0;
  ht->ht_lookups++;
  for (;;) {
    h &= static_cast<unsigned int>(ht->ht_size - 1);
    void **slot = &ht->ht_vec[h];
    if (*slot == nullptr) return deleted_slot != nullptr ? deleted_slot : slot;
    if (*slot == hash_deleted_item) {
      if (deleted_slot == nullptr) deleted_slot = slot;
    } else if (compare && (*slot == key || ht->ht_compare(key, *slot) == 0)) {
      return slot;
    } else {
      ht->ht_collisions++;
    }
    // The secondary hash costs time, so only a search that goes on computes it.
    if (step == 0) step = static_cast<unsigned int>(ht->ht_hash_2(key)) | 1;
    h += step;
  }
}

void **hash_find_slot(struct hash_table *ht, const void *key) {
  return find_slot<true>(ht, key, static_cast<unsigned int>(ht->ht_hash_1(key)));
}

void **hash_find_absent_slot(struct hash_table *ht, const void *key) {
  return find_slot<false>(ht, key, static_cast<unsigned int>(ht->ht_hash_1(key)));
}

void *hash_find_item(struct hash_table *ht, const void *key) {
  void *item = *hash_find_slot(ht, key);
  return HASH_VACANT(item) ? nullptr : item;
}

// Rebuilds the slot array, doubling it when the table is near full and otherwise
// only clearing the deleted markers that lengthen every probe path.
static void hash_rehash(struct hash_table *ht) {
  unsigned long old_size = ht->ht_size;
  void **old_vec = ht->ht_vec;
  unsigned long new_size = ht->ht_fill >= ht->ht_capacity ? old_size * 2 : old_size;
  ht->ht_capacity = hash_capacity(new_size);
  ht->ht_rehashes++;
  // A fatal signal's handler walks the files table: it must never see the new
  // size with the old, smaller vector.
  ht->ht_vec = alloc_slots(new_size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ht->ht_size = new_size;
  // The filter of a grown table is rebuilt here, where each item's hash is read anyway:
  // the items of a large table are rarely in the cache.
  struct hash_filter *filter = ht->ht_filter;
  if (filter != nullptr && filter->nbits != ht->ht_size * 8)
    hash_filter_size(filter, ht->ht_size * 8);
  else
    filter = nullptr;
  // The items are distinct, so none needs comparing with another.
  for (unsigned long i = 0; i < old_size; i++) {
    if (HASH_VACANT(old_vec[i])) continue;
    unsigned int h = static_cast<unsigned int>(ht->ht_hash_1(old_vec[i]));
    *find_slot<false>(ht, old_vec[i], h) = old_vec[i];
    if (filter != nullptr) hash_filter_set(filter, h);
  }
  ht->ht_empty_slots = ht->ht_size - ht->ht_fill;
  free(old_vec);
}

void **hash_insert_at(struct hash_table *ht, const void *item, const void *slot) {
  void **where = const_cast<void **>(static_cast<void *const *>(slot));
  if (HASH_VACANT(*where)) {
    ht->ht_fill++;
    if (*where == nullptr) ht->ht_empty_slots--;
  }
  *where = const_cast<void *>(item);
  // Tables under 8 slots have no reserve of null slots, so also rebuild when the
  // last one goes: every search stops only at a null slot.
  if (ht->ht_empty_slots < ht->ht_size - ht->ht_capacity || ht->ht_empty_slots == 0) {
    hash_rehash(ht);
    return hash_find_slot(ht, item);
  }
  return where;
}

void *hash_insert(struct hash_table *ht, const void *item) {
  void **slot = hash_find_slot(ht, item);
  void *old_item = *slot;
  hash_insert_at(ht, item, slot);
  return HASH_VACANT(old_item) ? nullptr : old_item;
}

void *hash_delete_at(struct hash_table *ht, const void *slot) {
  void **where = const_cast<void **>(static_cast<void *const *>(slot));
  void *item = *where;
  if (HASH_VACANT(item)) return nullptr;
  *where = hash_deleted_item;
  ht->ht_fill--;
  return item;
}

void *hash_delete(struct hash_table *ht, const void *item) {
  return hash_delete_at(ht, hash_find_slot(ht, item));
}

void hash_free_items(struct hash_table *ht) {
  for (unsigned long i = 0; i < ht->ht_size; i++) {
    if (!HASH_VACANT(ht->ht_vec[i])) free(ht->ht_vec[i]);
    ht->ht_vec[i] = nullptr;
  }
  ht->ht_fill = 0;
  ht->ht_empty_slots = ht->ht_size;
}

void hash_delete_items(struct hash_table *ht) {
  for (unsigned long i = 0; i < ht->ht_size; i++) ht->ht_vec[i] = nullptr;
  ht->ht_fill = 0;
  ht->ht_collisions = 0;
  ht->ht_lookups = 0;
  ht->ht_rehashes = 0;
  ht->ht_empty_slots = ht->ht_size;
}

void hash_free(struct hash_table *ht, int free_items) {
  if (free_items) {
    hash_free_items(ht);
  } else {
    ht->ht_fill = 0;
    ht->ht_empty_slots = ht->ht_size;
  }
  free(ht->ht_vec);
  ht->ht_vec = nullptr;
  ht->ht_capacity = 0;
}

void hash_map(struct hash_table *ht, hash_map_func_t map) {
  for (unsigned long i = 0; i < ht->ht_size; i++)
    if (!HASH_VACANT(ht->ht_vec[i])) map(ht->ht_vec[i]);
}

void hash_map_arg(struct hash_table *ht, hash_map_arg_func_t map, void *arg) {
  for (unsigned long i = 0; i < ht->ht_size; i++)
    if (!HASH_VACANT(ht->ht_vec[i])) map(ht->ht_vec[i], arg);
}

void hash_print_stats(struct hash_table *ht, FILE *out_FILE) {
  fprintf(out_FILE, _("Load=%ld/%ld=%.0f%%, "), static_cast<long>(ht->ht_fill),
          static_cast<long>(ht->ht_size), 100.0 * ht->ht_fill / ht->ht_size);
  fprintf(out_FILE, _("Rehash=%d, "), static_cast<int>(ht->ht_rehashes));
  fprintf(out_FILE, _("Collisions=%ld/%ld=%.0f%%"), static_cast<long>(ht->ht_collisions),
          static_cast<long>(ht->ht_lookups),
          ht->ht_lookups ? 100.0 * ht->ht_collisions / ht->ht_lookups : 0.0);
}

void **hash_dump(struct hash_table *ht, void **vector_0, qsort_cmp_t compare) {
  if (vector_0 == nullptr)
    vector_0 = static_cast<void **>(xmalloc(sizeof(void *) * (ht->ht_fill + 1)));
  void **out = vector_0;
  for (unsigned long i = 0; i < ht->ht_size; i++)
    if (!HASH_VACANT(ht->ht_vec[i])) *out++ = ht->ht_vec[i];
  *out = nullptr;
  if (compare != nullptr) qsort(vector_0, ht->ht_fill, sizeof(void *), compare);
  return vector_0;
}

void hash_filter_reset(struct hash_filter *f) {
  free(f->bits);
  f->bits = nullptr;
  f->nbits = 0;
}

void hash_filter_size(struct hash_filter *f, unsigned long nbits) {
  free(f->bits);
  f->nbits = nbits;
  f->bits = static_cast<uint64_t *>(xcalloc(nbits / 8));
}

void hash_filter_set(struct hash_filter *f, unsigned int hash) {
  unsigned long bit = hash_filter_bit(f, hash);
  f->bits[bit / 64] |= static_cast<uint64_t>(1) << (bit % 64);
}

void hash_filter_note(struct hash_filter *f, const struct hash_table *ht, unsigned int hash) {
  if (f->nbits == ht->ht_size * 8) {
    hash_filter_set(f, hash);
    return;
  }
  hash_filter_size(f, ht->ht_size * 8);
  for (unsigned long i = 0; i < ht->ht_size; ++i)
    if (!HASH_VACANT(ht->ht_vec[i]))
      hash_filter_set(f, static_cast<unsigned int>(ht->ht_hash_1(ht->ht_vec[i])));
}

// Eight bytes at a time, each word folded in by a multiply and a shift (both
// invertible, so same-length texts that differ in one word never meet), then a
// 64-bit finaliser so that every input bit reaches the low bits a table indexes
// by and the high bits the probe step comes from. Names that differ in one
// character (t12345, s12345) thus land far apart, where a weak sum would give
// thousands of them one probe sequence.
static unsigned long string_hash(const char *s, size_t len) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  uint64_t h = 0x9e3779b97f4a7c15u ^ len;
  for (; len >= 8; p += 8, len -= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdu;
    h ^= h >> 29;
  }
  // The last LEN < 8 bytes as a little-endian word, read without a loop: two
  // overlapping loads, or three bytes, put every byte where a loop would.
  uint64_t w = 0;
  if (len >= 4) {
    uint32_t lo, hi;
    memcpy(&lo, p, 4);
    memcpy(&hi, p + len - 4, 4);
    w = lo | static_cast<uint64_t>(hi) << (8 * (len - 4));
  } else if (len > 0) {
    w = p[0] | static_cast<uint64_t>(p[len / 2]) << (8 * (len / 2)) |
        static_cast<uint64_t>(p[len - 1]) << (8 * (len - 1));
  }
  h = (h ^ w) * 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53u;
  h ^= h >> 33;
  return h;
}

// The table takes the low 32 bits of the primary hash as the slot; the step comes
// from the high half, which is independent of it after the finaliser. A counted
// text ends at n bytes or at a zero byte before them.
unsigned long str_hash_1(const char *s) {
  return string_hash(s, strlen(s));
}
unsigned long str_hash_2(const char *s) {
  return string_hash(s, strlen(s)) >> 32;
}
unsigned long str_hash_1_n(const char *s, unsigned long n) {
  return string_hash(s, strnlen(s, n));
}
unsigned long str_hash_len(const char *s, unsigned long len) {
  return string_hash(s, len);
}
unsigned long str_hash_2_n(const char *s, unsigned long n) {
  return string_hash(s, strnlen(s, n)) >> 32;
}
