// Open-addressing hash tables of item pointers with double hashing.
#pragma once

#include <cstdint>
#include <cstdio>

typedef unsigned long (*hash_func_t)(const void *key);
typedef int (*hash_cmp_func_t)(const void *x, const void *y);
typedef void (*hash_map_func_t)(const void *item);
typedef void (*hash_map_arg_func_t)(const void *item, void *arg);
typedef int (*qsort_cmp_t)(const void *, const void *);

struct hash_table {
  void **ht_vec;                  // the slots; ht_size entries
  unsigned long ht_size;          // number of slots, a power of two
  unsigned long ht_capacity;      // fill at which a rebuild doubles the table
  unsigned long ht_fill;          // number of live items
  unsigned long ht_empty_slots;   // number of null slots
  unsigned long ht_collisions;    // probes that met a non-matching live item
  unsigned long ht_lookups;       // slot searches performed
  unsigned int ht_rehashes;       // rebuilds performed
  hash_func_t ht_hash_1;          // primary hash
  hash_func_t ht_hash_2;          // secondary hash, gives the probe step
  hash_cmp_func_t ht_compare;     // (key, item) comparison, 0 when equal
  struct hash_filter *ht_filter;  // filter of the primary hashes, rebuilt as the table
                                  // doubles; null for none
};

// The marker left in a slot whose item was deleted; its value is its own address.
extern void *hash_deleted_item;
#define HASH_VACANT(item) ((item) == 0 || (void *)(item) == hash_deleted_item)

void hash_init(struct hash_table *ht, unsigned long size, hash_func_t hash_1, hash_func_t hash_2,
               hash_cmp_func_t hash_cmp);
// The fill at which a table of SIZE slots doubles, for a table that probes its own slots.
unsigned long hash_capacity(unsigned long size);
void hash_load(struct hash_table *ht, void *item_table, unsigned long cardinality,
               unsigned long size);
void **hash_find_slot(struct hash_table *ht, const void *key);
// hash_find_slot for a KEY known to be absent: the same slot, found without
// comparing KEY with any item.
void **hash_find_absent_slot(struct hash_table *ht, const void *key);
void *hash_find_item(struct hash_table *ht, const void *key);
void *hash_insert(struct hash_table *ht, const void *item);
void **hash_insert_at(struct hash_table *ht, const void *item, const void *slot);
void *hash_delete(struct hash_table *ht, const void *item);
void *hash_delete_at(struct hash_table *ht, const void *slot);
void hash_delete_items(struct hash_table *ht);
void hash_free_items(struct hash_table *ht);
void hash_free(struct hash_table *ht, int free_items);
void hash_map(struct hash_table *ht, hash_map_func_t map);
void hash_map_arg(struct hash_table *ht, hash_map_arg_func_t map, void *arg);
void hash_print_stats(struct hash_table *ht, FILE *out_FILE);
void **hash_dump(struct hash_table *ht, void **vector_0, qsort_cmp_t compare);

// A filter of the primary hashes of a table's items, for tables whose items
// keep their hash: a clear bit proves that no item has a hash of its class,
// so a search for a name that is not there, the common case in a large build,
// ends without a probe of a table far larger than the caches. Items are only
// ever noted (a deleted one leaves its bit set, which costs a probe, never an
// answer), and the filter is built anew whenever its table has grown.
struct hash_filter {
  uint64_t *bits;       // a bit per class of hashes
  unsigned long nbits;  // eight per slot of the table when built; 0 before that
};

void hash_filter_reset(struct hash_filter *f);
// Gives F NBITS clear bits (a multiple of 64), for a set of hashes the caller keeps.
void hash_filter_size(struct hash_filter *f, unsigned long nbits);
void hash_filter_set(struct hash_filter *f, unsigned int hash);
// The bit of HASH. A table's slot comes from the low bits of the hash; the
// filter bit from all of them.
inline unsigned long hash_filter_bit(const struct hash_filter *f, unsigned int hash) {
  uint32_t mixed = hash * 0x9e3779b1u;
  return (unsigned long)(((uint64_t)mixed * f->nbits) >> 32);
}

// Inline, as a search asks several times per name.
inline bool hash_filter_test(const struct hash_filter *f, unsigned int hash) {
  if (f->nbits == 0) return false;
  unsigned long bit = hash_filter_bit(f, hash);
  return (f->bits[bit / 64] >> (bit % 64)) & 1;
}
// Notes HASH, the primary hash of an item just put in HT.
void hash_filter_note(struct hash_filter *f, const struct hash_table *ht, unsigned int hash);
// Whether HT may hold an item whose primary hash is HASH.
inline bool hash_filter_maybe(const struct hash_filter *f, const struct hash_table *ht,
                              unsigned int hash) {
  return f->nbits != ht->ht_size * 8 || hash_filter_test(f, hash);
}

// The string hashes every name-keyed table uses; the _n forms hash the first
// n bytes of a counted string and agree with the plain forms on the same text.
unsigned long str_hash_1(const char *s);
unsigned long str_hash_2(const char *s);
unsigned long str_hash_1_n(const char *s, unsigned long n);
// Both hashes of a text known to be LEN bytes long: str_hash_1 in the low 32
// bits, str_hash_2 in the high ones.
unsigned long str_hash_len(const char *s, unsigned long len);
unsigned long str_hash_2_n(const char *s, unsigned long n);

// The interning string cache.
void strcache_init(void);
const char *strcache_add(const char *str);
// str[len] must be readable; the text need not end there.
const char *strcache_add_len(const char *str, int len);
int strcache_iscached(const char *str);
int strcache_setbufsize(int size);
void strcache_print_stats(const char *prefix);
