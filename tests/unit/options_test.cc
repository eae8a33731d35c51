// Tests of the switch decoder and of the MAKEFLAGS/MFLAGS text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "file.h"
#include "output.h"
#include "switches.h"
#include "tables.h"
#include "variable.h"

namespace {

// Puts every switch this file touches back to its start-up value.
void reset_switches() {
  // A switch missing from these lists would carry its value into the next test or table case, so
  // one used by a new test has to be added here.
  for (int *flag : {&always_make_set,
                    &debug_flag,
                    &env_overrides,
                    &print_usage_flag,
                    &ignore_errors_flag,
                    &keep_going_flag,
                    &check_symlink_flag,
                    &just_print_flag,
                    &print_data_base_flag,
                    &question_flag,
                    &no_builtin_rules_flag,
                    &no_builtin_variables_flag,
                    &silent_flag,
                    &touch_flag,
                    &print_version_flag,
                    &print_directory_flag,
                    &inhibit_print_directory_flag,
                    &warn_undefined_variables_flag,
                    &explain_flag,
                    &posix_pedantic,
                    &db_level})
    *flag = 0;
  // Null means the switch was not given. The old lists are dropped without being freed.
  for (struct stringlist **sl : {&db_flags, &directories, &makefiles, &include_directories_switch,
                                 &jobserver_fds, &jobserver_auth, &old_files, &new_files,
                                 &verbosity_flags, &eval_strings, &output_sync_option})
    *sl = nullptr;
  // These values stand for "not given": a bare -j sets 0 job slots instead of 1, and a bare -l
  // leaves the load at -1.0.
  job_slots = 1;
  max_load_average = -1.0;
  // Both are cleared together, because goal_names walks from goals and stops at lastgoal.
  goals = lastgoal = nullptr;
  command_variables = nullptr;
  makefile_args.clear();
  // Otherwise value_of could report the text of an earlier case. Variables that tests assign under
  // other names, such as opt_v, stay defined.
  for (const char *name : {"MAKEFLAGS", "MFLAGS", "MAKECMDGOALS"})
    undefine_variable_global(name, strlen(name), o_automatic);
}

// Builds a list as the switch decoder would hold it: max is the capacity and idx the number of
// entries. Two values give max 7, idx 2 and a null at list[2]. The strings are not copied, so they
// must outlive the list; callers pass literals.
struct stringlist *list_of(std::vector<const char *> values) {
  auto *sl = new stringlist;
  sl->max = values.size() + 5;
  sl->idx = values.size();
  sl->list = new const char *[sl->max];
  for (size_t i = 0; i < values.size(); ++i) sl->list[i] = values[i];
  sl->list[sl->idx] = nullptr;
  return sl;
}

// A null list and an empty one both give an empty vector, so tests that care whether a switch was
// given compare the pointer itself.
std::vector<std::string> values_of(const struct stringlist *sl) {
  std::vector<std::string> out;
  if (sl != nullptr)
    for (unsigned int i = 0; i < sl->idx; ++i) out.push_back(sl->list[i]);
  return out;
}

// Returns the stored text without expanding it, so references such as $(MAKEOVERRIDES) can be
// compared literally. The marker tells an undefined variable from one defined as empty.
std::string value_of(const char *name) {
  struct variable *v = lookup_variable(name, strlen(name));
  return v == nullptr ? "<undefined>" : v->value;
}

// Decodes WORDS as a command line (no program name needed).
void decode_command_line(std::vector<const char *> words) {
  // WORDS is a copy, so it can be changed freely. The count passed on leaves out the closing null:
  // {"-j", "4"} becomes make, -j, 4 and null, with a count of 3.
  words.insert(words.begin(), "make");
  words.push_back(nullptr);
  decode_switches((int)words.size() - 1, words.data(), 0);
}

void decode_makeflags(const char *value) {
  // decode_env_switches is given just the name and reads the value from the variable, so the
  // definition has to come first.
  define_variable_in_set(STRING_SIZE_TUPLE("MAKEFLAGS"), value, o_env, 1, nullptr, nullptr);
  decode_env_switches(STRING_SIZE_TUPLE("MAKEFLAGS"));
}

// Names come from the file records of the goals, in command-line order; with no goals the result
// is empty.
std::vector<std::string> goal_names() {
  std::vector<std::string> names;
  for (struct dep *d = goals; d != nullptr; d = d->next) {
    names.push_back(d->file->name);
    if (d == lastgoal) break;
  }
  return names;
}

struct OptionsTest : ::testing::Test {
  void SetUp() override {
    // The tables must exist before reset_switches, which undefines variables.
    init_global_tables_once();
    reset_switches();
  }
  // Resetting afterwards too keeps these settings from reaching tests outside this fixture.
  void TearDown() override { reset_switches(); }
};

TEST_F(OptionsTest, QuoteForEnvEscapesBlanksBackslashesAndDollars) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"plain", "plain"}, {"a b", "a\\ b"}, {"tab\there", "tab\\\there"},  {"x\\y", "x\\\\y"},
      {"$(V)", "$$(V)"},  {"", ""},         {"a b\\c$d", "a\\ b\\\\c$$d"},
  };
  for (const auto &c : cases) {
    // quote_for_env returns the end of its output without terminating it, so the test writes the
    // null there. Each escaped character takes two places: the 7 characters of the last case
    // become 10.
    char buf[64];
    *quote_for_env(buf, c.in) = '\0';
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

// setup runs right after reset_switches, so a case states only what differs from the start-up
// values.
struct makeflags_case {
  const char *situation;           // what the case sets up
  std::function<void()> setup;     // sets the switches
  // With all at 0, -I and -j are left out and plain letters such as k stay. A nonzero makefile
  // drops -n, -q and -t.
  int all, makefile;               // define_makeflags arguments
  const char *mflags, *makeflags;  // expected values
};

TEST_F(OptionsTest, DefineMakeflagsResultingForms) {
  // Being static, these can be used by lambdas that capture nothing. The assignment needs no name
  // or value, since the expected text refers to a variable and does not spell the assignment out.
  static struct variable x_var;  // stands for one command-line assignment
  static struct command_variable one_assignment = {nullptr, &x_var};
  // Zero slots together with descriptors give a bare -j next to the jobserver switches, unlike
  // job_slots = 4 alone, which is passed on as -j 1.
  auto jobserver = [] {
    job_slots = 0;
    jobserver_fds = list_of({"3,4"});
  };
  // MAKEFLAGS has the switches of MFLAGS without their first dash: "-sk" becomes "sk". When a long
  // switch comes first, MFLAGS opens with a lone dash, so MAKEFLAGS begins with a blank and its
  // first word is not read as letters. Assignments and --eval text appear in MAKEFLAGS alone, as
  // references; "--" precedes the assignments only if switches stand before them.
  const makeflags_case cases[] = {
      {"-k -s", [] { keep_going_flag = silent_flag = 1; }, 1, 0, "-sk", "sk"},
      {"-j4 (jobserver)", jobserver, 1, 0, "- --jobserver-fds=3,4 --jobserver-auth=3,4 -j",
       " --jobserver-fds=3,4 --jobserver-auth=3,4 -j"},
      {"-s -j4 (jobserver)",
       [&] {
         // With a letter to open the text, the lone dash of the previous case is not needed.
         silent_flag = 1;
         jobserver();
       },
       1, 0, "-s --jobserver-fds=3,4 --jobserver-auth=3,4 -j",
       "s --jobserver-fds=3,4 --jobserver-auth=3,4 -j"},
      // The -O type must stay attached to its letter: a separate word would be a goal.
      {"-s -Oline -k",
       [] {
         // k cannot join the first word after Oline, where it would be read as part of the type,
         // so it starts a new one.
         silent_flag = keep_going_flag = 1;
         output_sync_option = list_of({"line"});
       },
       1, 0, "-sOline -k", "sOline -k"},
      {"-I inc X=1",
       [] {
         include_directories_switch = list_of({"inc"});
         command_variables = &one_assignment;
       },
       1, 0, "-I inc", "I inc -- $(MAKEOVERRIDES)"},
      {"X=1", [] { command_variables = &one_assignment; }, 1, 0, "", "$(MAKEOVERRIDES)"},
      {"X=1 under .POSIX",
       [] {
         command_variables = &one_assignment;
         // The assignments are then passed through a different variable reference.
         posix_pedantic = 1;
       },
       1, 0, "", "$(-*-command-variables-*-)"},
      {"nothing", [] {}, 1, 0, "", ""},
      // A value that ends in "-" is not mistaken for the dash opening a word.
      {"-I dir- X=1",
       [] {
         include_directories_switch = list_of({"dir-"});
         command_variables = &one_assignment;
       },
       1, 0, "-I dir-", "I dir- -- $(MAKEOVERRIDES)"},
      {"-I d- alone", [] { include_directories_switch = list_of({"d-"}); }, 1, 0, "-I d-", "I d-"},
      {"-I a -I b keeps their order",
       [] {
         include_directories_switch = list_of({"a", "b"});
       },
       1, 0, "-I a -I b", "I a -I b"},
      {"valued switches only with all",
       [] {
         include_directories_switch = list_of({"inc"});
         keep_going_flag = 1;
         job_slots = 4;
       },
       0, 0, "-k", "k"},
      {"-j4 without a jobserver passes -j 1", [] { job_slots = 4; }, 1, 0, "-j 1", "j 1"},
      {"-l 2.5 and bare -l", [] { max_load_average = 2.5; }, 1, 0, "-l 2.5", "l 2.5"},
      {"-n -q -t dropped while remaking makefiles",
       [] { just_print_flag = question_flag = touch_flag = keep_going_flag = 1; }, 1, 1, "-k", "k"},
      {"-n -q -t otherwise kept", [] { just_print_flag = question_flag = touch_flag = 1; }, 1, 0,
       "-tqn", "tqn"},
      {"-S is never passed", [] { keep_going_flag = 0; }, 1, 0, "", ""},
      {"two long switches",
       [] { inhibit_print_directory_flag = warn_undefined_variables_flag = 1; }, 1, 0,
       "- --warn-undefined-variables - --no-print-directory",
       " --warn-undefined-variables - --no-print-directory"},
      {"--explain with -k", [] { explain_flag = keep_going_flag = 1; }, 1, 0, "- --explain -k",
       " --explain -k"},
      {"--debug with a value escaped", [] { db_flags = list_of({"b j"}); }, 1, 0, "- --debug=b\\ j",
       " --debug=b\\ j"},
      {"-k --eval X=1",
       [] {
         keep_going_flag = 1;
         eval_strings = list_of({"x:=1"});
         command_variables = &one_assignment;
       },
       1, 0, "-k", "k $(-*-eval-flags-*-) -- $(MAKEOVERRIDES)"},
      {"--eval alone", [] { eval_strings = list_of({"x:=1"}); }, 0, 0, "", "$(-*-eval-flags-*-)"},
  };
  for (const makeflags_case &c : cases) {
    // Clears what the previous case set before this one is set up.
    reset_switches();
    c.setup();
    // The returned text is that of MAKEFLAGS, not MFLAGS; the tests that decode it again depend on
    // this.
    const char *returned = define_makeflags(c.all, c.makefile);
    EXPECT_EQ(value_of("MFLAGS"), c.mflags) << c.situation;
    EXPECT_EQ(value_of("MAKEFLAGS"), c.makeflags) << c.situation;
    EXPECT_STREQ(returned, c.makeflags) << c.situation;
  }
}

// The first directory holds a blank and a backslash, so it survives only if the quoting done when
// writing is undone exactly when reading.
TEST_F(OptionsTest, MakeflagsDecodeBackToTheSameSwitches) {
  include_directories_switch = list_of({"a b\\c", "plain"});
  keep_going_flag = silent_flag = 1;
  job_slots = 0;
  jobserver_fds = list_of({"5,6"});
  max_load_average = 1.5;
  // Copied into a string because reset_switches undefines MAKEFLAGS, after which the returned
  // pointer may no longer be usable.
  std::string makeflags = define_makeflags(1, 0);

  reset_switches();
  decode_makeflags(makeflags.c_str());
  EXPECT_EQ(values_of(include_directories_switch), (std::vector<std::string>{"a b\\c", "plain"}));
  EXPECT_EQ(keep_going_flag, 1);
  EXPECT_EQ(silent_flag, 1);
  // Zero comes from the bare -j in the text; the reset had put it at 1.
  EXPECT_EQ(job_slots, 0u);
  EXPECT_EQ(values_of(jobserver_fds), std::vector<std::string>{"5,6"});
  EXPECT_DOUBLE_EQ(max_load_average, 1.5);
}

// However often the switch is given, a single value remains. A bare -O means target, so it
// replaces an earlier -Oline.
TEST_F(OptionsTest, OutputSyncTypeTravelsAndTheLastOneCounts) {
  decode_command_line({"-O", "-Oline", "--output-sync=recurse", "-Otarget"});
  EXPECT_EQ(values_of(output_sync_option), std::vector<std::string>{"target"});
  std::string makeflags = define_makeflags(1, 0);
  reset_switches();
  decode_makeflags(makeflags.c_str());
  EXPECT_EQ(values_of(output_sync_option), std::vector<std::string>{"target"});

  reset_switches();
  decode_command_line({"-Oline", "-O"});
  EXPECT_EQ(values_of(output_sync_option), std::vector<std::string>{"target"});
}

TEST_F(OptionsTest, JobserverAuthAloneIsAccepted) {
  // The leading blank keeps the first word from being read as a group of letters. The value goes
  // into a list of its own and leaves jobserver_fds null.
  decode_makeflags(" --jobserver-auth=7,8 -j");
  EXPECT_EQ(values_of(jobserver_auth), std::vector<std::string>{"7,8"});
  EXPECT_EQ(jobserver_fds, nullptr);
  EXPECT_EQ(job_slots, 0u);
}

TEST_F(OptionsTest, MakeflagsDecoding) {
  // A first word without a dash is read as switch letters, here -k and -s.
  decode_makeflags("ks");
  EXPECT_EQ(keep_going_flag, 1);
  EXPECT_EQ(silent_flag, 1);

  // Goals never come from MAKEFLAGS, and neither do -C, -f, -o or -W.
  reset_switches();
  // The ignored switches take their values with them: dir, file, old and new do not turn into
  // goals either.
  decode_makeflags("-k some-goal -C dir -f file -o old -W new");
  EXPECT_EQ(keep_going_flag, 1);
  EXPECT_EQ(goals, nullptr);
  EXPECT_EQ(directories, nullptr);
  EXPECT_EQ(makefiles, nullptr);
  EXPECT_EQ(old_files, nullptr);
  EXPECT_EQ(new_files, nullptr);

  // Assignments after "--" are command-line variables; a backslash at the
  // very end stays.
  reset_switches();
  // After C++ unescaping, the first value holds a backslash and a blank, which decode to a blank,
  // and the second ends in a single backslash with nothing left to escape.
  decode_makeflags(" -- opt_mf_x=a\\ b opt_mf_y=end\\");
  EXPECT_EQ(value_of("opt_mf_x"), "a b");
  EXPECT_EQ(value_of("opt_mf_y"), "end\\");
  ASSERT_NE(command_variables, nullptr);
  // The list has the newest assignment at its head.
  EXPECT_STREQ(command_variables->variable->name, "opt_mf_y");
  // The origin is that of a command-line variable even though the text came through MAKEFLAGS.
  EXPECT_EQ(lookup_variable(STRING_SIZE_TUPLE("opt_mf_x"))->origin, o_command);

  // Unknown switches are skipped silently; what follows still counts.
  reset_switches();
  // Capturing has to begin before decoding, or a warning would go unnoticed.
  testing::internal::CaptureStderr();
  decode_makeflags("-Z --no-such-switch -i");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ignore_errors_flag, 1);
}

// The next word is taken only if it looks like a number for that switch; -l also accepts one that
// starts with a point, such as .5. In {"-j", "opt_all"} the switch therefore counts as bare,
// giving 0 slots, and opt_all becomes a goal.
TEST_F(OptionsTest, OptionalNumbersTakeOnlyTheRightNextWord) {
  struct {
    std::vector<const char *> words;
    unsigned int jobs;
    double load;
    std::vector<std::string> goals;
  } cases[] = {
      {{"-j"}, 0, -1.0, {}},
      {{"-j", "4"}, 4, -1.0, {}},
      {{"-j4"}, 4, -1.0, {}},
      {{"--jobs=3"}, 3, -1.0, {}},
      {{"--jobs", "2"}, 2, -1.0, {}},
      {{"-j", "opt_all"}, 0, -1.0, {"opt_all"}},
      {{"-l"}, 1, -1.0, {}},
      {{"-l", ".5"}, 1, 0.5, {}},
      {{"--max-load", "2", "opt_x"}, 1, 2.0, {"opt_x"}},
      {{"-l", "opt_y"}, 1, -1.0, {"opt_y"}},
  };
  for (const auto &c : cases) {
    reset_switches();
    decode_command_line(c.words);
    EXPECT_EQ(job_slots, c.jobs) << c.words[0];
    EXPECT_DOUBLE_EQ(max_load_average, c.load) << c.words[0];
    EXPECT_EQ(goal_names(), c.goals) << c.words[0];
  }
}

// A lone dash is neither a switch nor a goal. After "--" words are no longer read as switches, so
// -s is added to the goals and silent_flag stays 0.
TEST_F(OptionsTest, GoalsAssignmentsAndTheDoubleDash) {
  decode_command_line({"opt_g1", "-", "opt_v=1", "-k", "opt_v=1", "--", "-opt_g2", "-s"});
  EXPECT_EQ(goal_names(), (std::vector<std::string>{"opt_g1", "-opt_g2", "-s"}));
  EXPECT_EQ(value_of("MAKECMDGOALS"), "opt_g1 -opt_g2 -s");
  EXPECT_EQ(keep_going_flag, 1);
  EXPECT_EQ(silent_flag, 0);
  EXPECT_TRUE(lookup_file("opt_g1")->cmd_target);
  // The same assignment twice is one command-line variable.
  ASSERT_NE(command_variables, nullptr);
  EXPECT_STREQ(command_variables->variable->name, "opt_v");
  EXPECT_EQ(command_variables->next, nullptr);
}

// A long name takes its value after the first = or, like --new-file, from the next word, so
// --eval=a:=b keeps a:=b whole. The leading ./ of the include directory is removed, and --debug
// without a value counts as basic.
TEST_F(OptionsTest, LongNamesAndAliases) {
  decode_command_line({"--quiet", "--dry-run", "--assume-old=opt_o", "--new-file", "opt_w",
                       "--include-dir=./opt_inc", "--eval=a:=b", "--debug"});
  EXPECT_EQ(silent_flag, 1);
  EXPECT_EQ(just_print_flag, 1);
  EXPECT_EQ(values_of(old_files), std::vector<std::string>{"opt_o"});
  EXPECT_EQ(values_of(new_files), std::vector<std::string>{"opt_w"});
  EXPECT_EQ(values_of(include_directories_switch), std::vector<std::string>{"opt_inc"});
  EXPECT_EQ(values_of(eval_strings), std::vector<std::string>{"a:=b"});
  EXPECT_EQ(values_of(db_flags), std::vector<std::string>{"basic"});
}

// word counts from the program name at 0, and offset is where the file name starts inside that
// word. For --file=c this is word 4, offset 7, just past the =; for -sfe it is word 7, offset 3. A
// name in a word of its own has offset 0.
TEST_F(OptionsTest, MakefileArgumentsRememberWhereTheyStand) {
  decode_command_line({"-f", "a", "-fb", "--file=c", "--makefile", "d", "-sfe", "-k"});
  EXPECT_EQ(values_of(makefiles), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  std::vector<std::pair<int, unsigned int>> where;
  for (const makefile_arg &a : makefile_args) where.push_back({a.word, a.offset});
  EXPECT_EQ(where,
            (std::vector<std::pair<int, unsigned int>>{{2, 0}, {3, 2}, {4, 7}, {6, 0}, {7, 3}}));
}

// A level may be given by letter or by name, in either case, separated by commas or blanks, and
// empty entries are skipped. A specific level brings db_basic with it: "makefiles" gives db_basic
// | db_makefiles.
TEST_F(OptionsTest, DebugLetters) {
  struct {
    std::vector<const char *> values;
    int debug_flag;
    int level;
  } cases[] = {
      {{}, 1, db_all},
      {{"basic,jobs"}, 0, db_basic | db_jobs},
      {{"b", "j"}, 0, db_basic | db_jobs},
      {{"Verbose implicit"}, 0, db_basic | db_verbose | db_implicit},
      {{"makefiles"}, 0, db_basic | db_makefiles},
      {{"all"}, 0, db_all},
      {{"j,,b,"}, 0, db_basic | db_jobs},
  };
  for (const auto &c : cases) {
    reset_switches();
    debug_flag = c.debug_flag;
    // With no values db_flags stays null, so debug_flag alone decides the level.
    if (!c.values.empty()) db_flags = list_of(c.values);
    decode_debug_flags();
    EXPECT_EQ(db_level, c.level) << (c.values.empty() ? "-d" : c.values[0]);
  }
}

using OptionsDeathTest = OptionsTest;

// The message quotes the value from the unknown name to its end, so the valid j after it appears
// too. EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
TEST_F(OptionsDeathTest, UnknownDebugLevelIsFatal) {
  db_flags = list_of({"basic,xyz,j"});
  EXPECT_EXIT(decode_debug_flags(), testing::ExitedWithCode(2),
              "make: \\*\\*\\* unknown debug level specification `xyz,j'\\.  Stop\\.");
}

// In {"-j", "-k", "--jobs=x"} the first -j is valid as a bare switch and the error comes from
// --jobs=x; the message still uses the short name. The value given with = must not be empty, which
// is a different error from -f with no word after it.
TEST_F(OptionsDeathTest, BadSwitchesPrintTheUsageAndExitWithTwo) {
  struct {
    std::vector<const char *> words;
    const char *message;
  } cases[] = {
      {{"-j0"}, "the `-j' option requires a positive integral argument\n(.|\n)*Usage: "},
      {{"-j", "-k", "--jobs=x"}, "the `-j' option requires a positive integral argument"},
      {{"--eval="}, "the `--eval' option requires a non-empty string argument\n(.|\n)*Usage: "},
      {{"--debug="}, "the `--debug' option requires a non-empty string argument"},
      {{"-Z"}, "invalid option(.|\n)*Usage: make \\[options\\] \\[target\\] \\.\\.\\."},
      {{"-f"}, "requires an argument(.|\n)*Usage: "},
      {{"--file="},
       "the `-f' option requires a non-empty string argument\n"
       ".*empty string invalid as file name"},
  };
  for (const auto &c : cases)
    EXPECT_EXIT(decode_command_line(c.words), testing::ExitedWithCode(2), c.message) << c.words[0];
}

TEST_F(OptionsDeathTest, HelpExitsWithZero) {
  // The empty pattern matches whatever is written to standard error, so just the exit status is
  // checked.
  EXPECT_EXIT(decode_command_line({"-k", "--help"}), testing::ExitedWithCode(0), "");
}

}  // namespace
