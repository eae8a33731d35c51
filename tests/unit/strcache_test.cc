// Tests of the interning string cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hash.h"

namespace {

class StrcacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { strcache_init(); }
};

TEST_F(StrcacheTest, EqualTextGivesSamePointer) {
  const char *p = strcache_add("strcache-test hello");
  std::string copy = "strcache-test hello";
  EXPECT_EQ(strcache_add(copy.c_str()), p);
  EXPECT_STREQ(p, "strcache-test hello");
  EXPECT_NE(p, copy.c_str());
  EXPECT_NE(strcache_add("strcache-test hellO"), p);
  EXPECT_STREQ(strcache_add(""), "");
}

TEST_F(StrcacheTest, CountedTextNeedNotBeTerminated) {
  EXPECT_EQ(strcache_add_len("abc", 2), strcache_add("ab"));
  EXPECT_EQ(strcache_add_len("ab", 2), strcache_add("ab"));
  EXPECT_STREQ(strcache_add_len("abc", 0), "");
  // Short and very long texts take different copying paths.
  for (int len : {1023, 1024, 1025, 5000}) {
    std::string text(len, 'n');
    text[0] = 'L';
    std::string longer = text + "tail";
    const char *p = strcache_add_len(longer.c_str(), len);
    EXPECT_EQ(p, strcache_add(text.c_str())) << len;
    EXPECT_EQ(strlen(p), static_cast<size_t>(len));
  }
}

// Enough names to double the index several times: each must still be found, by its
// own text and by a counted prefix of a longer one, and near-identical names (which
// share probe paths under a weak hash) must stay apart.
TEST_F(StrcacheTest, NamesStayFoundAsTheIndexGrows) {
  std::vector<const char *> first;
  for (int i = 0; i < 40000; ++i)
    first.push_back(strcache_add(("strcache-grow/t" + std::to_string(i)).c_str()));
  for (int i = 0; i < 40000; ++i) {
    std::string name = "strcache-grow/t" + std::to_string(i);
    ASSERT_EQ(strcache_add(name.c_str()), first[i]) << name;
    std::string longer = name + "/more";
    ASSERT_EQ(strcache_add_len(longer.c_str(), name.size()), first[i]) << name;
    ASSERT_STREQ(first[i], name.c_str());
  }
  EXPECT_NE(strcache_add("strcache-grow/t1"), strcache_add("strcache-grow/t10"));
  EXPECT_NE(strcache_add("strcache-grow/t1"), strcache_add("strcache-grow/s1"));
}

TEST_F(StrcacheTest, OnlyCachedStorageCountsAsCached) {
  const char *p = strcache_add("strcache-test iscached");
  EXPECT_EQ(strcache_iscached(p), 1);
  EXPECT_EQ(strcache_iscached(p + 5), 1);
  char *heap = strdup("strcache-test iscached");
  EXPECT_EQ(strcache_iscached(heap), 0);
  free(heap);
}

// The buffer layout depends on everything cached before, so this runs in a fresh
// process with an empty cache; it reports each failed check and exits non-zero.
int failures;
#define FRESH_CHECK(cond)                                \
  do {                                                   \
    if (!(cond)) {                                       \
      fprintf(stderr, "line %d: %s\n", __LINE__, #cond); \
      failures++;                                        \
    }                                                    \
  } while (0)

std::string stats_text() {
  testing::internal::CaptureStdout();
  strcache_print_stats("#");
  return testing::internal::GetCapturedStdout();
}

void fresh_cache_layout() {
  strcache_init();
  FRESH_CHECK(strcache_setbufsize(0) == 8176);
  const char *a = strcache_add("a");
  const char *b = strcache_add("b");
  FRESH_CHECK(strcache_add("a") == a);
  FRESH_CHECK(b == a + 2);  // packed back to back in one buffer

  std::string one_buffer = stats_text();
  FRESH_CHECK(one_buffer ==
              "\n# # of strings in strcache: 2 / lookups = 3 / hits = 1\n"
              "# # of strcache buffers: 1 (* 8176 B/buffer = 8176 B)\n"
              "# strcache used: total = 0 (4) / max = 0 / min = 8176 / avg = 0\n"
              "# strcache free: total = 0 (8172) / max = 0 / min = 8176 / avg = 0\n"
              "\n# strcache hash-table stats:\n"
              "# Load=2/1024=0%, Rehash=0, Collisions=0/3=0%");
  if (failures) fprintf(stderr, "%s\n", one_buffer.c_str());

  // A string of a whole buffer's size doubles the buffer size first.
  std::string whole(8176, 'x');
  const char *big = strcache_add(whole.c_str());
  FRESH_CHECK(strcache_setbufsize(0) == 2 * 8176);
  FRESH_CHECK(strcache_iscached(big) && strcache_iscached(big + 8175));
  // Best fit: the fuller buffer that still has room gets the string.
  const char *small = strcache_add("0123456789");  // old buffer 8172 free, new one 8175
  FRESH_CHECK(small == b + 2);
  std::string large(8165, 'y');  // more than the old buffer's 8161 left
  const char *in_new = strcache_add(large.c_str());
  FRESH_CHECK(in_new == big + 8177);

  std::string two_buffers = stats_text();
  const char *expected =
      "\n# # of strings in strcache: 5 / lookups = 6 / hits = 1\n"
      "# # of strcache buffers: 2 (* 16352 B/buffer = 32704 B)\n"
      "# strcache used: total = 15 (16343) / max = 15 / min = 15 / avg = 15\n"
      "# strcache free: total = 8161 (9) / max = 8161 / min = 8161 / avg = 8161\n"
      "\n# strcache hash-table stats:\n"
      "# Load=5/1024=0%, Rehash=0, Collisions=";
  FRESH_CHECK(two_buffers.compare(0, strlen(expected), expected) == 0);
  if (failures) fprintf(stderr, "%s\n", two_buffers.c_str());

  // Between equally full buffers the newer one wins.
  std::string filler(8151, 'f');  // leaves the old buffer 9 bytes, as the new one has
  FRESH_CHECK(strcache_add(filler.c_str()) == small + 11);
  const char *q = strcache_add("q");
  FRESH_CHECK(q == in_new + 8166);

  // Only the used part of a buffer holds cached strings, whichever buffer it is.
  FRESH_CHECK(strcache_iscached(q + 1) && !strcache_iscached(q + 2));
  FRESH_CHECK(strcache_iscached(a) && strcache_iscached(filler.size() + small + 11));
  FRESH_CHECK(!strcache_iscached(small + 11 + filler.size() + 1));
  FRESH_CHECK(!strcache_iscached(a - 1));
  std::string many(1000, 'm');
  for (int i = 0; i < 200; ++i) {
    many[0] = static_cast<char>('A' + i % 26);
    many[1] = static_cast<char>('A' + i / 26);
    const char *p = strcache_add(many.c_str());
    FRESH_CHECK(strcache_iscached(p) && strcache_iscached(p + 1000));
  }
  FRESH_CHECK(strcache_iscached(a) && strcache_iscached(q) && strcache_iscached(big));
  exit(failures ? 1 : 0);
}

TEST(StrcacheFreshTest, BuffersFillByBestFitAndReportUse) {
  std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes: a process of its own
  EXPECT_EXIT(fresh_cache_layout(), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Many names of mixed lengths into a fresh cache, each checked against a model of
// best fit: the buffer with the fewest free bytes that still has room, the newest
// among equals. A name's address tells which buffer took it, so a wrong choice shows.
void best_fit_matches_model() {
  strcache_init();
  struct model_buffer {
    const char *start;  // address of its first string
    int used;           // bytes taken
    int serial;         // creation order
  };
  const int size = strcache_setbufsize(0);
  std::vector<model_buffer> buffers;
  // Names of one length leave many buffers with the same few bytes free, which shorter
  // names then share out by age; a mix of lengths follows.
  unsigned int seed = 12345;
  for (int i = 0; i < 26000; ++i) {
    seed = seed * 1103515245 + 12345;
    int len = (seed >> 16) % 8 == 0 ? static_cast<int>((seed >> 8) % 700) : (seed >> 16) % 24;
    if (i < 6000) len = i < 3000 ? 99 : 9;
    std::string name = std::to_string(i) + "_";
    name.resize(std::max<size_t>(len, name.size()), 'n');
    int need = static_cast<int>(name.size()) + 1;
    model_buffer *best = nullptr;
    for (model_buffer &b : buffers) {
      int free_bytes = size - b.used;
      if (free_bytes < need) continue;
      int best_free = best ? size - best->used : 0;
      if (best == nullptr || free_bytes < best_free ||
          (free_bytes == best_free && b.serial > best->serial))
        best = &b;
    }
    const char *p = strcache_add(name.c_str());
    if (best == nullptr) {
      buffers.push_back({p, 0, static_cast<int>(buffers.size())});
      best = &buffers.back();
    }
    FRESH_CHECK(p == best->start + best->used);
    if (p != best->start + best->used) break;
    best->used += need;
  }
  exit(failures ? 1 : 0);
}

TEST(StrcacheFreshTest, BestFitMatchesAModel) {
  std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(best_fit_matches_model(), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
