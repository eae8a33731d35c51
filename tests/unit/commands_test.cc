// Tests of recipe splitting, the automatic variables, the empty-recipe shortcut,
// deleting half-made targets, fatal-signal handling and the recipe dump block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "file.h"
#include "job.h"
#include "scratch_dir.h"
#include "switches.h"
#include "tables.h"
#include "variable.h"

namespace {

// Zeroed memory leaves command_lines null, which marks the recipe as not yet split for
// chop_commands. The text is copied, so a literal may be passed.
struct commands *make_commands(const char *text) {
  auto *cmds = static_cast<struct commands *>(xcalloc(sizeof(struct commands)));
  cmds->commands = xstrdup(text);
  return cmds;
}

// The order-only property is stored as ignore_mtime. enter_file gives one record per name, so two
// deps with the same name share their file.
struct dep *make_dep(const char *name, bool order_only = false) {
  auto *d = static_cast<struct dep *>(xcalloc(sizeof(struct dep)));
  d->file = enter_file(strcache_add(name));
  d->ignore_mtime = order_only;
  return d;
}

// A file record with the given prerequisites (a trailing "|" in a name
// makes it order-only), its scope initialised.
struct file *make_target(const char *name, const std::vector<std::string> &prereqs) {
  struct file *f = enter_file(strcache_add(name));
  // tail is the address of the link to fill next, so the prerequisites keep the order given and
  // the first needs no special case.
  struct dep **tail = &f->deps;
  for (const std::string &p : prereqs) {
    // Names must not be empty, because back() needs a character. "cv_c|" becomes the file cv_c
    // with the order-only mark set.
    bool oo = p.back() == '|';
    *tail = make_dep(oo ? p.substr(0, p.size() - 1).c_str() : p.c_str(), oo);
    tail = &(*tail)->next;
  }
  // Needed before automatic() may be called, which follows f->variables without a check.
  initialize_file_variables(f, 0);
  return f;
}

// Looks only in the target's own set and returns the stored value unexpanded. "<undefined>" tells
// a variable that was not set from one set to the empty string.
std::string automatic(struct file *f, const char *name) {
  struct variable *v = lookup_variable_in_set(name, strlen(name), f->variables->set);
  return v == nullptr ? "<undefined>" : v->value;
}

class CommandsTest : public ::testing::Test {
 protected:
  // The tables live as long as the process, so records entered by one test are still there in the
  // next; that is why the tests use distinct file names.
  void SetUp() override { init_global_tables_once(); }
};

// The fixture for tests that create files: a fresh directory to work in.
class CommandsFilesTest : public CommandsTest {
 protected:
  scratch_dir dir_{"commands_test"};
};

// lines and flags must have the same length, since the test indexes both by line number.
struct chop_case {
  const char *text;                // the recipe text
  std::vector<std::string> lines;  // the lines expected
  std::vector<int> flags;          // their flag bits
};

TEST_F(CommandsTest, ChopSplitsAtUnescapedNewlinesAndReadsPrefixes) {
  const int R = line_recurse, S = line_silent, N = line_noerror;
  // An odd number of backslashes before a newline joins the lines and an even number splits them:
  // one joins, two split, three join. Backslashes and prefix characters stay in the text. A final
  // newline adds no line, but an empty line in the middle counts. Prefixes are read only at the
  // start, across blanks, while $(MAKE) or ${MAKE} anywhere sets the recurse flag and $(MAKEFLAGS)
  // does not.
  const chop_case cases[] = {
      {"a\nb", {"a", "b"}, {0, 0}},
      {"a\nb\n", {"a", "b"}, {0, 0}},
      {"a\n\nb", {"a", "", "b"}, {0, 0, 0}},
      {"a \\\nb\nc", {"a \\\nb", "c"}, {0, 0}},
      {"a \\\\\nb", {"a \\\\", "b"}, {0, 0}},
      {"a \\\\\\\nb", {"a \\\\\\\nb"}, {0}},
      {"@-+x", {"@-+x"}, {R | S | N}},
      {" -\t@x", {" -\t@x"}, {S | N}},
      {"cd sub && $(MAKE) all\n${MAKE}\n+true",
       {"cd sub && $(MAKE) all", "${MAKE}", "+true"},
       {R, R, R}},
      {"echo @-", {"echo @-"}, {0}},
      {"-echo $(MAKEFLAGS)", {"-echo $(MAKEFLAGS)"}, {N}},
  };
  for (const chop_case &c : cases) {
    struct commands *cmds = make_commands(c.text);
    chop_commands(cmds);
    // An assertion that ends the test, because the loop below uses this count to index the
    // expected vectors.
    ASSERT_EQ(cmds->ncommand_lines, c.lines.size()) << c.text;
    int any = 0;
    for (unsigned int i = 0; i < cmds->ncommand_lines; ++i) {
      EXPECT_EQ(cmds->command_lines[i], c.lines[i]) << c.text;
      EXPECT_EQ(cmds->lines_flags[i], c.flags[i]) << c.text << " line " << i;
      any |= c.flags[i] & line_recurse;
    }
    // Compared as truth values, because any holds the flag's bit and not 1.
    EXPECT_EQ(cmds->any_recurse != 0, any != 0) << c.text;
  }
}

TEST_F(CommandsTest, ChopKeepsAnAlreadySplitRecipeAndOneShellMakesOneLine) {
  struct commands *cmds = make_commands("a\nb\nc\n");
  // A process-wide switch, set only around this call so that other tests still split at newlines.
  one_shell = 1;
  chop_commands(cmds);
  one_shell = 0;
  ASSERT_EQ(cmds->ncommand_lines, 1u);
  EXPECT_STREQ(cmds->command_lines[0], "a\nb\nc");

  char **lines = cmds->command_lines;
  // one_shell is off again, so splitting afresh would give three lines. The unchanged pointer
  // shows that the recipe was left as it was.
  chop_commands(cmds);
  EXPECT_EQ(cmds->command_lines, lines);
  // A null recipe must be accepted; not crashing is the whole check.
  chop_commands(nullptr);
}

TEST_F(CommandsTest, PrerequisiteListsKeepDuplicatesOnlyInPlus) {
  struct file *f = make_target("cv_t1", {"cv_b", "cv_a", "cv_b", "cv_c|"});
  // Marks only the first cv_b entry as changed, so $? holds that name alone.
  f->deps->changed = 1;
  set_file_variables(f);
  EXPECT_EQ(automatic(f, "@"), "cv_t1");
  EXPECT_EQ(automatic(f, "%"), "");
  EXPECT_EQ(automatic(f, "+"), "cv_b cv_a cv_b");
  EXPECT_EQ(automatic(f, "^"), "cv_b cv_a");
  EXPECT_EQ(automatic(f, "|"), "cv_c");
  EXPECT_EQ(automatic(f, "<"), "cv_b");
  EXPECT_EQ(automatic(f, "?"), "cv_b");
}

TEST_F(CommandsTest, OrderOnlyAndNormalOccurrenceBecomeNormal) {
  struct file *f = make_target("cv_t2", {"cv_x|", "cv_y", "cv_x"});
  set_file_variables(f);
  // cv_x appears first as order-only and later as normal. The normal use wins but the first
  // position is kept, so $^ starts with cv_x and $| is empty.
  EXPECT_EQ(automatic(f, "^"), "cv_x cv_y");
  EXPECT_EQ(automatic(f, "|"), "");
  // Still cv_y: at this point the first entry counts as order-only for $<, although the call
  // clears its mark, as the check below shows.
  EXPECT_EQ(automatic(f, "<"), "cv_y");
  EXPECT_FALSE(f->deps->ignore_mtime);

  // No prerequisite is marked changed here, so only this flag can put names into $?.
  always_make_flag = 1;
  set_file_variables(f);
  always_make_flag = 0;
  EXPECT_EQ(automatic(f, "?"), "cv_x cv_y");
}

TEST_F(CommandsTest, LessIsEmptyWithoutNormalPrerequisiteAndTargetForDefaultRecipe) {
  struct file *f = make_target("cv_t3", {"cv_o|"});
  set_file_variables(f);
  EXPECT_EQ(automatic(f, "<"), "");
  EXPECT_EQ(automatic(f, "^"), "");

  struct file *saved = default_file;
  default_file = enter_file(strcache_add(".DEFAULT"));
  default_file->cmds = make_commands("echo default");
  struct file *g = make_target("cv_t4", {"cv_p"});
  // Sharing the very same recipe object makes this the default recipe, so $< is the target cv_t4
  // and not its prerequisite cv_p.
  g->cmds = default_file->cmds;
  set_file_variables(g);
  default_file = saved;
  EXPECT_EQ(automatic(g, "<"), "cv_t4");
}

TEST_F(CommandsTest, StemComesFromTheFirstSuffixStrictlyShorterThanTheName) {
  struct file *saved = suffix_file;
  suffix_file = enter_file(strcache_add("cv_.SUFFIXES"));
  suffix_file->deps = make_dep(".o");
  suffix_file->deps->next = make_dep(".c");
  const struct {
    const char *target, *stem;
  } cases[] = {{"cv_foo.o", "cv_foo"}, {"cv_foo.c", "cv_foo"}, {"cv_foo.h", ""}, {".c", ""}};
  for (const auto &c : cases) {
    struct file *f = make_target(c.target, {});
    set_file_variables(f);
    EXPECT_EQ(automatic(f, "*"), c.stem) << c.target;
    // The stem is also stored in the file record, not just in the variable.
    EXPECT_STREQ(f->stem, c.stem) << c.target;
  }
  suffix_file = saved;

  struct file *f = make_target("cv_pat.x", {});
  // A stem that is already set is used as it is, without a suffix search.
  f->stem = strcache_add("given");
  set_file_variables(f);
  EXPECT_EQ(automatic(f, "*"), "given");
}

TEST_F(CommandsTest, PrefixOnlyRecipeFinishesAtOnce) {
  struct file *f = make_target("cv_empty", {});
  // Both lines hold nothing but blanks and prefix characters, so there is nothing to run.
  f->cmds = make_commands(" @-\n\t-@ \n");
  unsigned int before = job_slots_used;
  execute_file_commands(f);
  EXPECT_EQ(f->command_state, cs_finished);
  EXPECT_EQ(f->update_status, 0);
  EXPECT_TRUE(f->updated);
  EXPECT_EQ(job_slots_used, before);
  // Undefined, not empty: the shortcut is taken before the automatic variables are set.
  EXPECT_EQ(automatic(f, "@"), "<undefined>");
}

// A job whose target (and an also-made file) the test controls.
struct child make_child(struct file *f) {
  // Zeroing clears the deleted mark, without which delete_child_targets would do nothing.
  struct child c = {};
  c.file = f;
  return c;
}

// A failed assertion here leaves only this helper; the calling test goes on.
void write_file(const char *name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
}

TEST_F(CommandsFilesTest, DeletesOnlyChangedRegularUnpreciousTargets) {
  struct file *changed = make_target("del_changed", {});
  struct file *also = make_target("del_also", {});
  struct file *same = make_target("del_same", {});
  struct file *precious = make_target("del_precious", {});
  struct file *phony = make_target("del_phony", {});
  for (const char *n : {"del_changed", "del_also", "del_same", "del_precious", "del_phony"})
    write_file(n);
  ASSERT_EQ(mkdir("del_dir", 0777), 0);
  struct file *dir = make_target("del_dir", {});

  // The recorded time says the file did not exist, while it is now on disk, so it counts as
  // changed by the job.
  changed->last_mtime = mtime_nonexistent;
  also->last_mtime = mtime_nonexistent;
  // The recorded time equals the one on disk, so this target is unchanged and must survive.
  same->last_mtime = name_mtime("del_same");
  precious->last_mtime = mtime_nonexistent;
  precious->precious = 1;
  phony->last_mtime = mtime_nonexistent;
  phony->phony = 1;
  dir->last_mtime = mtime_nonexistent;
  // make_dep finds the record entered above for del_also, so the time set on it applies. The loop
  // below reaches that file only through this link.
  changed->also_make = make_dep("del_also");

  testing::internal::CaptureStderr();
  for (struct file *f : {changed, same, precious, phony, dir}) {
    struct child c = make_child(f);
    delete_child_targets(&c);
    // The mark is set even when the target was kept.
    EXPECT_TRUE(c.deleted);
    delete_child_targets(&c);  // a second call does nothing
  }
  std::string err = testing::internal::GetCapturedStderr();

  // The exact text also proves that the kept targets and the second calls print nothing. An
  // also-made file is reported with the main target in brackets.
  EXPECT_EQ(err, std::string(program) + ": *** Deleting file `del_changed'\n" + program +
                     ": *** [del_changed] Deleting file `del_also'\n");
  EXPECT_NE(access("del_changed", F_OK), 0);
  EXPECT_NE(access("del_also", F_OK), 0);
  EXPECT_EQ(access("del_same", F_OK), 0);
  EXPECT_EQ(access("del_precious", F_OK), 0);
  EXPECT_EQ(access("del_phony", F_OK), 0);
  EXPECT_EQ(access("del_dir", F_OK), 0);
}

TEST_F(CommandsFilesTest, FatalSignalDeletesHalfMadeTargetsAndEndsBySignal) {
  struct file *f = make_target("sig_target", {});
  f->last_mtime = mtime_nonexistent;
  write_file("sig_target");
  struct child c = make_child(f);

  // The statement runs in a child process, so neither the change to children nor the death reaches
  // this test.
  EXPECT_EXIT(
      {
        children = &c;
        fatal_error_signal(SIGINT);
      },
      testing::KilledBySignal(SIGINT), "\\*\\*\\* Deleting file `sig_target'");
  EXPECT_EXIT(
      {
        children = nullptr;
        fatal_error_signal(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM), "");
  // Unlike the two signals above, SIGQUIT ends in a normal exit with status 1.
  EXPECT_EXIT(
      {
        children = nullptr;
        fatal_error_signal(SIGQUIT);
      },
      testing::ExitedWithCode(1), "");
}

TEST_F(CommandsTest, RecipeBlockOfTheDump) {
  // The second line has a tab of its own, which is printed after the prefix, giving two tabs. The
  // line continued after the backslash gets the prefix as well.
  struct commands *cmds = make_commands("echo a\n\techo b \\\nc\n");
  cmds->fileinfo.filenm = "Makefile";
  cmds->fileinfo.lineno = 7;
  testing::internal::CaptureStdout();
  print_commands(cmds);
  // Without a file name the recipe is reported as built-in.
  cmds->fileinfo.filenm = nullptr;
  cmd_prefix = '>';
  print_commands(cmds);
  // Put back because the prefix is shared by the whole process.
  cmd_prefix = '\t';
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "#  recipe to execute (from `Makefile', line 7):\n"
            "\techo a\n\t\techo b \\\n\tc\n"
            "#  recipe to execute (built-in):\n"
            ">echo a\n>\techo b \\\n>c\n");
}

}  // namespace
