// Tests of the expansion engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "file.h"
#include "job.h"
#include "read.h"
#include "switches.h"
#include "tables.h"
#include "variable.h"

namespace {

// Restores the shared state that expansion depends on, even when an assertion ends a test early.
// Variables are not removed, so most tests use a name prefix of their own.
struct ExpandTest : ::testing::Test {
  void SetUp() override {
    init_global_tables_once();
    saved_scope = current_variable_set_list;
  }
  void TearDown() override {
    current_variable_set_list = saved_scope;
    warn_undefined_variables_flag = 0;
    // Tests point this at a location on their stack, which is gone once the test returns.
    reading_file = nullptr;
  }
  struct variable_set_list *saved_scope;
};

// The value is stored as given. With recursive set to 0 it is also output as given, so "$(x)"
// stays "$(x)".
struct variable *define_global(const char *name, const char *value, int recursive = 1,
                               const struct floc *flocp = NILF) {
  return define_variable_global(name, strlen(name), value, o_file, recursive, flocp);
}

// Copies the result, because variable_expand returns a shared buffer that the next expansion
// overwrites.
std::string expand(const char *text) {
  return variable_expand(text);
}

// The record is not entered in the file table. It keeps the name pointer without copying it, so
// the caller's string must outlive it.
struct file *new_file(const char *name) {
  struct file *f = (struct file *)xcalloc(sizeof(struct file));
  f->name = f->hname = name;
  initialize_file_variables(f, 1);
  return f;
}

// Makes the file's scope current while the line is parsed, so that the definition lands there and
// not among the globals. The line is taken by value because the parser is given writable text.
struct variable *assign_for(struct file *f, std::string line) {
  struct variable_set_list *saved = current_variable_set_list;
  current_variable_set_list = f->variables;
  struct variable *v = try_variable_definition(NILF, line.data(), o_file, 1);
  current_variable_set_list = saved;
  return v;
}

TEST_F(ExpandTest, ReferenceForms) {
  define_global("x", "1");
  define_global("n", "x");
  define_global("nn", "n");
  define_global("a:b", "colon");
  define_global("info", "not a call");
  define_global("ex_rec", "<$(x)>");
  define_global("ex_simple", "$(x)", 0);
  define_global("ex_empty", "");
  define_global("ex_sp", "a b");
  // The name is literally "$(x)". "$($$(x))" reaches it, because $$ in a computed name gives a
  // single dollar.
  define_global("$(x)", "odd");
  // "$($($(nn)))" resolves from the inside: nn gives n, n gives x, and x gives 1. Without brackets
  // only one character is the name, so "$xy" is "1y". A colon without an equals sign belongs to
  // the name, a function name without arguments is a plain variable, and a lone dollar at the end
  // vanishes.
  const std::pair<const char *, const char *> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a$$b", "a$b"},
      {"$$(x)", "$(x)"},
      {"abc$", "abc"},
      {"$", ""},
      {"$x", "1"},
      {"$(x)", "1"},
      {"${x}", "1"},
      {"$xy", "1y"},
      {"[$(x)$(x)]", "[11]"},
      {"$($(n))", "1"},
      {"${$(n)}", "1"},
      {"$($($(nn)))", "1"},
      {"$(a:b)", "colon"},
      {"$(info)", "not a call"},
      {"$(ex_rec)", "<1>"},
      {"$(ex_simple)", "$(x)"},
      {"$(ex_empty)|$(nosuch)|", "||"},
      {"$(ex_sp)", "a b"},
      {"$($$(x))", "odd"},
      {"$(x}y)", ""},  // the name is 'x}y'
      {"${x)}", ""},
  };
  for (const auto &[text, result] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(expand(text), result);
  }
}

TEST_F(ExpandTest, UnbalancedComputedNameRunsToTheEnd) {
  define_global("ub_v", "V");
  // No closer matches the outer opener: the name is the unexpanded text up to
  // the first closer, and the scan ends there.
  EXPECT_EQ(expand("[$(ub_v $(ub_v)] tail"), "[");
}

TEST_F(ExpandTest, SubstitutionReferences) {
  // The two blanks are deliberate: results come out with single blanks.
  define_global("src", "a.c  b.c");
  define_global("sr_rec", "$(src)");
  define_global("sr_empty", "");
  define_global("sr_pct", "a%b c");
  // Without a percent sign the pattern is a suffix, so an empty one matches each word and "=y"
  // turns a.c into a.cy. With a percent sign it must match the whole word, and a replacement that
  // lacks one replaces the word entirely. An escaped percent sign is literal, so "%b" is taken as
  // the suffix of "a%b", giving "aX".
  const std::pair<const char *, const char *> cases[] = {
      {"$(src:.c=.o)", "a.o b.o"},
      {"$(src:%.c=%.o)", "a.o b.o"},
      {"${src:%.c=%.o}", "a.o b.o"},
      {"$(src:a%=z%)", "z.c b.c"},
      {"$(src:x=y)", "a.c b.c"},
      {"$(src:.c=)", "a b"},
      {"$(src:%=[%])", "[a.c] [b.c]"},
      {"$(src:%.c=o)", "o o"},
      {"$(sr_rec:.c=.h)", "a.h b.h"},
      {"$(sr_empty:a=b)", ""},
      {"$(nosuch:a=b)", ""},
      {"$(sr_pct:\\%b=X)", "aX c"},
      {"$(src:$(sr_no_such_var)=y)", "a.cy b.cy"},
  };
  for (const auto &[text, result] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(expand(text), result);
  }
}

TEST_F(ExpandTest, ExplicitLengthNeedNotBeTerminated) {
  define_global("el_x", "X");
  const char text[] = "$(el_x)tail";
  // Seven characters cover exactly "$(el_x)", so "tail" must not be read.
  EXPECT_STREQ(variable_expand_string(nullptr, text, 7), "X");
  EXPECT_STREQ(variable_expand_string(nullptr, text, 0), "");
}

TEST_F(ExpandTest, ExpansionAppendsAtThePosition) {
  define_global("ap_x", "X");
  char *start = variable_expand("abc");
  // Writes after the three characters of "abc" and returns the next free position. The buffer may
  // move when it grows, so later steps use the returned pointer and not start.
  char *o = variable_buffer_output(start + 3, "-", 1);
  char *second = variable_expand_string(o, "$(ap_x)", -1);
  // The result points at the newly added text, while variable_buffer still holds everything from
  // the beginning.
  EXPECT_STREQ(second, "X");
  EXPECT_STREQ(variable_buffer, "abc-X");
  // Both calls return the same address, so the second result overwrites the first.
  EXPECT_EQ(variable_expand("one"), variable_expand("two"));
}

TEST_F(ExpandTest, BufferGrowsAcrossLongValues) {
  std::string big(5000, 'b');
  define_global("bg_big", big.c_str(), 0);
  define_global("bg_rec", "$(bg_big)$(bg_big)");
  // The result is 15002 characters: 10000 from bg_rec, 5000 from bg_big and the two angle
  // brackets.
  std::string expected = "<" + big + big + ">" + big;
  EXPECT_EQ(expand("<$(bg_rec)>$(bg_big)"), expected);

  // Text in the buffer itself may be expanded again.
  char *first = variable_expand("$$(bg_big)");
  // The input lies in the very buffer the output goes to, so it must not be overwritten before it
  // has been read.
  EXPECT_EQ(std::string(variable_expand(first)), big);
}

TEST_F(ExpandTest, ArgumentsAreFreshStrings) {
  define_global("ar_x", "X");
  const char text[] = "$(ar_x)-$(ar_x)";
  // The end pointer is exclusive, and seven characters take in just the first reference. A null
  // end means up to the terminator, and an end equal to the start gives an empty string. The
  // caller frees each result.
  char *part = expand_argument(text, text + 7);
  EXPECT_STREQ(part, "X");
  free(part);
  char *whole = expand_argument(text, nullptr);
  EXPECT_STREQ(whole, "X-X");
  free(whole);
  char *none = expand_argument(text, text);
  EXPECT_STREQ(none, "");
  free(none);

  std::string longtext = std::string(1500, 'l') + "$(ar_x)zz";
  // The end lies two characters before the terminator, so "zz" is left out of a text too long to
  // be a trivial case.
  char *longpart = expand_argument(longtext.c_str(), longtext.c_str() + longtext.size() - 2);
  EXPECT_EQ(std::string(longpart), std::string(1500, 'l') + "X");
  free(longpart);

  char *before = variable_expand("kept");
  char *allocated = allocated_variable_expand("$(ar_x)");
  EXPECT_STREQ(allocated, "X");
  // The earlier result in the shared buffer must survive an allocated expansion.
  EXPECT_STREQ(before, "kept");
  free(allocated);
}

TEST_F(ExpandTest, UnterminatedReferenceIsFatal) {
  struct floc loc = {"Makefile", 5};
  reading_file = &loc;
  // This is a regular expression, hence the escaped asterisks.
  const std::string stop = "Makefile:5: \\*\\*\\* unterminated variable reference.  Stop.";
  EXPECT_EXIT(variable_expand("$(x"), ::testing::ExitedWithCode(2), stop);
  // A round bracket does not close a curly one, so this reference is unterminated too.
  EXPECT_EXIT(variable_expand("a ${x) b"), ::testing::ExitedWithCode(2), stop);
}

TEST_F(ExpandTest, SelfReferenceIsFatalAtTheDefinition) {
  struct floc def = {"Makefile", 4};
  define_global("SR_X", "$(SR_X) y", 1, &def);
  define_global("SR_A", "$(SR_B)", 1, &def);
  define_global("SR_B", "<$(SR_A)>");
  struct floc here = {"Makefile", 9};
  reading_file = &here;
  EXPECT_EXIT(variable_expand("$(SR_X)"), ::testing::ExitedWithCode(2),
              "Makefile:4: \\*\\*\\* Recursive variable `SR_X' references itself "
              "\\(eventually\\).  Stop.");
  // SR_A leads to SR_B and back. The loop is found on entering SR_A a second time, so that is the
  // name reported.
  EXPECT_EXIT(variable_expand("$(SR_A)"), ::testing::ExitedWithCode(2),
              "Recursive variable `SR_A' references itself");

  // Referring to a variable twice side by side is no self-reference.
  define_global("SR_C", "$(SR_D)$(SR_D)");
  // Defined after its user on purpose: a recursive value is looked up only when it is expanded.
  define_global("SR_D", "d");
  EXPECT_EQ(expand("$(SR_C)"), "dd");

  // Other tests export every variable; these must not be met there.
  for (const char *name : {"SR_X", "SR_A", "SR_B"}) undefine_variable_global(name, 4, o_file);
}

TEST_F(ExpandTest, UndefinedVariableWarnings) {
  warn_undefined_variables_flag = 1;
  struct floc loc = {"Makefile", 3};
  reading_file = &loc;
  // Defined but empty, so it must not cause a warning.
  define_global("uw_defined", "");
  ::testing::internal::CaptureStderr();
  std::string result = expand("[$(uw_nosuch)$(uw_defined)$(uw_miss:a=b)$Q]");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, "[]");
  // Warnings come in the order of the references. A substitution reference is reported by its bare
  // name, without ":a=b".
  EXPECT_EQ(err,
            "Makefile:3: warning: undefined variable `uw_nosuch'\n"
            "Makefile:3: warning: undefined variable `uw_miss'\n"
            "Makefile:3: warning: undefined variable `Q'\n");

  warn_undefined_variables_flag = 0;
  ::testing::internal::CaptureStderr();
  expand("$(uw_nosuch)");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ExpandTest, ForAFileUsesItsScopeAndRecipeLocation) {
  struct file *t = new_file("ff_t");
  struct commands cmds = {};
  // This location must appear in warnings while the file's recipe text is expanded.
  cmds.fileinfo = {"rules.mk", 21};
  t->cmds = &cmds;
  define_global("ff_v", "global");
  assign_for(t, "ff_v = target");
  EXPECT_STREQ(variable_expand_for_file("$(ff_v)", t), "target");
  // The file's scope applies only during the call above, so a plain expansion sees the global
  // value again.
  EXPECT_STREQ(variable_expand("$(ff_v)"), "global");

  warn_undefined_variables_flag = 1;
  ::testing::internal::CaptureStderr();
  variable_expand_for_file("$(ff_missing)", t);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "rules.mk:21: warning: undefined variable `ff_missing'\n");
  // Detached because cmds lives on this test's stack.
  t->cmds = nullptr;
  EXPECT_EQ(reading_file, nullptr);

  char *value = allocated_variable_expand_for_file("<$(ff_v)>", t);
  EXPECT_STREQ(value, "<target>");
  free(value);
  define_global("ff_r", "$(ff_v)");
  // ff_r itself is global, but the ff_v inside it is looked up from the file's scope, which gives
  // "target".
  char *r = recursively_expand_for_file(lookup_variable("ff_r", 4), t);
  EXPECT_STREQ(r, "target");
  free(r);
}

TEST_F(ExpandTest, AppendingVariablesJoinTheEnclosingValue) {
  struct file *t = new_file("aj_t");
  define_global("aj_x", "a");
  assign_for(t, "aj_x += b");
  // The appended value follows the global one, joined by a blank.
  EXPECT_STREQ(variable_expand_for_file("$(aj_x)", t), "a b");

  define_global("aj_y", "");
  assign_for(t, "aj_y += b");
  // An empty global value adds no leading blank.
  EXPECT_STREQ(variable_expand_for_file("[$(aj_y)]", t), "[b]");

  // No global value at all, and an appended empty value.
  assign_for(t, "aj_z +=");
  EXPECT_STREQ(variable_expand_for_file("[$(aj_z)]", t), "[]");

  // A prerequisite sees the target's appended value on top of the global one,
  // and expands it in its own scope.
  struct file *p = new_file("aj_p");
  // The parent must be set before the scope is initialised again, so that lookups from p go on to
  // the scope of t.
  p->parent = t;
  initialize_file_variables(p, 1);
  define_global("aj_w", "$(aj_where)");
  define_global("aj_where", "global");
  assign_for(t, "aj_w += $(aj_where)");
  assign_for(p, "aj_where = prereq");
  // The global part and the part appended by t are both "$(aj_where)". Each is expanded in the
  // scope of p, where the name means "prereq", hence the word twice.
  EXPECT_STREQ(variable_expand_for_file("$(aj_w)", p), "prereq prereq");
}

TEST_F(ExpandTest, RedefinitionDuringExpansionKeepsTheScannedText) {
  // An expansion that redefines or removes the variable being expanded (as
  // $(eval) may) must not pull the text from under the scan.
  struct variable *v = define_global("rd_v", "old value");
  // Set by hand to imitate a scan in progress.
  v->expanding = 1;
  char *scanned = v->value;
  define_global("rd_v", "new");
  EXPECT_STREQ(v->value, "new");
  // While the mark is set, a redefinition must leave the old text allocated.
  EXPECT_STREQ(scanned, "old value");
  undefine_variable_global("rd_v", 4, o_file);
  EXPECT_EQ(lookup_variable("rd_v", 4), nullptr);
  // Removal hides the name from lookups, but the record must stay readable for the expansion that
  // still uses it.
  EXPECT_STREQ(v->value, "new");
  v->expanding = 0;
}

}  // namespace
