// Tests of the open-addressing hash table and the string hashes.
#include "hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An item whose hashes are chosen by the test, so that probe paths are known.
struct probe_item {
  unsigned long h1;  // primary hash
  unsigned long h2;  // secondary hash
  int key;           // what the comparison looks at
};

int secondary_calls;  // times the secondary hash ran

unsigned long item_hash_1(const void *p) {
  return static_cast<const probe_item *>(p)->h1;
}
unsigned long item_hash_2(const void *p) {
  secondary_calls++;
  return static_cast<const probe_item *>(p)->h2;
}
int item_cmp(const void *x, const void *y) {
  return static_cast<const probe_item *>(x)->key - static_cast<const probe_item *>(y)->key;
}

class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override { secondary_calls = 0; }
  void TearDown() override {
    if (ht.ht_vec != nullptr) hash_free(&ht, 0);
  }
  void init(unsigned long size) { hash_init(&ht, size, item_hash_1, item_hash_2, item_cmp); }
  // Items with distinct keys; item i has primary hash h1[i] and secondary hash 0.
  void make_items(const std::vector<unsigned long> &h1) {
    items.clear();
    for (size_t i = 0; i < h1.size(); i++) items.push_back({h1[i], 0, static_cast<int>(i)});
  }
  long slot_of(const void *item) {
    for (unsigned long i = 0; i < ht.ht_size; i++)
      if (ht.ht_vec[i] == item) return static_cast<long>(i);
    return -1;
  }
  unsigned long deleted_markers() {
    unsigned long n = 0;
    for (unsigned long i = 0; i < ht.ht_size; i++) n += ht.ht_vec[i] == hash_deleted_item;
    return n;
  }
  std::string stats() {
    char buf[256] = {};
    FILE *out = fmemopen(buf, sizeof buf - 1, "w");
    hash_print_stats(&ht, out);
    fclose(out);
    return buf;
  }

  struct hash_table ht = {};
  std::vector<probe_item> items;
};

TEST_F(HashTableTest, SizeIsPowerOfTwoAboveRequest) {
  const unsigned long cases[][2] = {{8000, 8192}, {8192, 16384}, {13, 16}, {23, 32},
                                    {523, 1024},  {1, 2},        {0, 1}};
  for (const auto &c : cases) {
    init(c[0]);
    EXPECT_EQ(ht.ht_size, c[1]) << "requested " << c[0];
    EXPECT_EQ(ht.ht_capacity, c[1] - c[1] / 8) << "requested " << c[0];
    EXPECT_EQ(ht.ht_empty_slots, c[1]);
    hash_free(&ht, 0);
  }
}

TEST_F(HashTableTest, ProbesByOddStepAndComputesSecondHashOnlyOnCollision) {
  init(13);  // 16 slots
  probe_item a{5, 0, 1}, b{5, 0, 2}, c{5, 4, 3};
  hash_insert(&ht, &a);
  EXPECT_EQ(slot_of(&a), 5);
  EXPECT_EQ(secondary_calls, 0);
  hash_insert(&ht, &b);  // step 0|1 = 1
  EXPECT_EQ(slot_of(&b), 6);
  EXPECT_EQ(secondary_calls, 1);
  secondary_calls = 0;
  hash_insert(&ht, &c);  // step 4|1 = 5: slots 5, 10
  EXPECT_EQ(slot_of(&c), 10);
  EXPECT_EQ(secondary_calls, 1);
  probe_item d{14, 4, 4};  // slots 14, then 19 & 15 = 3 after a collision at 14
  probe_item e{14, 4, 5};
  hash_insert(&ht, &d);
  hash_insert(&ht, &e);
  EXPECT_EQ(slot_of(&e), 3);
  EXPECT_EQ(ht.ht_fill, 5u);
  EXPECT_EQ(ht.ht_collisions, 3u);  // b met a; c met a; e met d
  EXPECT_EQ(ht.ht_lookups, 5u);
}

TEST_F(HashTableTest, EqualItemReplacesAndIsReturned) {
  init(13);
  probe_item old_item{3, 1, 7}, same_key{3, 1, 7};
  EXPECT_EQ(hash_insert(&ht, &old_item), nullptr);
  EXPECT_EQ(hash_insert(&ht, &same_key), &old_item);
  EXPECT_EQ(ht.ht_fill, 1u);
  EXPECT_EQ(ht.ht_empty_slots, 15u);
  EXPECT_EQ(hash_find_item(&ht, &old_item), &same_key);
  probe_item absent{3, 1, 8};
  EXPECT_EQ(hash_find_item(&ht, &absent), nullptr);
}

TEST_F(HashTableTest, GrowsWhenInsertionLeavesNoNullSlot) {
  init(13);  // 16 slots, capacity 14: an eighth of the slots stays null
  make_items({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  for (int i = 0; i < 14; i++) hash_insert(&ht, &items[i]);
  EXPECT_EQ(ht.ht_size, 16u);
  EXPECT_EQ(ht.ht_rehashes, 0u);
  EXPECT_EQ(ht.ht_empty_slots, 2u);
  hash_insert(&ht, &items[14]);
  EXPECT_EQ(ht.ht_size, 32u);
  EXPECT_EQ(ht.ht_capacity, 28u);
  EXPECT_EQ(ht.ht_rehashes, 1u);
  EXPECT_EQ(ht.ht_fill, 15u);
  EXPECT_EQ(ht.ht_empty_slots, 17u);
  for (auto &item : items) EXPECT_EQ(hash_find_item(&ht, &item), &item);
}

TEST_F(HashTableTest, DeletedSlotsAreReusedAndStillProbedPast) {
  init(13);
  probe_item a{4, 2, 1}, b{4, 2, 2}, c{4, 2, 3};  // a at 4, b at 4 + 3 = 7
  hash_insert(&ht, &a);
  hash_insert(&ht, &b);
  EXPECT_EQ(hash_delete(&ht, &a), &a);
  EXPECT_EQ(hash_delete(&ht, &a), nullptr);
  EXPECT_EQ(ht.ht_fill, 1u);
  EXPECT_EQ(ht.ht_empty_slots, 14u);  // the marker is not a null slot
  EXPECT_EQ(hash_find_item(&ht, &b), &b);
  hash_insert(&ht, &c);
  EXPECT_EQ(slot_of(&c), 4);
  EXPECT_EQ(ht.ht_empty_slots, 14u);
  EXPECT_EQ(deleted_markers(), 0u);
}

TEST_F(HashTableTest, RebuildsAtSameSizeToClearMarkers) {
  init(13);
  make_items({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  for (int i = 0; i < 14; i++) hash_insert(&ht, &items[i]);  // slots 14 and 15 stay null
  for (int i = 0; i < 5; i++) hash_delete(&ht, &items[i]);
  EXPECT_EQ(deleted_markers(), 5u);
  hash_insert(&ht, &items[14]);  // leaves 1 null slot with fill 10 < 14
  EXPECT_EQ(ht.ht_size, 16u);
  EXPECT_EQ(ht.ht_rehashes, 1u);
  EXPECT_EQ(ht.ht_fill, 10u);
  EXPECT_EQ(ht.ht_empty_slots, 6u);
  EXPECT_EQ(deleted_markers(), 0u);
  for (int i = 5; i < 15; i++) EXPECT_EQ(slot_of(&items[i]), i);
}

TEST_F(HashTableTest, SmallTableKeepsANullSlot) {
  init(1);  // 2 slots: no reserve, but a search must still find a null slot
  make_items({0, 0, 0, 0, 0});
  for (auto &item : items) hash_insert(&ht, &item);
  EXPECT_GT(ht.ht_empty_slots, 0u);
  for (auto &item : items) EXPECT_EQ(hash_find_item(&ht, &item), &item);
  probe_item absent{0, 0, 99};
  EXPECT_EQ(hash_find_item(&ht, &absent), nullptr);
}

TEST_F(HashTableTest, VisitsAndDumpsInSlotOrder) {
  init(13);
  make_items({9, 2, 12, 5});
  for (auto &item : items) hash_insert(&ht, &item);
  std::vector<int> visited;
  hash_map_arg(
      &ht,
      [](const void *item, void *arg) {
        static_cast<std::vector<int> *>(arg)->push_back(static_cast<const probe_item *>(item)->key);
      },
      &visited);
  EXPECT_EQ(visited, (std::vector<int>{1, 3, 0, 2}));

  void **dump = hash_dump(&ht, nullptr, nullptr);
  EXPECT_EQ(dump[0], &items[1]);
  EXPECT_EQ(dump[3], &items[2]);
  EXPECT_EQ(dump[4], nullptr);
  free(dump);

  void *sorted[5];
  hash_dump(&ht, sorted, [](const void *x, const void *y) {
    return item_cmp(*static_cast<void *const *>(x), *static_cast<void *const *>(y));
  });
  for (int i = 0; i < 4; i++) EXPECT_EQ(sorted[i], &items[i]);
  EXPECT_EQ(sorted[4], nullptr);
}

TEST_F(HashTableTest, ClearingKeepsOrResetsCounters) {
  init(13);
  make_items({1, 1, 2});
  for (auto &item : items) hash_insert(&ht, &item);
  hash_delete_items(&ht);
  EXPECT_EQ(ht.ht_fill, 0u);
  EXPECT_EQ(ht.ht_lookups, 0u);
  EXPECT_EQ(ht.ht_collisions, 0u);
  EXPECT_EQ(ht.ht_empty_slots, 16u);
  EXPECT_EQ(hash_find_item(&ht, &items[0]), nullptr);

  // hash_free_items releases the items themselves.
  for (int i = 0; i < 3; i++) {
    auto *owned = static_cast<probe_item *>(malloc(sizeof(probe_item)));
    *owned = items[i];
    hash_insert(&ht, owned);
  }
  unsigned long lookups = ht.ht_lookups;
  hash_free_items(&ht);
  EXPECT_EQ(ht.ht_fill, 0u);
  EXPECT_EQ(ht.ht_lookups, lookups);
  EXPECT_EQ(ht.ht_empty_slots, 16u);
}

TEST_F(HashTableTest, StatisticsLine) {
  init(13);
  EXPECT_EQ(stats(), "Load=0/16=0%, Rehash=0, Collisions=0/0=0%");
  make_items({1, 1, 2});  // the second and third items each collide once
  for (auto &item : items) hash_insert(&ht, &item);
  EXPECT_EQ(stats(), "Load=3/16=19%, Rehash=0, Collisions=2/3=67%");
}

TEST_F(HashTableTest, LoadInsertsEveryElement) {
  init(13);
  probe_item table[3] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}};
  hash_load(&ht, table, 3, sizeof(probe_item));
  EXPECT_EQ(ht.ht_fill, 3u);
  for (auto &item : table) EXPECT_EQ(hash_find_item(&ht, &item), &item);
}

int compare_calls;  // times the counting comparison ran

int counting_cmp(const void *x, const void *y) {
  compare_calls++;
  return item_cmp(x, y);
}

// An absent key's slot, found without comparisons, is the one a comparing search
// gives, markers of deleted items included, and the statistics count alike; a
// rebuild, whose items are distinct, keeps every item where inserting it would.
TEST_F(HashTableTest, AbsentKeyGetsTheComparingSearchSlotWithoutComparisons) {
  hash_init(&ht, 13, item_hash_1, item_hash_2, counting_cmp);
  items.clear();
  for (int i = 0; i < 12; i++)
    items.push_back({static_cast<unsigned long>(i % 3), static_cast<unsigned long>(i), i});
  for (auto &item : items) hash_insert(&ht, &item);
  hash_delete(&ht, &items[4]);
  hash_delete(&ht, &items[7]);
  for (int key = 100; key < 132; key++) {
    probe_item absent{static_cast<unsigned long>(key % 5), static_cast<unsigned long>(key), key};
    unsigned long lookups = ht.ht_lookups, collisions = ht.ht_collisions;
    void **expected = hash_find_slot(&ht, &absent);
    unsigned long compared_collisions = ht.ht_collisions - collisions;
    compare_calls = 0;
    collisions = ht.ht_collisions;
    EXPECT_EQ(hash_find_absent_slot(&ht, &absent), expected) << "key " << key;
    EXPECT_EQ(compare_calls, 0);
    EXPECT_EQ(ht.ht_collisions - collisions, compared_collisions) << "key " << key;
    EXPECT_EQ(ht.ht_lookups, lookups + 2);
  }

  hash_free(&ht, 0);
}

// A rebuild, whose items are distinct, compares none of them and still puts
// each where a comparing insert, in the old slot order, would.
TEST_F(HashTableTest, RebuildPlacesItemsAsComparingInsertsWould) {
  hash_init(&ht, 13, item_hash_1, item_hash_2, counting_cmp);
  items.clear();
  for (int i = 0; i < 15; i++)
    items.push_back({static_cast<unsigned long>(i * 5 % 4), static_cast<unsigned long>(i), i});
  for (int i = 0; i < 14; i++) hash_insert(&ht, &items[i]);
  std::vector<std::pair<long, probe_item *>> old_order;
  for (int i = 0; i < 14; i++) old_order.push_back({slot_of(&items[i]), &items[i]});
  old_order.push_back({hash_find_slot(&ht, &items[14]) - ht.ht_vec, &items[14]});
  std::sort(old_order.begin(), old_order.end());

  compare_calls = 0;
  hash_insert(&ht, &items[14]);  // the last null slot of the reserve: a rebuild
  ASSERT_EQ(ht.ht_rehashes, 1u);
  ASSERT_EQ(ht.ht_size, 32u);
  int rebuild_compares = compare_calls;

  struct hash_table twin = {};
  hash_init(&twin, 32, item_hash_1, item_hash_2, item_cmp);
  for (auto &entry : old_order) hash_insert(&twin, entry.second);
  for (auto &item : items) {
    long in_twin = -1;
    for (unsigned long i = 0; i < twin.ht_size; i++)
      if (twin.ht_vec[i] == &item) in_twin = static_cast<long>(i);
    EXPECT_EQ(slot_of(&item), in_twin) << "item " << item.key;
  }
  // Only the insert itself compared, with the items on its probe path.
  EXPECT_LE(rebuild_compares, 14);
  hash_free(&twin, 0);
}

// Items whose primary hashes are their keys, for the filter.
std::vector<probe_item> numbered(int from, int to) {
  std::vector<probe_item> v;
  for (int i = from; i < to; i++)
    v.push_back({static_cast<unsigned long>(i) * 2654435761u, static_cast<unsigned long>(i), i});
  return v;
}

// The filter never calls a present item absent, through the table's growth, and
// answers for most absent ones; a table it was not built for gets no answer. So it
// is whether the table rebuilds it as it doubles or the notes do.
class HashFilterTest : public HashTableTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HashFilterTest, NeverHidesAnItemAndRulesOutMostOthers) {
  init(13);
  struct hash_filter filter = {};
  if (GetParam()) ht.ht_filter = &filter;
  EXPECT_TRUE(hash_filter_maybe(&filter, &ht, 12345));  // built for no table yet
  items = numbered(0, 3000);
  for (size_t i = 0; i < items.size(); i++) {
    hash_insert(&ht, &items[i]);
    hash_filter_note(&filter, &ht, static_cast<unsigned int>(items[i].h1));
    if (i % 97 != 0) continue;
    for (size_t j = 0; j <= i; j++)
      ASSERT_TRUE(hash_filter_maybe(&filter, &ht, static_cast<unsigned int>(items[j].h1)))
          << "item " << j << " after " << i;
  }
  for (auto &item : items)
    EXPECT_TRUE(hash_filter_maybe(&filter, &ht, static_cast<unsigned int>(item.h1)));
  int passed = 0;
  for (auto &item : numbered(10000, 13000))
    passed += hash_filter_maybe(&filter, &ht, static_cast<unsigned int>(item.h1));
  EXPECT_LT(passed, 3000 / 4);
  ht.ht_filter = nullptr;
  hash_insert(&ht, &items[0]);  // a rebuild the filter did not see: no answers
  struct hash_table bigger = {};
  hash_init(&bigger, ht.ht_size * 2, item_hash_1, item_hash_2, item_cmp);
  EXPECT_TRUE(hash_filter_maybe(&filter, &bigger, 1));
  hash_free(&bigger, 0);
  hash_filter_reset(&filter);
  EXPECT_EQ(filter.bits, nullptr);
  EXPECT_TRUE(hash_filter_maybe(&filter, &ht, 1));
}

INSTANTIATE_TEST_SUITE_P(RebuiltByNotesOrByTable, HashFilterTest, ::testing::Bool());

TEST(StringHashTest, SpreadsNamesThatDifferInOneCharacter) {
  // Target and source names of a large build, t1..tN and s1..sN: in a table of
  // 2^18 slots no slot may draw many more than the few that chance gives, and
  // names that share a slot must not also share the whole probe sequence.
  const unsigned long slots = 1ul << 18;
  std::vector<unsigned char> per_slot(slots);
  std::vector<std::pair<unsigned, unsigned>> paths;
  for (char c : {'t', 's'})
    for (int i = 1; i <= 80000; i++) {
      std::string name = c + std::to_string(i);
      unsigned h1 = static_cast<unsigned>(str_hash_1(name.c_str()));
      unsigned h2 = static_cast<unsigned>(str_hash_2(name.c_str())) | 1;
      per_slot[h1 & (slots - 1)]++;
      paths.push_back({h1 & (slots - 1), h2 & (slots - 1)});
    }
  EXPECT_LE(*std::max_element(per_slot.begin(), per_slot.end()), 10);
  std::sort(paths.begin(), paths.end());
  EXPECT_GE(std::unique(paths.begin(), paths.end()) - paths.begin(), 159990);
}

// The hash a byte at a time, as the tables' slots (and so the orders the data
// base dump and $(wildcard) show) were first laid out by it.
unsigned long bytewise_hash(const char *s, size_t len) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  uint64_t h = 0x9e3779b97f4a7c15u ^ len;
  for (; len >= 8; p += 8, len -= 8) {
    uint64_t w = 0;
    for (int i = 0; i < 8; i++) w |= static_cast<uint64_t>(p[i]) << (8 * i);
    h = (h ^ w) * 0xff51afd7ed558ccdu;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  for (size_t i = 0; i < len; i++) w |= static_cast<uint64_t>(p[i]) << (8 * i);
  h = (h ^ w) * 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53u;
  h ^= h >> 33;
  return h;
}

// Every length of tail, with bytes that differ in every position, hashes as
// the bytewise form does.
TEST(StringHashTest, WordLoadsHashAsBytewise) {
  std::string text;
  for (int i = 0; i < 40; i++) text.push_back(static_cast<char>(0x21 + (i * 37) % 200));
  for (size_t len = 0; len <= text.size(); len++)
    for (size_t start = 0; start < 3; start++) {
      std::string t = text.substr(start, len);
      EXPECT_EQ(str_hash_len(t.data(), t.size()), bytewise_hash(t.data(), t.size()))
          << "length " << t.size();
    }
}

TEST(StringHashTest, CountedFormMatchesTerminatedText) {
  const char *texts[] = {"", "a", "foo", "CFLAGS", "a longer name with spaces\t"};
  for (const char *t : texts) {
    std::string padded = std::string(t) + "Zq";  // bytes after n must not count
    EXPECT_EQ(str_hash_1_n(padded.c_str(), strlen(t)), str_hash_1(t)) << t;
    EXPECT_EQ(str_hash_2_n(padded.c_str(), strlen(t)), str_hash_2(t)) << t;
  }
}

}  // namespace
