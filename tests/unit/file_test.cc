// Tests of file records: name normalisation, double-colon chains, merging of
// records, prerequisite splitting and stems, timestamps and link hashing.
#include "file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "job.h"
#include "switches.h"
#include "tables.h"
#include "variable.h"

namespace {

// Enters, links, renames and merges file records in the global tables, then checks them through
// lookups, fields and captured messages. Names are interned with strcache_add before a record is
// made, and prerequisite text goes through split_prereqs and then enter_prereqs, which replaces
// names with records. SetUp prepares the tables and the program name that starts the expected
// diagnostics. No test takes its records out again, so tests in one process share a table and need
// names of their own, such as fl_m_to and fl_mm_to. The timestamp and dump tests add a fixed time
// zone to this fixture.
struct FileTest : ::testing::Test {
  void SetUp() override {
    init_global_tables_once();
    program = "make";
  }
  static struct file *enter(const char *name) { return enter_file(strcache_add(name)); }
};

// Reads names through dep_name, so it works both on links that still hold text after split_prereqs
// and on links that enter_prereqs has already tied to a record. A null list gives an empty vector.
std::vector<std::string> dep_names(const struct dep *d) {
  std::vector<std::string> out;
  for (; d != 0; d = d->next) out.push_back(dep_name(d));
  return out;
}

TEST_F(FileTest, LookupStripsLeadingDotSlash) {
  struct file *foo = enter("fl_foo");
  struct file *sub = enter("fl_dir/x");
  // "./" and "." get records of their own because some queries strip down to nothing or to a dot:
  // "./" and ".//" must both find the first record, while "./." loses its prefix and finds the
  // second.
  struct file *dot_slash = enter("./");
  struct file *dot = enter(".");
  // Just the leading "./" and the slashes after it are dropped. Inner, leading and trailing
  // slashes still count, so "fl_dir//x", "/fl_foo" and "fl_foo/" find nothing although similar
  // records exist.
  struct {
    const char *query;
    struct file *expected;
  } cases[] = {
      {"fl_foo", foo},     {"./fl_foo", foo}, {".//fl_foo", foo}, {"././fl_foo", foo},
      {"./fl_dir/x", sub}, {"./", dot_slash}, {".//", dot_slash}, {"./.", dot},
      {"fl_dir//x", 0},    {"/fl_foo", 0},    {"fl_foo/", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(lookup_file(c.query), c.expected) << c.query;
}

// A lookup in a directory part no record has yet answers at once; a record
// entered or renamed into that part later must still be found.
TEST_F(FileTest, LookupFindsRecordsInDirectoryPartsFirstMissed) {
  const char *parts[] = {"fl_p1", "fl_p2", "fl_p3", "fl_p4", "fl_p5", "fl_p6"};
  // These misses must come before anything is entered under the parts; otherwise the test would
  // not show whether an earlier miss hides a later record.
  for (const char *part : parts)
    EXPECT_EQ(lookup_file((std::string(part) + "/x").c_str()), nullptr) << part;
  EXPECT_EQ(lookup_file("fl_p2/y"), nullptr);
  struct file *entered = enter("fl_p2/x");
  EXPECT_EQ(lookup_file("fl_p2/x"), entered);
  EXPECT_EQ(lookup_file("./fl_p2/x"), entered);
  // A record now under fl_p2 must not change the answer for another part that is still empty.
  EXPECT_EQ(lookup_file("fl_p6/x"), nullptr);
  struct file *renamed = enter("fl_p_from");
  // Renaming is the second way into a directory part: the record starts without one and has to
  // become findable under fl_p6 just as an entered one does.
  rename_file(renamed, strcache_add("fl_p6/x"));
  EXPECT_EQ(lookup_file("fl_p6/x"), renamed);
  EXPECT_EQ(lookup_file("fl_p5/x"), nullptr);
}

TEST_F(FileTest, EnterReturnsExistingSingleColonRecord) {
  struct file *f = enter("fl_single");
  EXPECT_EQ(f->update_status, us_none);
  EXPECT_EQ(f->last, f);
  f->is_target = 1;
  // With double_colon still null, entering the name again gives back the same record and adds
  // nothing to the chain, even though it is now a target.
  EXPECT_EQ(enter("fl_single"), f);
  EXPECT_EQ(f->prev, nullptr);
}

TEST_F(FileTest, DoubleColonRulesChainInOrder) {
  struct file *first = enter("fl_all");
  first->double_colon = first;  // as the reader marks a double-colon rule
  struct file *second = enter("fl_all");
  second->double_colon = first;
  // The test does not set double_colon on this one; the check below that it equals first shows
  // that enter_file fills it in when it extends a chain.
  struct file *third = enter("fl_all");

  ASSERT_NE(second, first);
  ASSERT_NE(third, second);
  // Lookup gives the head of the chain. From there prev leads to the later rules, first to second
  // to third, and last on the head jumps straight to the end.
  EXPECT_EQ(lookup_file("fl_all"), first);
  EXPECT_EQ(first->prev, second);
  EXPECT_EQ(second->prev, third);
  EXPECT_EQ(third->prev, nullptr);
  EXPECT_EQ(first->last, third);
  EXPECT_EQ(second->double_colon, first);
  EXPECT_EQ(third->double_colon, first);
}

TEST_F(FileTest, RehashKeepsNameRenameAdoptsIt) {
  struct file *f = enter("fl_old");
  // Rehashing changes the key in hname but leaves name as it was, so the record is found as fl_new
  // and still calls itself fl_old. rename_file below changes both.
  rehash_file(f, strcache_add("fl_new"));
  EXPECT_EQ(lookup_file("fl_old"), nullptr);
  EXPECT_EQ(lookup_file("fl_new"), f);
  EXPECT_STREQ(f->name, "fl_old");
  EXPECT_STREQ(f->hname, "fl_new");

  struct file *g = enter("fl_old2");
  rename_file(g, strcache_add("fl_new2"));
  EXPECT_EQ(lookup_file("fl_new2"), g);
  EXPECT_STREQ(g->name, "fl_new2");
}

TEST_F(FileTest, RenameOfDoubleColonChainRenamesEveryRecord) {
  struct file *first = enter("fl_dc_from");
  first->double_colon = first;
  struct file *second = enter("fl_dc_from");
  // Only the head is passed, yet the second record, reached through the chain, must change name
  // and hname as well.
  rename_file(first, strcache_add("fl_dc_to"));
  EXPECT_EQ(lookup_file("fl_dc_to"), first);
  EXPECT_STREQ(first->name, "fl_dc_to");
  EXPECT_STREQ(second->name, "fl_dc_to");
  EXPECT_STREQ(second->hname, "fl_dc_to");
}

// Allocates a recipe with one command line; fields not set here stay zero. The makefile pointer is
// stored without copying, so it must outlive the recipe, and null stands for a recipe that came
// from implicit search.
struct commands *recipe(const char *makefile, unsigned long line) {
  struct commands *c = (struct commands *)xcalloc(sizeof(struct commands));
  c->fileinfo.filenm = makefile;
  c->fileinfo.lineno = line;
  c->commands = xstrdup("true\n");
  return c;
}

TEST_F(FileTest, MergeKeepsExistingRecipeAndWarns) {
  struct file *to = enter("fl_m_to");
  struct file *from = enter("fl_m_from");
  to->cmds = recipe("Makefile", 3);
  from->cmds = recipe("other.mk", 7);
  struct commands *kept = to->cmds;

  testing::internal::CaptureStderr();
  // The new name already belongs to another record, so this rehash becomes a merge of from into
  // to. Both have recipes, which is what brings out the warning.
  rehash_file(from, strcache_add("fl_m_to"));
  std::string err = testing::internal::GetCapturedStderr();

  // The pointer is compared, not the text, because both recipes hold the same command.
  EXPECT_EQ(to->cmds, kept);
  EXPECT_EQ(err,
            "other.mk:7: Recipe was specified for file `fl_m_from' at Makefile:3,\n"
            "other.mk:7: but `fl_m_from' is now considered the same file as `fl_m_to'.\n"
            "other.mk:7: Recipe for `fl_m_to' will be ignored in favor of the one for "
            "`fl_m_from'.\n");

  // A recipe found by implicit search has no makefile to name.
  struct file *to2 = enter("fl_m_to2");
  struct file *from2 = enter("fl_m_from2");
  to2->cmds = recipe(0, 0);
  from2->cmds = recipe("Makefile", 9);
  testing::internal::CaptureStderr();
  rehash_file(from2, strcache_add("fl_m_to2"));
  err = testing::internal::GetCapturedStderr();
  // Only the text up to the first newline is compared, as this is the line that changes when the
  // kept recipe has no makefile.
  EXPECT_EQ(err.substr(0, err.find('\n')),
            "Makefile:9: Recipe for file `fl_m_from2' was found by implicit rule search,");
}

TEST_F(FileTest, MergeCombinesPrerequisitesTimesAndFlags) {
  struct file *to = enter("fl_mm_to");
  struct file *from = enter("fl_mm_from");
  // Arrays rather than literals, so that split_prereqs gets text it may modify.
  char to_text[] = "fl_p1 fl_p2";
  char from_text[] = "fl_p3";
  to->deps = enter_prereqs(split_prereqs(to_text), 0);
  from->deps = enter_prereqs(split_prereqs(from_text), 0);
  from->cmds = recipe("Makefile", 1);
  // The later time has to win: of 100 and 200 the merged record keeps 200, and it takes 50 for
  // mtime_before_update, which is set on the other record alone.
  to->last_mtime = 100;
  from->last_mtime = 200;
  from->mtime_before_update = 50;
  from->phony = from->precious = from->is_target = 1;
  from->intermediate = 1;  // not one of the merged flags

  testing::internal::CaptureStderr();
  rehash_file(from, strcache_add("fl_mm_to"));
  // Only one side has a recipe, so there is no conflict to report.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The prerequisites of the merged record go after those already there, which keeps the order of
  // both lists.
  EXPECT_EQ(dep_names(to->deps), (std::vector<std::string>{"fl_p1", "fl_p2", "fl_p3"}));
  EXPECT_EQ(to->cmds, from->cmds);  // it had none, so it takes the other's
  EXPECT_EQ(to->last_mtime, 200u);
  EXPECT_EQ(to->mtime_before_update, 50u);
  EXPECT_TRUE(to->phony && to->precious && to->is_target);
  EXPECT_FALSE(to->intermediate);
  // The merged record is not in the table any more but still points to its replacement, so code
  // holding the old pointer can get to the live record with follow_renamed.
  EXPECT_EQ(from->renamed, to);
  EXPECT_EQ(follow_renamed(from), to);
  EXPECT_EQ(lookup_file("fl_mm_to"), to);
  EXPECT_EQ(lookup_file("fl_mm_from"), nullptr);
}

TEST_F(FileTest, MergeOfSingleAndDoubleColonTargetsIsFatal) {
  // The block runs in a child process, since the fatal error ends it with status 2; the records
  // entered there do not reach this process. The expected message is a regular expression, hence
  // the escaped stars.
  EXPECT_EXIT(
      {
        struct file *to = enter("fl_x_dc");
        to->double_colon = to;
        struct file *from = enter("fl_x_sc");
        from->is_target = 1;
        rehash_file(from, strcache_add("fl_x_dc"));
      },
      testing::ExitedWithCode(2),
      "make: \\*\\*\\* can't rename single-colon `fl_x_sc' to double-colon `fl_x_dc'.  Stop.");
  // The opposite direction needs is_target on the destination: without that mark the merge is
  // accepted, as the next test shows.
  EXPECT_EXIT(
      {
        struct file *to = enter("fl_y_sc");
        to->is_target = 1;
        struct file *from = enter("fl_y_dc");
        from->double_colon = from;
        rehash_file(from, strcache_add("fl_y_sc"));
      },
      testing::ExitedWithCode(2), "can't rename double-colon `fl_y_dc' to single-colon `fl_y_sc'");
}

TEST_F(FileTest, MergeOfDoubleColonIntoNonTargetAdoptsChain) {
  struct file *to = enter("fl_z_to");
  struct file *from = enter("fl_z_from");
  from->double_colon = from;
  rehash_file(from, strcache_add("fl_z_to"));
  // The destination takes over the pointer to the head of the other chain; it does not become a
  // head itself.
  EXPECT_EQ(to->double_colon, from);
}

TEST_F(FileTest, SplitPrereqsMarksOrderOnlyAfterBar) {
  // The bar needs no blanks around it: "a b|" ends the normal list and leaves the order-only part
  // empty. An escaped bar belongs to the name and loses its backslash, so a\|b gives the name a|b.
  struct {
    const char *text;
    std::vector<std::string> names;
    std::vector<int> order_only;
  } cases[] = {
      {"a b | c d", {"a", "b", "c", "d"}, {0, 0, 1, 1}},
      {"| c", {"c"}, {1}},
      {"a b|", {"a", "b"}, {0, 0}},
      {"  ", {}, {}},
      {"a\\|b | c", {"a|b", "c"}, {0, 1}},
  };
  for (auto &c : cases) {
    // A fresh copy for each case, because the table holds constant text and the splitter needs a
    // writable buffer.
    std::string text = c.text;
    struct dep *d = split_prereqs(text.data());
    EXPECT_EQ(dep_names(d), c.names) << c.text;
    std::vector<int> flags;
    for (; d != 0; d = d->next) flags.push_back(d->ignore_mtime);
    EXPECT_EQ(flags, c.order_only) << c.text;
  }
}

TEST_F(FileTest, EnterPrereqsSubstitutesStem) {
  // In each word the first unescaped percent sign is replaced and later ones stay: with stem S,
  // a%b%c becomes aSb%c, and a\%b%c becomes a%bSc. A word that ends up empty is dropped, so "% x.h
  // %.h" with an empty stem leaves x.h and .h.
  struct {
    const char *text;
    const char *stem;
    std::vector<std::string> names;
  } cases[] = {
      {"%.c", "foo", {"foo.c"}},        {"%.c", "", {".c"}},
      {"% x.h %.h", "", {"x.h", ".h"}}, {"src/%.c %.h lib", "b", {"src/b.c", "b.h", "lib"}},
      {"a%b%c", "S", {"aSb%c"}},        {"a\\%b%c", "S", {"a%bSc"}},
  };
  for (auto &c : cases) {
    std::string text = c.text;
    // The stem is interned once so that the check below can compare pointers. Words without a
    // percent sign, such as lib, carry the stem too.
    const char *stem = strcache_add(c.stem);
    struct dep *d = enter_prereqs(split_prereqs(text.data()), stem);
    EXPECT_EQ(dep_names(d), c.names) << c.text;
    for (; d != 0; d = d->next) {
      // Entering moves a link from text to record: name becomes null and file points to the record
      // that lookup also returns.
      EXPECT_EQ(d->name, nullptr);
      ASSERT_NE(d->file, nullptr);
      EXPECT_EQ(d->stem, stem);
      EXPECT_FALSE(d->staticpattern);
      EXPECT_EQ(lookup_file(d->file->name), d->file);
    }
  }
}

TEST_F(FileTest, EnterPrereqsLeavesSecondExpansionTextAlone) {
  // The link is built by hand because both flags have to be set before enter_prereqs sees it.
  struct dep *d = (struct dep *)xcalloc(sizeof(struct dep));
  d->name = xstrdup("$(objs) %.c");
  d->need_2nd_expansion = 1;
  d->staticpattern = 1;
  // Text waiting for a second expansion is not final, so no record is made for it, and the percent
  // sign and the staticpattern flag stay for later.
  EXPECT_EQ(enter_prereqs(d, 0), d);
  EXPECT_STREQ(d->name, "$(objs) %.c");
  EXPECT_EQ(d->file, nullptr);
  EXPECT_TRUE(d->staticpattern);
}

TEST_F(FileTest, SetCommandStateReachesAlsoMake) {
  struct file *f = enter("fl_cs_main");
  char text[] = "fl_cs_a fl_cs_b";
  f->also_make = enter_prereqs(split_prereqs(text), 0);
  // One call on the main target has to reach the records in its also_make list, since one recipe
  // run makes them all.
  set_command_state(f, cs_running);
  EXPECT_EQ(f->command_state, cs_running);
  EXPECT_EQ(lookup_file("fl_cs_a")->command_state, cs_running);
  EXPECT_EQ(lookup_file("fl_cs_b")->command_state, cs_running);
}

// Fixes the time zone to UTC so that the dates in the expected texts do not depend on the machine,
// and puts the old setting back afterwards.
struct TimestampTest : FileTest {
  void SetUp() override {
    FileTest::SetUp();
    const char *tz = getenv("TZ");
    // Copied before setenv, which may invalidate the string that getenv returned.
    saved_tz = tz ? tz : "";
    had_tz = tz != 0;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things, so the variable is removed if it was not
    // there before.
    if (had_tz)
      setenv("TZ", saved_tz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static std::string format(file_timestamp ts) {
    char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
    file_timestamp_sprintf(buf, ts);
    return buf;
  }
  std::string saved_tz;
  bool had_tz;
};

TEST_F(TimestampTest, EncodesSecondsAndNanoseconds) {
  EXPECT_EQ(file_timestamp_cons("f", 0, 0), mtime_ordinary_min);
  file_timestamp ts = file_timestamp_cons("f", 1234567890, 987654321);
  // Seconds sit above 30 bits of nanoseconds, enough for 999999999, and the sum is moved up by 3.
  // Time zero therefore encodes as 3, which is mtime_ordinary_min, and smaller values stay free
  // for special marks.
  EXPECT_EQ(ts, ((file_timestamp)1234567890 << 30) + 987654321 + 3);
  EXPECT_EQ(FILE_TIMESTAMP_S(ts), 1234567890u);
  EXPECT_EQ(FILE_TIMESTAMP_NS(ts), 987654321);
  // 0x3ffffffff is 2^34 - 1, the last second that is accepted; the next test goes one further.
  EXPECT_EQ(file_timestamp_cons("f", 0x3ffffffffLL, 999999999), mtime_ordinary_max);
  // mtime_old lies below the ordinary range and mtime_new above it, so plain comparison orders
  // them correctly against real times.
  EXPECT_LT(mtime_old, file_timestamp_cons("f", 0, 0));
  EXPECT_LT(file_timestamp_cons("f", 0x3ffffffffLL, 999999999), mtime_new);
}

TEST_F(TimestampTest, OutOfRangeIsClampedWithWarning) {
  // One second below zero and one above 2^34 - 1 are moved to the nearest end of the range, with a
  // warning that shows the substitute. A null file name is reported as "Current time".
  struct {
    long long seconds;
    int ns;
    const char *fname;
    file_timestamp expected;
    const char *message;
  } cases[] = {
      {-1, 0, "old.c", mtime_ordinary_min,
       "make: old.c: Timestamp out of range; substituting 1970-01-01 00:00:00\n"},
      {0x400000000LL, 0, "new.c", mtime_ordinary_max,
       "make: new.c: Timestamp out of range; substituting 2514-05-30 01:53:03.999999999\n"},
      {-1, 0, 0, mtime_ordinary_min,
       "make: Current time: Timestamp out of range; substituting 1970-01-01 00:00:00\n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(file_timestamp_cons(c.fname, c.seconds, c.ns), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST_F(TimestampTest, FormatDropsTrailingZerosOfFraction) {
  // Second 61 prints as 00:01:01. The fraction starts as nine digits and loses its trailing zeros:
  // 120000000 gives .12, 1 keeps all nine digits, and 0 drops the point as well.
  struct {
    int ns;
    const char *text;
  } cases[] = {
      {0, "1970-01-01 00:01:01"},
      {500000000, "1970-01-01 00:01:01.5"},
      {120000000, "1970-01-01 00:01:01.12"},
      {1, "1970-01-01 00:01:01.000000001"},
  };
  for (const auto &c : cases) EXPECT_EQ(format(file_timestamp_cons("f", 61, c.ns)), c.text) << c.ns;
}

TEST_F(TimestampTest, NowIsOrdinaryWithFineResolution) {
  int resolution = 0;
  // Zero nanoseconds make this the start of the current second, so the finer time read next cannot
  // be smaller.
  file_timestamp before = file_timestamp_cons(0, time(0), 0);
  file_timestamp now = file_timestamp_now(&resolution);
  EXPECT_EQ(resolution, 1);
  EXPECT_GE(now, before);
  // One second of slack, as the clock may pass a second boundary between the two readings.
  EXPECT_LE(FILE_TIMESTAMP_S(now), FILE_TIMESTAMP_S(before) + 1);
}

// The dump prints a modification date, so it needs the fixed time zone too; the alias gives these
// tests a suite name of their own.
typedef TimestampTest FileDumpTest;

TEST_F(FileDumpTest, ShowsEachRecordOfAChain) {
  struct file *f = enter("fl_dump");
  f->double_colon = f;
  f->is_target = f->precious = f->phony = f->intermediate = f->updated = 1;
  char text[] = "fl_d1 fl_d2 | fl_o1 fl_o2";
  f->deps = enter_prereqs(split_prereqs(text), 0);
  char also[] = "fl_dump_also";
  f->also_make = enter_prereqs(split_prereqs(also), 0);
  f->stem = strcache_add("st");
  f->last_mtime = file_timestamp_cons(0, 61, 500000000);
  f->update_status = us_success;
  f->command_state = cs_finished;
  // Entered after the first record became double-colon, so this is a second record in its chain.
  // It is not marked as a target, which the dump must say.
  struct file *later = enter("fl_dump");
  later->last_mtime = mtime_nonexistent;
  later->tried_implicit = 1;
  later->update_status = us_failed;

  testing::internal::CaptureStdout();
  print_file_data_base();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out.substr(0, 9), "\n# Files\n");
  // Each record starts with an empty line; the chain's later record follows the first.
  const std::string expected =
      "\nfl_dump:: fl_d1 fl_d2 | fl_o1 fl_o2\n"
      "#  Precious file (prerequisite of .PRECIOUS).\n"
      "#  Phony target (prerequisite of .PHONY).\n"
      "#  Implicit rule search has not been done.\n"
      "#  Implicit/static pattern stem: `st'\n"
      "#  File is an intermediate prerequisite.\n"
      "#  Also makes: fl_dump_also\n"
      "#  Last modified 1970-01-01 00:01:01.5\n"
      "#  File has been updated.\n"
      "#  Successfully updated.\n"
      "\n"
      "# Not a target:\n"
      "fl_dump::\n"
      "#  Implicit rule search has been done.\n"
      "#  File does not exist.\n"
      "#  File has not been updated.\n"
      "#  Failed to be updated.\n";
  // Searched for within the output because records of other tests may be in the table as well. The
  // added newline checks that nothing more is printed for the second record.
  EXPECT_NE(out.find(expected + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n# files hash-table stats:\n# Load="), std::string::npos);
}

TEST_F(FileTest, VerifyReportsNamesNotInterned) {
  struct file *f = enter("fl_verify");
  // A string object holds its text outside the string cache, which is the condition the
  // verification has to detect.
  std::string stem = "private-stem";
  f->stem = stem.c_str();
  testing::internal::CaptureStderr();
  verify_file_data_base();
  std::string err = testing::internal::GetCapturedStderr();
  // Must be reset before the local string is destroyed: the record stays in the shared table and
  // would otherwise keep a dangling pointer.
  f->stem = 0;
  EXPECT_NE(err.find("make: fl_verify: Field 'stem' not cached: private-stem\n\n"),
            std::string::npos)
      << err;
}

TEST_F(FileTest, DepHashUsesDisplayName) {
  // One link has just a name and the other just a file with the same name. Links that compare
  // equal must also hash equally, or a hash table would miss the duplicate.
  struct dep by_name = {};
  by_name.name = "fl_hash";
  struct dep by_file = {};
  by_file.file = enter("fl_hash");
  struct dep other = {};
  other.name = "fl_hash2";
  EXPECT_EQ(dep_hash_1(&by_name), dep_hash_1(&by_file));
  EXPECT_EQ(dep_hash_2(&by_name), dep_hash_2(&by_file));
  EXPECT_EQ(dep_hash_cmp(&by_name, &by_file), 0);
  EXPECT_NE(dep_hash_cmp(&by_name, &other), 0);
}

}  // namespace
