// Tests of file times (-L, clock skew, double-colon chains, intermediates),
// touching, the library search and the target decisions of the goal walk.
// Reading and touching real files is tested on the disk; everything else runs
// on the in-memory file system. The walk is observed under -t, where a target
// that must be remade is touched instead of having its recipe run, and
// through its debugging lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "fake_fs.h"
#include "file.h"
#include "job.h"
#include "scratch_dir.h"
#include "switches.h"
#include "tables.h"
#include "variable.h"

namespace {

// Runs each test in a fresh directory with the switches at their defaults.
class RemakeTest : public ::testing::Test {
 protected:
  // The tables are shared by the tests of a process, and a record keeps its times and state after
  // its test ends. A test therefore uses file names with a prefix of its own, such as tc_ or gm_.
  void SetUp() override { init_global_tables_once(); }
  // The switches are globals that outlive the fixture. Clearing them here rather than at the end
  // of a test body covers a test that a failed ASSERT leaves early.
  void TearDown() override {
    touch_flag = question_flag = just_print_flag = keep_going_flag = 0;
    always_make_flag = silent_flag = check_symlink_flag = 0;
    db_level = 0;
  }
  // gtest builds a new fixture object for each test, so this member exists before SetUp runs and
  // goes away after TearDown.
  scratch_dir dir_{"remake_test"};
};

// The same on the in-memory file system, whose clock stands at NOW.
class RemakeFakeTest : public ::testing::Test {
 protected:
  // A fixed time makes ages exact: a file dated NOW - 10 is ten seconds old however long the test
  // takes.
  static constexpr long long NOW = 1900000000;
  void SetUp() override {
    init_global_tables_once();
    // File times are compared with this clock, so files dated up to NOW raise no warning about a
    // time in the future.
    disk_.set_clock(NOW);
  }
  void TearDown() override {
    touch_flag = question_flag = just_print_flag = keep_going_flag = 0;
    always_make_flag = silent_flag = check_symlink_flag = 0;
    db_level = 0;
  }
  // The object is never handed to the code under test. It serves as the file system from its
  // construction to its destruction, so it has to be a member that lives as long as the test.
  fake_fs disk_;
};

// Creates a file with some contents, dated AGE seconds before now (plus NS
// nanoseconds).
void make_file(const char *name, long age, long ns = 0, const char *text = "x") {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  // An ASSERT here returns from this helper alone, and the calling test goes on with its next
  // line. It also requires the helper to return void.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text, strlen(text)), (ssize_t)strlen(text));
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time(nullptr) - age;
  times[0].tv_nsec = times[1].tv_nsec = ns;
  // The time is set after the write, because writing would date the file to the present again.
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

// Builds the expected encoding by hand, independently of the code under test. The seconds sit
// above the low 30 bits. The largest nanosecond part, 999999999 + 3, stays below 2^30 =
// 1073741824, so it never carries into the seconds and stamps compare in order of time. For
// example, stamp(1000, 0) is 1000 * 2^30 + 3 = 1073741824003.
file_timestamp stamp(long long s, int ns) {
  return ((file_timestamp)s << 30) + ns + 3;
}

// Looks the name up before entering it, so a name that is first a prerequisite and later a target
// is one record. Tests that need a second record for a double-colon name call enter_file
// themselves.
struct file *rec(const char *name) {
  struct file *f = lookup_file(name);
  return f != nullptr ? f : enter_file(strcache_add(name));
}

// A recipe written at line LINE of "Makefile".
struct commands *recipe(const char *text, unsigned long line) {
  // The zeroed allocation leaves the recipe not yet split into lines; a test that needs the lines
  // calls chop_commands on it.
  auto *cmds = static_cast<struct commands *>(xcalloc(sizeof(struct commands)));
  cmds->commands = xstrdup(text);
  cmds->fileinfo.filenm = "Makefile";
  cmds->fileinfo.lineno = line;
  return cmds;
}

// Adds the prerequisites to a target; a name ending in "|" is order-only.
struct file *rule(const char *target, const std::vector<std::string> &prereqs,
                  const char *text = nullptr, unsigned long line = 1) {
  struct file *f = rec(target);
  f->is_target = 1;
  // Without a text the record's recipe is left as it was, which for a new record means a target
  // without a recipe.
  if (text) f->cmds = recipe(text, line);
  // Starting from the end of the present list keeps earlier prerequisites, so a second call for
  // the same target appends to them. The order matters, as the walk's output is compared line by
  // line.
  struct dep **tail = &f->deps;
  while (*tail) tail = &(*tail)->next;
  for (const std::string &p : prereqs) {
    // A name must not be empty, since back() is undefined on an empty string. As an example,
    // "oo_newer|" becomes the record oo_newer with ignore_mtime set.
    bool oo = p.back() == '|';
    auto *d = static_cast<struct dep *>(xcalloc(sizeof(struct dep)));
    // The string made by substr lives until the end of this statement. That is long enough,
    // because rec passes the name through strcache_add and does not keep the pointer it was given.
    d->file = rec(oo ? p.substr(0, p.size() - 1).c_str() : p.c_str());
    d->ignore_mtime = oo;
    *tail = d;
    tail = &d->next;
  }
  return f;
}

// Chains the goals in the order given; an empty list gives a null chain. A goal that no rule
// mentions gets its record here, which is how kg_lone reaches the walk below.
struct dep *goal_list(const std::vector<const char *> &names) {
  struct dep *head = nullptr, **tail = &head;
  for (const char *n : names) {
    auto *d = static_cast<struct dep *>(xcalloc(sizeof(struct dep)));
    d->file = rec(n);
    *tail = d;
    tail = &d->next;
  }
  return head;
}

// In the tests below the status is -1 when nothing had to be remade, 0 when something was remade,
// and 2 when a target could not be made.
struct walk_result {
  int status;       // what update_goal_chain returned
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs one goal walk with both output streams captured. The records outlive the call, so a test
// can look at them afterwards, but a target decided in one walk counts as decided in the next.
// Tests that walk twice use new names for the second walk.
walk_result walk(const std::vector<const char *> &goals) {
  struct dep *chain = goal_list(goals);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = update_goal_chain(chain);
  walk_result r{status, testing::internal::GetCapturedStdout(),
                testing::internal::GetCapturedStderr()};
  // The chain was built for this walk alone. Freeing it leaves the file records in place.
  free_dep_chain(chain);
  return r;
}

// Messages carry the program's name in front, while echoed commands such as "touch tm_old" do not.
// Expected output therefore mixes msg() with plain strings.
std::string msg(const std::string &text) {
  return std::string(program) + ": " + text + "\n";
}

TEST_F(RemakeTest, NameMtimeEncodesNanosecondsAndTreatsMissingAsNonexistent) {
  make_file("t_ns", 0, 123456789);
  struct stat st;
  ASSERT_EQ(stat("t_ns", &st), 0);
  // The seconds come from stat and not from a second call of time(), which could already have
  // moved on to the next second.
  EXPECT_EQ(name_mtime("t_ns"), stamp(st.st_mtim.tv_sec, 123456789));
  EXPECT_EQ(name_mtime("t_missing"), mtime_nonexistent);
  EXPECT_EQ(name_mtime("t_ns/below"), mtime_nonexistent);  // ENOTDIR
}

TEST_F(RemakeTest, TouchKeepsContentsAndCreatesMissingFilesEmpty) {
  // An age of 1000 seconds leaves a wide margin, so the later checks can tell a touched file from
  // an untouched one even if the file system's clock is coarse.
  make_file("tc_full", 1000, 0, "hello");
  make_file("tc_empty", 1000, 0, "");
  file_timestamp before = name_mtime("tc_full");

  testing::internal::CaptureStdout();
  EXPECT_EQ(touch_file(rec("tc_full")), 0);
  EXPECT_EQ(touch_file(rec("tc_empty")), 0);
  // The silent switch drops the echoed line but not the touch: tc_new is missing from the output
  // below, yet exists afterwards.
  silent_flag = 1;
  EXPECT_EQ(touch_file(rec("tc_new")), 0);
  silent_flag = 0;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "touch tc_full\ntouch tc_empty\n");

  struct stat st;
  ASSERT_EQ(stat("tc_full", &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_GT(name_mtime("tc_full"), before);
  ASSERT_EQ(stat("tc_empty", &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // The file was dated 1000 seconds back, so a time within the last 100 seconds can only come from
  // the touch. An empty file has no contents to rewrite, which makes it a case of its own.
  EXPECT_GT(st.st_mtime, time(nullptr) - 100);
  ASSERT_EQ(stat("tc_new", &st), 0);
  EXPECT_EQ(st.st_size, 0);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(touch_file(rec("tc_nodir/x")), 1);
  // Standard output is captured and dropped here, as this step checks just the error and the
  // status 1.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            msg("touch: open: tc_nodir/x: No such file or directory"));
}

TEST_F(RemakeFakeTest, SymlinkTimesCountOnlyUnderDashL) {
  // The chain is l_link2 to l_link1 to l_target, aged 50, 10 and 100 seconds. The newest time is
  // in the middle, so neither the first link nor the final file alone gives the right answer under
  // -L.
  disk_.file("l_target", NOW - 100);
  disk_.link("l_link1", "l_target", NOW - 10);
  disk_.link("l_link2", "l_link1", NOW - 50);
  disk_.link("l_dir/rel", "../l_link1", NOW - 200);
  disk_.link("l_dangling", "l_nowhere", NOW - 30);

  EXPECT_EQ(name_mtime("l_link2"), stamp(NOW - 100, 0));
  EXPECT_EQ(name_mtime("l_dangling"), mtime_nonexistent);

  check_symlink_flag = 1;
  EXPECT_EQ(name_mtime("l_link2"), stamp(NOW - 10, 0));    // newest of the three
  EXPECT_EQ(name_mtime("l_dir/rel"), stamp(NOW - 10, 0));  // relative to the link's directory
  // With no file at the end, the link's own time is what remains, so the name counts as existing
  // under -L although it was nonexistent above.
  EXPECT_EQ(name_mtime("l_dangling"), stamp(NOW - 30, 0));
  EXPECT_EQ(name_mtime("l_target"), stamp(NOW - 100, 0));
}

TEST_F(RemakeFakeTest, TimeIsStoredInTheWholeDoubleColonChain) {
  disk_.file("dc_file", NOW - 10);
  struct file *first = rec("dc_file");
  // Pointing double_colon at the record itself makes it the head of a chain. Because of that,
  // enter_file adds a second record for the same name instead of returning the first, as the check
  // below confirms.
  first->double_colon = first;
  struct file *second = enter_file(strcache_add("dc_file"));
  ASSERT_NE(first, second);
  // The time is asked of the second record, yet it must be stored in the head as well. Otherwise
  // the records of one file could disagree about its time.
  file_timestamp t = f_mtime(second, 0);
  EXPECT_EQ(t, name_mtime("dc_file"));
  EXPECT_EQ(first->last_mtime, t);
  EXPECT_EQ(second->last_mtime, t);
}

TEST_F(RemakeFakeTest, ExistingIntermediateFileStopsBeingIntermediate) {
  disk_.file("im_there", NOW - 10);
  struct file *there = rec("im_there");
  struct file *missing = rec("im_missing");
  // Both records start as intermediate. Reading the time clears the mark on the one whose file
  // exists, since a file that is already there is not to be treated as a passing by-product.
  there->intermediate = missing->intermediate = 1;
  f_mtime(there, 1);
  f_mtime(missing, 1);
  EXPECT_FALSE(there->intermediate);
  EXPECT_TRUE(missing->intermediate);
  EXPECT_EQ(missing->last_mtime, mtime_nonexistent);
}

TEST_F(RemakeFakeTest, FutureTimeIsReportedOncePerRun) {
  // The clock stands at NOW plus 0.4 s. That puts fut_200 ahead by 200.5 s, reported as 200, and
  // fut_half by 0.503 s, reported as 0.5. The time of fut_now equals the clock and is not in the
  // future.
  disk_.set_clock(NOW, 400000000);
  disk_.file("fut_200", NOW + 200, 900000000);
  disk_.file("fut_half", NOW, 903000000);
  disk_.file("fut_again", NOW + 300);
  disk_.file("fut_now", NOW, 400000000);

  // An earlier test may have left this set, which would keep the first warning from appearing.
  clock_skew_detected = 0;
  testing::internal::CaptureStderr();
  f_mtime(rec("fut_now"), 0);
  f_mtime(rec("fut_200"), 0);
  f_mtime(rec("fut_again"), 0);
  // The warning for fut_200 set the flag, so fut_again stayed silent although it is 300 s ahead.
  // Clearing it stands for a new run and lets fut_half be reported.
  clock_skew_detected = 0;
  f_mtime(rec("fut_half"), 0);
  std::string err = testing::internal::GetCapturedStderr();
  clock_skew_detected = 0;
  EXPECT_EQ(err, msg("Warning: File `fut_200' has modification time 200 s in the future") +
                     msg("Warning: File `fut_half' has modification time 0.5 s in the future"));
}

TEST_F(RemakeFakeTest, LibrarySearchPrefersTheCurrentDirectoryAndSkipsNonPatterns) {
  // The patterns are tried in order: nopercent is skipped with a warning, lib%.so gives
  // libcwdonly.so, which does not exist, and lib%.a gives the file that does.
  define_variable_cname(".LIBPATTERNS", "nopercent lib%.so lib%.a", o_file, 0);
  disk_.file("libcwdonly.a", NOW - 10);
  file_timestamp t = mtime_unknown;
  testing::internal::CaptureStderr();
  const char *found = library_search("-lcwdonly", &t);
  // The time pointer may be null here. This search warns about nopercent again, so the message is
  // expected twice.
  const char *none = library_search("-lsurely_not_a_library_here", nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(found, "libcwdonly.a");
  EXPECT_EQ(t, name_mtime("libcwdonly.a"));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(err, msg(".LIBPATTERNS element `nopercent' is not a pattern") +
                     msg(".LIBPATTERNS element `nopercent' is not a pattern"));

  // A -l prerequisite found this way is keyed by the library's name.
  struct file *f = rec("-lcwdonly");
  // Reading the time searches the patterns once more and repeats the warning, which was checked
  // above and is dropped here.
  testing::internal::CaptureStderr();
  EXPECT_EQ(f_mtime(f, 1), name_mtime("libcwdonly.a"));
  testing::internal::GetCapturedStderr();
  // The record was renamed to the library found, so it has to be reached through follow_renamed
  // and not through the old pointer's own name.
  EXPECT_STREQ(follow_renamed(f)->hname, "libcwdonly.a");
}

// A finished recipe's target: what its time becomes.
struct finish_case {
  const char *name;      // the record
  const char *text;      // its recipe, or null
  bool is_target;        // target of an explicit rule
  bool phony;            // listed under .PHONY
  int *mode;             // -n or -q switch to turn on, or null
  file_timestamp after;  // last_mtime expected afterwards
};

TEST_F(RemakeFakeTest, FinishedRecipeLeavesTheTimeToBeReadAgainOrAssumedNew) {
  const file_timestamp old = stamp(1000, 0);
  // A recipe that ran leaves the time to be read again, and a target without one is assumed new.
  // Under -n or -q the recipe did not run, so the disk would show the old time and the target is
  // assumed new instead. A $(MAKE) line runs even under -n, so its target is read again. A phony
  // target keeps its time.
  const finish_case cases[] = {
      {"nf_ran", "cc -o x", true, false, nullptr, mtime_unknown},
      {"nf_norecipe", nullptr, true, false, nullptr, mtime_new},
      {"nf_phony", "echo", true, true, nullptr, old},
      {"nf_shown", "cc -o x", true, false, &just_print_flag, mtime_new},
      {"nf_asked", "cc -o x", true, false, &question_flag, mtime_new},
      {"nf_recursive", "$(MAKE) -C sub", true, false, &just_print_flag, mtime_unknown},
  };
  for (const finish_case &c : cases) {
    struct file *f = rule(c.name, {}, c.text);
    f->phony = c.phony;
    // The recipe must be split into lines beforehand, as it would be after a real run; the line
    // holding $(MAKE) is what sets nf_recursive apart from nf_shown.
    if (f->cmds) chop_commands(f->cmds);
    f->last_mtime = old;
    f->command_state = cs_running;
    f->update_status = us_success;
    // The switch is on just for the call, so a row cannot affect the rows after it.
    if (c.mode) *c.mode = 1;
    notice_finished_file(f);
    if (c.mode) *c.mode = 0;
    EXPECT_EQ(f->last_mtime, c.after) << c.name;
    EXPECT_EQ(f->mtime_before_update, old) << c.name;
    EXPECT_EQ(f->command_state, cs_finished) << c.name;
    EXPECT_TRUE(f->updated) << c.name;
  }
}

TEST_F(RemakeFakeTest, FinishedFileTellsItsAlsoMadeFilesAndItsDoubleColonChain) {
  disk_.file("nf_also", NOW - 5);
  struct file *maker = rule("nf_maker", {}, "touch nf_maker nf_also");
  // The zeroed node has a null next, which makes it a list of one also-made file.
  auto *am = static_cast<struct dep *>(xcalloc(sizeof(struct dep)));
  am->file = rec("nf_also");
  maker->also_make = am;
  maker->command_state = cs_running;
  // A failure is used because it must be passed on too: one recipe makes both files, so nf_also
  // may not look successful when nf_maker failed.
  maker->update_status = us_failed;
  notice_finished_file(maker);
  EXPECT_EQ(am->file->command_state, cs_finished);
  EXPECT_TRUE(am->file->updated);
  EXPECT_EQ(am->file->update_status, us_failed);
  EXPECT_EQ(am->file->last_mtime, name_mtime("nf_also"));

  // The chain's records share the newest time once all are finished.
  struct file *first = rule("nf_dc", {});
  first->double_colon = first;
  struct file *second = enter_file(strcache_add("nf_dc"));
  second->is_target = 1;
  first->last_mtime = stamp(2000, 0);
  second->last_mtime = stamp(3000, 0);
  // The second record is not finished yet, so the head keeps its own 2000. Once both are finished,
  // the larger of 2000 and 3000 goes into both.
  notice_finished_file(first);
  EXPECT_EQ(first->last_mtime, stamp(2000, 0));
  notice_finished_file(second);
  EXPECT_EQ(first->last_mtime, stamp(3000, 0));
  EXPECT_EQ(second->last_mtime, stamp(3000, 0));
}

TEST_F(RemakeFakeTest, UnknownTimeInADoubleColonChainCountsAsNewest) {
  struct file *first = rule("nf_dcu", {});
  first->double_colon = first;
  struct file *second = enter_file(strcache_add("nf_dcu"));
  first->last_mtime = stamp(5000, 0);
  // An unknown time means the file must be read again, so it has to win over the known 5000. Were
  // it lost, both records would keep an outdated time.
  second->last_mtime = mtime_unknown;
  notice_finished_file(first);
  notice_finished_file(second);
  EXPECT_EQ(first->last_mtime, mtime_unknown);
  EXPECT_EQ(second->last_mtime, mtime_unknown);
}

TEST_F(RemakeFakeTest, GoalMessagesForFilesThatNeedNothing) {
  disk_.file("gm_src", NOW - 100);
  disk_.file("gm_out", NOW - 10);
  disk_.file("gm_plain", NOW - 10);
  rule("gm_out", {"gm_src"}, "cp gm_src gm_out");
  // This file has no rule, hence no recipe, and gets "Nothing to be done"; gm_out has a recipe and
  // is called up to date.
  rec("gm_plain");

  walk_result r = walk({"gm_plain", "gm_out"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, msg("Nothing to be done for `gm_plain'.") + msg("`gm_out' is up to date."));
  EXPECT_EQ(r.err, "");
}

TEST_F(RemakeFakeTest, GoalMessagesAreQuietUnderSilentAndQuestion) {
  disk_.file("gq_plain", NOW - 10);
  rec("gq_plain");
  silent_flag = 1;
  EXPECT_EQ(walk({"gq_plain"}).out, "");
  silent_flag = 0;
  question_flag = 1;
  walk_result r = walk({"gq_plain"});
  EXPECT_EQ(r.out, "");
  // Under -q the status is the answer: -1 says that nothing needs to be remade.
  EXPECT_EQ(r.status, -1);
}

TEST_F(RemakeFakeTest, TouchModeTouchesOutOfDateTargetsOnly) {
  disk_.file("tm_src", NOW - 10);
  disk_.file("tm_old", NOW - 100);
  disk_.file("tm_new", NOW - 1);
  // The source is 10 s old. The target aged 100 s is older and is touched, the one aged 1 s is
  // newer and is left alone, and the missing one is created.
  rule("tm_old", {"tm_src"}, "cp tm_src tm_old");
  rule("tm_new", {"tm_src"}, "cp tm_src tm_new");
  rule("tm_missing", {"tm_src"}, "cp tm_src tm_missing");
  touch_flag = 1;
  walk_result r = walk({"tm_old", "tm_new", "tm_missing"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "touch tm_old\n" + msg("`tm_new' is up to date.") + "touch tm_missing\n");
  EXPECT_TRUE(disk_.exists("tm_missing"));
  EXPECT_GT(name_mtime("tm_old"), name_mtime("tm_src"));
}

TEST_F(RemakeFakeTest, OrderOnlyPrerequisitesDoNotMakeTargetsOutOfDate) {
  disk_.file("oo_target", NOW - 50);
  disk_.file("oo_newer", NOW - 1);
  // The first prerequisite is 49 s newer than the target and the second has to be made during the
  // walk. Neither may cause oo_target to be touched.
  rule("oo_target", {"oo_newer|", "oo_absent|"}, "touch oo_target");
  rule("oo_absent", {}, "touch oo_absent");
  touch_flag = 1;
  walk_result r = walk({"oo_target"});
  EXPECT_EQ(r.out, "touch oo_absent\n");
}

TEST_F(RemakeFakeTest, CircularDependencyIsDroppedAndTheBuildGoesOn) {
  rule("cy_a", {"cy_b"}, "touch cy_a");
  rule("cy_b", {"cy_a"}, "touch cy_b");
  touch_flag = 1;
  walk_result r = walk({"cy_a"});
  // The walk goes from cy_a to cy_b and finds cy_a again while it is still being considered. That
  // last edge is dropped, so cy_b is made first and cy_a after it.
  EXPECT_EQ(r.err, msg("Circular cy_b <- cy_a dependency dropped."));
  EXPECT_EQ(r.out, "touch cy_b\ntouch cy_a\n");
  EXPECT_EQ(r.status, 0);
  // The edge is removed from the record itself and not merely passed over, which leaves cy_b
  // without prerequisites.
  EXPECT_EQ(rec("cy_b")->deps, nullptr);
}

TEST_F(RemakeFakeTest, MissingPrerequisiteUnderKeepGoingGivesUpOnItsTarget) {
  rule("kg_t", {"kg_p"}, "touch kg_t");
  rule("kg_other", {}, "touch kg_other");
  touch_flag = keep_going_flag = 1;
  // Three goals show how far an error reaches: kg_t is given up because of kg_p, kg_other is still
  // made, and kg_lone fails as a goal, so its message names no target that needs it.
  walk_result r = walk({"kg_t", "kg_other", "kg_lone"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, msg("*** No rule to make target `kg_p', needed by `kg_t'.") +
                       msg("Target `kg_t' not remade because of errors.") +
                       msg("*** No rule to make target `kg_lone'."));
  EXPECT_EQ(r.out, "touch kg_other\n");
}

TEST_F(RemakeFakeTest, MissingPrerequisiteWithoutKeepGoingStops) {
  rule("st_t", {"st_p"}, "touch st_t");
  // The walk ends the process, so it runs in a child process of the death test. update_goal_chain
  // is called directly because walk would divert the standard error that the pattern is matched
  // against.
  EXPECT_EXIT(update_goal_chain(goal_list({"st_t"})), testing::ExitedWithCode(2),
              "No rule to make target `st_p', needed by `st_t'.  Stop.");
}

TEST_F(RemakeFakeTest, DoubleColonWithoutPrerequisitesAndAlwaysMakeAreRemade) {
  disk_.file("dn_dc", NOW - 1);
  disk_.file("dn_src", NOW - 100);
  disk_.file("dn_up", NOW - 10);
  struct file *dc = rule("dn_dc", {}, "touch dn_dc");
  // As head of its own chain and without prerequisites, the target is remade although its file
  // exists and nothing is newer.
  dc->double_colon = dc;
  rule("dn_up", {"dn_src"}, "touch dn_up");
  touch_flag = 1;
  EXPECT_EQ(walk({"dn_dc", "dn_up"}).out, "touch dn_dc\n" + msg("`dn_up' is up to date."));
  // dn_up was already decided by the walk above, so -B is tried on a new target with the same
  // ages.
  disk_.file("dn_up2", NOW - 10);
  rule("dn_up2", {"dn_src"}, "touch dn_up2");
  always_make_flag = 1;
  EXPECT_EQ(walk({"dn_up2"}).out, "touch dn_up2\n");
}

TEST_F(RemakeFakeTest, TargetWithoutRecipeIgnoresNewerPrerequisiteThatWasNotRemade) {
  // A target without a recipe whose prerequisite is newer but was not
  // remade in this run needs nothing.
  disk_.file("nr_t", NOW - 100);
  disk_.file("nr_p", NOW - 10);
  rule("nr_t", {"nr_p"});
  // The reasons for a decision are printed only at these debugging levels, on standard output.
  db_level = db_basic | db_verbose;
  walk_result r = walk({"nr_t"});
  EXPECT_NE(r.out.find("No recipe for `nr_t' and no prerequisites actually changed.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("No need to remake target `nr_t'.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, -1);
}

TEST_F(RemakeFakeTest, MissingIntermediateWithOldPrerequisitesIsNotMade) {
  disk_.file("in_src", NOW - 100);
  disk_.file("in_target", NOW - 10);
  rule("in_target", {"in_mid"}, "touch in_target");
  struct file *mid = rule("in_mid", {"in_src"}, "touch in_mid");
  mid->intermediate = 1;
  touch_flag = 1;
  // The missing in_mid is looked through to in_src. At 100 s old, that is older than the target's
  // 10 s, so neither file is made.
  EXPECT_EQ(walk({"in_target"}).out, msg("`in_target' is up to date."));

  // Now the source is newer than the target, so the intermediate has to be made first and then the
  // target.
  disk_.file("in_src2", NOW - 0);
  disk_.file("in_target2", NOW - 10);
  struct file *target = rule("in_target2", {"in_mid2"}, "touch in_target2");
  struct file *mid2 = rule("in_mid2", {"in_src2"}, "touch in_mid2");
  mid2->intermediate = 1;
  EXPECT_EQ(walk({"in_target2"}).out, "touch in_mid2\ntouch in_target2\n");
  EXPECT_TRUE(target->updated);
}

TEST_F(RemakeFakeTest, DebugTraceOfOneDecision) {
  disk_.file("db_p", NOW - 100);
  rule("db_t", {"db_p"}, "touch db_t");
  touch_flag = 1;
  db_level = db_basic | db_verbose;
  walk_result r = walk({"db_t"});
  // The indentation follows the depth of the walk, so the lines about db_p stand deeper than those
  // about db_t. The trace also fixes the order: prerequisites are finished before the target is
  // decided.
  const char *expected =
      "Considering target file `db_t'.\n"
      " File `db_t' does not exist.\n"
      "  Considering target file `db_p'.\n"
      "   Finished prerequisites of target file `db_p'.\n"
      "  No need to remake target `db_p'.\n"
      " Finished prerequisites of target file `db_t'.\n"
      "Must remake target `db_t'.\n"
      "touch db_t\n"
      "Successfully remade target file `db_t'.\n";
  EXPECT_EQ(r.out, expected);
}

// One decision of the walk under -t and --explain: what it touched and the
// reason it gave.
struct decision_case {
  const char *what;                      // the situation
  std::function<void(fake_fs &)> setup;  // files, rules and switches
  const char *goal;                      // the goal walked
  std::vector<std::string> touched;      // names touched, in order
  std::string explain;                   // the --explain lines, without the prefix
};

TEST_F(RemakeFakeTest, DecisionsAndTheReasonsTheyGive) {
  // The reasons print file times in local time, so the zone is fixed to make the expected text the
  // same on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // The ages below can be read off this time: T - 10 prints as 17:46:30 and T - 5 as 17:46:35.
  const long long T = NOW;  // 2030-03-17 17:46:40 UTC
  const decision_case cases[] = {
      {"a missing target",
       [](fake_fs &) { rule("m_t", {}, "cc", 4); },
       "m_t",
       {"m_t"},
       "`m_t' must be remade: it does not exist (recipe at Makefile:4)"},
      {"a prerequisite newer by a quarter second",
       [&](fake_fs &d) {
         // Both files fall within the same second, so a comparison of whole seconds would miss
         // that the prerequisite is newer.
         d.file("n_t", T - 10, 250000000);
         d.file("n_p", T - 10, 500000000);
         rule("n_t", {"n_p"}, "cc", 2);
       },
       "n_t",
       {"n_t"},
       "`n_t' must be remade: prerequisite `n_p' (2030-03-17 17:46:30.500000000) is newer than it "
       "(2030-03-17 17:46:30.250000000) (recipe at Makefile:2)"},
      {"a prerequisite of the same time",
       [&](fake_fs &d) {
         // Equal times count as up to date; a prerequisite must be strictly newer to matter.
         d.file("e_t", T - 10, 500000000);
         d.file("e_p", T - 10, 500000000);
         rule("e_t", {"e_p"}, "cc");
       },
       "e_t",
       {},
       ""},
      {"a prerequisite older by a nanosecond",
       [&](fake_fs &d) {
         d.file("o1_t", T - 10, 500000000);
         d.file("o1_p", T - 10, 499999999);
         rule("o1_t", {"o1_p"}, "cc");
       },
       "o1_t",
       {},
       ""},
      {"order-only prerequisites, one newer, one missing and made",
       [&](fake_fs &d) {
         d.file("oo_t", T - 50);
         d.file("oo_new", T - 1);
         rule("oo_t", {"oo_new|", "oo_made|"}, "cc");
         rule("oo_made", {}, "mkdir", 9);
       },
       "oo_t",
       {"oo_made"},
       "`oo_made' must be remade: it does not exist (recipe at Makefile:9)"},
      {"a phony target, whose file exists",
       [&](fake_fs &d) {
         d.file("ph_t", T - 10);
         rule("ph_t", {}, "rm", 3);
         rec("ph_t")->phony = 1;
         // The record's time is set in advance, so the existing file on the disk is not consulted.
         // Under -t a phony target is explained but not touched, hence the empty list below.
         rec("ph_t")->last_mtime = mtime_nonexistent;
       },
       "ph_t",
       {},
       "`ph_t' must be remade: it is phony (recipe at Makefile:3)"},
      {"a target after a phony prerequisite",
       [&](fake_fs &d) {
         d.file("pp_t", T - 10);
         rule("pp_t", {"pp_force"}, "cc", 5);
         // Without a recipe the explanation has no "recipe at" part, as the first expected line
         // shows.
         rule("pp_force", {})->phony = 1;
         rec("pp_force")->last_mtime = mtime_nonexistent;
       },
       "pp_t",
       {"pp_t"},
       "`pp_force' must be remade: it is phony\n"
       "`pp_t' must be remade: prerequisite `pp_force' is phony (recipe at Makefile:5)"},
      {"an up-to-date target under -B",
       [&](fake_fs &d) {
         d.file("b_t", T - 10);
         d.file("b_p", T - 20);
         rule("b_t", {"b_p"}, "cc", 6);
         // The ages alone would leave b_t as it is. The loop below clears this switch after the
         // walk.
         always_make_flag = 1;
       },
       "b_t",
       {"b_t"},
       "`b_t' must be remade: -B remakes every target (recipe at Makefile:6)"},
      {"a prerequisite taken as new by -W",
       [&](fake_fs &d) {
         d.file("w_t", T - 10);
         d.file("w_p", T - 20);
         rule("w_t", {"w_p"}, "cc", 7);
         // On the disk w_p is older than the target. Setting both times makes the record count as
         // new throughout, and the reason names -W instead of printing a time.
         rec("w_p")->last_mtime = rec("w_p")->mtime_before_update = mtime_new;
       },
       "w_t",
       {"w_t"},
       "`w_t' must be remade: prerequisite `w_p' is taken as new by -W (recipe at Makefile:7)"},
      {"a missing prerequisite taken as old by -o",
       [&](fake_fs &d) {
         d.file("old_t", T - 10);
         rule("old_t", {"old_p"}, "cc");
         struct file *p = rule("old_p", {}, "gen");
         // The file is missing and has a recipe, so the walk would normally make it. The old time
         // together with the finished, successful state keeps the walk from doing so.
         p->last_mtime = p->mtime_before_update = mtime_old;
         p->updated = 1;
         p->update_status = us_success;
         p->command_state = cs_finished;
       },
       "old_t",
       {},
       ""},
      {"a double-colon target without prerequisites",
       [&](fake_fs &d) {
         d.file("dc_t", T - 10);
         struct file *f = rule("dc_t", {}, "cc", 8);
         f->double_colon = f;
       },
       "dc_t",
       {"dc_t"},
       "`dc_t' must be remade: it is a double-colon target without prerequisites (recipe at "
       "Makefile:8)"},
      {"a source newer than the target behind a missing intermediate",
       [&](fake_fs &d) {
         d.file("ic_t", T - 10);
         d.file("ic_src", T - 5);
         rule("ic_t", {"ic_mid"}, "link", 1);
         // The time given in the second reason is that of ic_src, since the missing intermediate
         // has none to compare.
         rule("ic_mid", {"ic_src"}, "cc", 2)->intermediate = 1;
       },
       "ic_t",
       {"ic_mid", "ic_t"},
       "`ic_mid' must be remade: it does not exist (recipe at Makefile:2)\n"
       "`ic_t' must be remade: prerequisite `ic_src' of intermediate `ic_mid' (2030-03-17 "
       "17:46:35.000000000) is newer than it (2030-03-17 17:46:30.000000000) (recipe at "
       "Makefile:1)"},
      {"an old source behind a missing intermediate",
       [&](fake_fs &d) {
         d.file("io_t", T - 10);
         d.file("io_src", T - 20);
         rule("io_t", {"io_mid"}, "link");
         rule("io_mid", {"io_src"}, "cc")->intermediate = 1;
       },
       "io_t",
       {},
       ""},
      {"a prerequisite remade in this run",
       [&](fake_fs &d) {
         // By the times on the disk rr_p is older than rr_t. It is remade because of rr_src, and
         // that remaking, not a time, is the reason given for rr_t.
         d.file("rr_t", T - 10);
         d.file("rr_p", T - 20);
         d.file("rr_src", T - 5);
         rule("rr_t", {"rr_p"}, "link", 1);
         rule("rr_p", {"rr_src"}, "cc", 2);
       },
       "rr_t",
       {"rr_p", "rr_t"},
       "`rr_p' must be remade: prerequisite `rr_src' (2030-03-17 17:46:35.000000000) is newer than "
       "it (2030-03-17 17:46:20.000000000) (recipe at Makefile:2)\n"
       "`rr_t' must be remade: prerequisite `rr_p' was remade (recipe at Makefile:1)"},
  };
  for (const decision_case &c : cases) {
    // Each row gets a file system of its own, in use in place of disk_ until the end of the loop
    // body, so touched() lists the names of this row alone.
    fake_fs disk;
    disk.set_clock(NOW);
    c.setup(disk);
    // The silent switch keeps the touch lines off standard output; what was touched is read from
    // the file system instead.
    touch_flag = explain_flag = silent_flag = 1;
    walk_result r = walk({c.goal});
    touch_flag = explain_flag = silent_flag = always_make_flag = 0;
    std::string want;
    size_t start = 0;
    // Gives each line of the expected text its own program prefix. An empty text never enters the
    // loop and expects no output. On the last line nl is set to the size, so start ends beyond it
    // and the loop stops.
    for (std::string e = c.explain; start < e.size();) {
      size_t nl = e.find('\n', start);
      if (nl == std::string::npos) nl = e.size();
      want += msg(e.substr(start, nl - start));
      start = nl + 1;
    }
    EXPECT_EQ(disk.touched(), c.touched) << c.what;
    EXPECT_EQ(r.err, want) << c.what;
  }
  unsetenv("TZ");
  tzset();
}

TEST_F(RemakeFakeTest, NoExplanationWithoutTheSwitch) {
  disk_.file("q_t", NOW - 10);
  disk_.file("q_p", NOW - 5);
  rule("q_t", {"q_p"}, "cc");
  touch_flag = 1;
  // The prerequisite is 5 s newer, a case that would be explained under --explain. Here the target
  // is touched all the same and standard error stays empty.
  walk_result r = walk({"q_t"});
  EXPECT_EQ(r.out, "touch q_t\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
