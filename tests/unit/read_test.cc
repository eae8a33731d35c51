// Tests of the reader's scanning primitives and of evaluating makefile text.
#include "read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file.h"
#include "job.h"
#include "tables.h"
#include "variable.h"

namespace {

// One call of find_char_unquote. A stop character of 0 is unused, BLANK makes blanks stop the scan
// too, and IGNOREVARS skips over variable references.
struct UnquoteCase {
  const char *input;
  int stop1, stop2, blank, ignorevars;
  const char *result;  // the string afterwards
  // Counted in the string after its backslashes are removed, not in the input.
  int found;           // offset of the returned stop character, -1 for none
};

// Backslashes before a stop character are halved, and an odd one left over quotes it. Three before
// the first colon become one and quote it, so the stop is the second colon, at offset 4.
// Backslashes elsewhere stay. With IGNOREVARS, only the bracket that matches the opening one ends
// a reference: "$(a};b);c" stops at offset 7. An unclosed reference hides the rest of the text.
TEST(ReadScan, FindCharUnquote) {
  const UnquoteCase cases[] = {
      {"a\\:b:c", ':', 0, 0, 0, "a:b:c", 3},
      {"a\\\\:b", ':', 0, 0, 0, "a\\:b", 2},
      {"a\\\\\\:b:c", ':', 0, 0, 0, "a\\:b:c", 4},
      {"a\\:b\\:c:d", ':', 0, 0, 0, "a:b:c:d", 5},
      {"\\:a", ':', 0, 0, 0, ":a", -1},
      {"a\\;b", ';', 0, 0, 0, "a;b", -1},
      {"abc", ';', 0, 0, 0, "abc", -1},
      {"a\\b:c", ':', 0, 0, 0, "a\\b:c", 3},
      {"a#b;c", ';', '#', 0, 0, "a#b;c", 1},
      {"a\\ b c", 0, 0, 1, 0, "a b c", 3},
      {"a\tb", 0, 0, 1, 0, "a\tb", 1},
      {"$(a;b);c", ';', 0, 0, 1, "$(a;b);c", 6},
      {"${a;b};c", ';', 0, 0, 1, "${a;b};c", 6},
      {"$(a $(b;c));d", ';', 0, 0, 1, "$(a $(b;c));d", 11},
      {"$(a};b);c", ';', 0, 0, 1, "$(a};b);c", 7},
      {"$x;y", ';', 0, 0, 1, "$x;y", 2},
      {"$(a;b", ';', 0, 0, 1, "$(a;b", -1},
      {"ab$", ';', 0, 0, 1, "ab$", -1},
      {"$(a;b);c", ';', 0, 0, 0, "$(a;b);c", 3},
  };
  for (const UnquoteCase &c : cases) {
    // The scan edits its argument in place, so each case needs a writable copy.
    std::string s = c.input;
    char *p = find_char_unquote(s.data(), c.stop1, c.stop2, c.blank, c.ignorevars);
    EXPECT_STREQ(s.c_str(), c.result) << "input: " << c.input;
    EXPECT_EQ(p == nullptr ? -1 : p - s.data(), c.found) << "input: " << c.input;
  }
}

TEST(ReadScan, FindCharUnquoteLongQuotedLine) {
  // Many quoted stop characters in one string: every backslash goes, nothing else moves.
  std::string s, expected;
  for (int i = 0; i < 20000; ++i) {
    s += "w\\:";
    expected += "w:";
  }
  s += "end";
  expected += "end";
  // No colon is unquoted, so the scan must run to the end and still leave the whole string
  // rewritten.
  EXPECT_EQ(find_char_unquote(s.data(), ':', 0, 0, 0), nullptr);
  EXPECT_STREQ(s.c_str(), expected.c_str());
}

// A newline after an odd number of backslashes is joined, and the blanks on both sides shrink to
// one space. After an even number it stays: two backslashes become one and the line break is kept.
// Backslashes that don't lead up to a newline are not touched.
TEST(ReadScan, CollapseContinuations) {
  const char *const cases[][2] = {
      {"a \\\n\tb", "a b"},
      {"x = a \\\n     b", "x = a b"},
      {"a\\\n\\\nb", "a b"},
      {"a  \\\n  \\\n  b", "a b"},
      {"a\\\\\nb", "a\\\nb"},
      {"a\\\\\\\nb", "a\\ b"},
      {"a\nb", "a\nb"},
      {"a\\b\\\nc", "a\\b c"},
      {"no newline \\", "no newline \\"},
      {"trailing \\\n", "trailing "},
  };
  for (const auto &c : cases) {
    std::string s = c[0];
    collapse_continuations(s.data());
    EXPECT_STREQ(s.c_str(), c[1]) << "input: " << c[0];
  }
}

// The reader's tokenizer reports a type and a stretch of the input. The word keeps its raw text,
// backslashes included. Operators end a word, so "a+=b" yields "a", but a lone "+" does not, and a
// semicolon is a token only at the start. A "$" makes the word w_variable, except in "$$", which
// is a literal dollar.
TEST(ReadScan, GetNextMword) {
  struct Case {
    const char *input;
    enum make_word_type type;
    const char *word;
  };
  const Case cases[] = {
      {"foo$(x y):bar", w_variable, "foo$(x y)"},
      {"::=", w_dcolon, "::"},
      {"  :: a", w_dcolon, "::"},
      {":= a", w_varassign, ":="},
      {": a", w_colon, ":"},
      {"=x", w_varassign, "="},
      {"+= x", w_varassign, "+="},
      {"?=", w_varassign, "?="},
      {";x", w_semicolon, ";"},
      {"", w_eol, ""},
      {"   ", w_eol, ""},
      {"a+b", w_static, "a+b"},
      {"a+=b", w_static, "a"},
      {"a?=b", w_static, "a"},
      {"a=b", w_static, "a"},
      {"a;b c", w_static, "a;b"},
      {"a\tb", w_static, "a"},
      {"a\\:b c", w_static, "a\\:b"},
      {"a\\\\:b", w_static, "a\\\\"},
      {"a\\x:b", w_static, "a\\x"},
      {"$$a:b", w_static, "$$a"},
      {"$a:b", w_variable, "$a"},
      {"${x:y}z:w", w_variable, "${x:y}z"},
      {"$(a $(b c)) d", w_variable, "$(a $(b c))"},
      {"$(a", w_variable, "$(a"},
      {"x$", w_variable, "x$"},
  };
  for (const Case &c : cases) {
    std::string s = c.input;
    char *start;
    unsigned int len;
    EXPECT_EQ(get_next_mword(s.data(), nullptr, &start, &len), c.type) << "input: " << c.input;
    // START points into the string and nothing is terminated, so the word has to be cut out by
    // length. At the end of the line the length is 0.
    EXPECT_EQ(std::string(start, len), c.word) << "input: " << c.input;
  }
}

// An extra delimiter ends a word and is then returned as a word of its own.
TEST(ReadScan, GetNextMwordDelimiters) {
  std::string s = "ab,cd";
  char *start;
  unsigned int len;
  EXPECT_EQ(get_next_mword(s.data(), ",", &start, &len), w_static);
  EXPECT_EQ(std::string(start, len), "ab");
  // The arguments are worked out before the call changes START and LEN, so the same variables can
  // be reused to step forward.
  EXPECT_EQ(get_next_mword(start + len, ",", &start, &len), w_static);
  EXPECT_EQ(std::string(start, len), ",");
}

// Quoted percent signs before the first unquoted one lose their backslash: in "a\%b%c" the first
// becomes plain text and the one at offset 3 is returned.
TEST(ReadScan, FindPercentCached) {
  init_global_tables_once();
  struct Case {
    const char *input;
    const char *after;  // the string afterwards
    int found;          // offset of the "%" returned, -1 for none
  };
  const Case cases[] = {
      {"a\\%b%c", "a%b%c", 3}, {"%.o", "%.o", 0},    {"a%b", "a%b", 1},
      {"abc", "abc", -1},      {"a\\%b", "a%b", -1}, {"a\\\\%b", "a\\%b", 2},
  };
  for (const Case &c : cases) {
    const char *interned = strcache_add(c.input);
    const char *s = interned;
    // Passed by address because the function may switch S to another cached string. Cached strings
    // are shared, so the original must never be edited.
    const char *p = find_percent_cached(&s);
    EXPECT_STREQ(s, c.after) << "input: " << c.input;
    EXPECT_EQ(p == nullptr ? -1 : p - s, c.found) << "input: " << c.input;
    EXPECT_TRUE(strcache_iscached(s));
    EXPECT_STREQ(interned, c.input) << "the interned input must stay untouched";
    // Without a backslash to remove there is no reason for a new string, so the pointer must not
    // change.
    if (strcmp(c.input, c.after) == 0) {
      EXPECT_EQ(s, interned);
    }
  }
}

// Evaluated text fills variable and file tables that are shared by the process and not cleared
// between tests. Each test therefore needs variable and target names of its own.
struct ReadEval : ::testing::Test {
  void SetUp() override { init_global_tables_once(); }

  // The reader may modify its buffer, so it gets a copy. That copy is gone on return, which means
  // anything the tables keep must not point into it.
  static void eval_text(const std::string &text) {
    std::string copy = text;
    eval_buffer(copy.data());
  }

  static std::string value_of(const char *name) {
    struct variable *v = lookup_variable(name, strlen(name));
    return v == nullptr ? "<undefined>" : v->value;
  }

  // Lists the prerequisites in chain order. An unknown target gives an empty list, the same as a
  // target without prerequisites.
  static std::vector<std::string> prereqs(const char *target) {
    std::vector<std::string> names;
    struct file *f = lookup_file(target);
    for (struct dep *d = f ? f->deps : nullptr; d != nullptr; d = d->next)
      names.push_back(dep_name(d));
    return names;
  }
};

// Blanks after the comma are dropped, but those after "(" or before ")" count, so "( a,a)" is
// false. Nested parentheses are balanced before the comma is sought. ifdef tests for a value that
// is not empty and expands its argument first, so $(RT_NAME) asks about RT_YES.
TEST_F(ReadEval, ConditionsTakeTheRightBranch) {
  eval_text("RT_YES := yes\nRT_EMPTY :=\nRT_NAME := RT_YES\n");
  const struct {
    const char *condition;
    bool taken;
  } cases[] = {
      {"ifeq (a, a)", true},        {"ifeq ( a,a)", false},        {"ifeq (a,a )", false},
      {"ifeq \"a\" 'a'", true},     {"ifeq 'a'   \"b\"", false},   {"ifeq ($(RT_YES),yes)", true},
      {"ifeq (f(x),f(x))", true},   {"ifeq (,$(RT_EMPTY))", true}, {"ifneq (a,b)", true},
      {"ifneq \"a\" \"a\"", false}, {"ifdef RT_YES", true},        {"ifdef RT_EMPTY", false},
      {"ifndef RT_EMPTY", true},    {"ifdef RT_UNDEFINED", false}, {"ifdef $(RT_NAME)", true},
      {"ifndef RT_YES", false},
  };
  for (const auto &c : cases) {
    // Exactly one branch assigns RT_BRANCH, so a value left by the previous case cannot pass for a
    // result.
    eval_text(std::string(c.condition) + "\nRT_BRANCH := then\nelse\nRT_BRANCH := else\nendif\n");
    EXPECT_EQ(value_of("RT_BRANCH"), c.taken ? "then" : "else") << c.condition;
  }
}

// The third condition is true as well, so it shows that a taken branch closes the rest of the
// chain.
TEST_F(ReadEval, ElseChainReadsOnlyTheFirstTrueBranch) {
  eval_text(
      "ifeq (a,b)\nRT_CHAIN := first\n"
      "else ifeq (a,a)\nRT_CHAIN := second\n"
      "else ifeq (b,b)\nRT_CHAIN := third\n"
      "else\nRT_CHAIN := last\nendif\n");
  EXPECT_EQ(value_of("RT_CHAIN"), "second");
}

TEST_F(ReadEval, SkippedBranchesDoNotExpandTheirConditions) {
  // A condition nested in a skipped branch would define RT_SIDE if it were expanded.
  eval_text(
      "ifeq (a,b)\nifeq ($(eval RT_SIDE := 1),)\nendif\nendif\n"
      "ifeq (a,a)\nelse ifeq ($(eval RT_SIDE := 2),)\nendif\n");
  EXPECT_EQ(value_of("RT_SIDE"), "<undefined>");
}

TEST_F(ReadEval, DeepNestingGrowsTheStack) {
  std::string text;
  // Each level must be remembered until its own endif; the assignment is read only if all twelve
  // are open and true.
  for (int i = 0; i < 12; ++i) text += "ifeq (a,a)\n";
  text += "RT_DEEP := in\n";
  for (int i = 0; i < 12; ++i) text += "endif\n";
  eval_text(text);
  EXPECT_EQ(value_of("RT_DEEP"), "in");
}

// Nested define and endef lines are counted, so the inner endef does not end RT_OUTER. One that
// starts with a tab is body text and is not counted. The newline before the closing endef is not
// part of the value. With ":=" the body is expanded at once, so the undefined reference vanishes
// and "z" remains.
TEST_F(ReadEval, DefineBlocks) {
  eval_text(
      "define RT_OUTER\nx\ndefine RT_INNER\ny\nendef\n\tendef\n# kept\nendef\n"
      "define RT_SIMPLE :=\n$(RT_OUTER_NONE)z\nendef\n"
      "define RT_EMPTY_BODY\nendef\n");
  EXPECT_EQ(value_of("RT_OUTER"), "x\ndefine RT_INNER\ny\nendef\n\tendef\n# kept");
  struct variable *simple = lookup_variable(STRING_SIZE_TUPLE("RT_SIMPLE"));
  ASSERT_NE(simple, nullptr);
  EXPECT_FALSE(simple->recursive);
  EXPECT_STREQ(simple->value, "z");
  EXPECT_EQ(value_of("RT_EMPTY_BODY"), "");
  EXPECT_TRUE(lookup_variable(STRING_SIZE_TUPLE("RT_OUTER"))->recursive);
}

TEST_F(ReadEval, DefineInsideSkippedBranchHidesItsBody) {
  // The body holds conditional directives and a nested define; none of it may act.
  eval_text(
      "ifeq (a,b)\ndefine RT_HIDDEN\ndefine RT_NESTED\nendef\nendif\nelse\nendef\n"
      "RT_AFTER := wrong\nendif\nRT_AFTER ?= right\n");
  EXPECT_EQ(value_of("RT_HIDDEN"), "<undefined>");
  // If the "endif" or "else" in the hidden body acted, the assignment of "wrong" would be read,
  // and "?=" would then leave it in place.
  EXPECT_EQ(value_of("RT_AFTER"), "right");
}

TEST_F(ReadEval, ModifiersAndUndefine) {
  eval_text("export RT_EXP := 1\nprivate RT_PRIV = 2\nRT_GONE = 3\nundefine RT_GONE\n");
  EXPECT_EQ(lookup_variable(STRING_SIZE_TUPLE("RT_EXP"))->export_, v_export);
  EXPECT_TRUE(lookup_variable(STRING_SIZE_TUPLE("RT_PRIV"))->private_var);
  EXPECT_EQ(value_of("RT_GONE"), "<undefined>");
  // export with bare names creates variables that don't exist yet, so RT_NEW1 is empty rather than
  // undefined.
  eval_text("export RT_NEW1 RT_NEW2\nunexport RT_EXP\n");
  EXPECT_EQ(lookup_variable(STRING_SIZE_TUPLE("RT_NEW2"))->export_, v_export);
  EXPECT_EQ(value_of("RT_NEW1"), "");
  EXPECT_EQ(lookup_variable(STRING_SIZE_TUPLE("RT_EXP"))->export_, v_noexport);
}

// The rule with the recipe puts its prerequisites first, even when it is read later: rt_z comes
// before rt_y. Rules without one add theirs at the end in reading order.
TEST_F(ReadEval, PrerequisiteOrder) {
  eval_text("rt_x1: rt_y\nrt_x1: rt_z ; @true\n");
  EXPECT_EQ(prereqs("rt_x1"), (std::vector<std::string>{"rt_z", "rt_y"}));
  eval_text("rt_x2: rt_y ; @true\nrt_x2: rt_z\nrt_x2: rt_w | rt_o\n");
  EXPECT_EQ(prereqs("rt_x2"), (std::vector<std::string>{"rt_y", "rt_z", "rt_w", "rt_o"}));
  // The fourth prerequisite, rt_o, stands after "|", so its time stamp is ignored.
  EXPECT_TRUE(lookup_file("rt_x2")->deps->next->next->next->ignore_mtime);
}

TEST_F(ReadEval, ManyRulesForOneTargetKeepTheirOrder) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "rt_many: rt_p" + std::to_string(i) + "\n";
  eval_text(text);
  std::vector<std::string> names = prereqs("rt_many");
  // The size must be right before the middle and last names are looked at.
  ASSERT_EQ(names.size(), 5000u);
  EXPECT_EQ(names.front(), "rt_p0");
  EXPECT_EQ(names[2500], "rt_p2500");
  EXPECT_EQ(names.back(), "rt_p4999");
}

// Targets of one rule get separate chains, so adding to one leaves the other alone. The nodes
// still lead to the same file entry for rt_c.
TEST_F(ReadEval, TargetsGetTheirOwnPrerequisiteChains) {
  eval_text("rt_a rt_b: rt_c\n");
  ASSERT_EQ(prereqs("rt_a"), (std::vector<std::string>{"rt_c"}));
  ASSERT_EQ(prereqs("rt_b"), (std::vector<std::string>{"rt_c"}));
  EXPECT_NE(lookup_file("rt_a")->deps, lookup_file("rt_b")->deps);
  EXPECT_EQ(lookup_file("rt_a")->deps->file, lookup_file("rt_c"));
}

// The target pattern gives the stem: "rt_%.o" against rt_foo.o leaves "foo", which turns "rt_%.c"
// into rt_foo.c. A prerequisite without "%" is the same for each target.
TEST_F(ReadEval, StaticPatternStems) {
  eval_text("rt_foo.o rt_bar.o: rt_%.o: rt_%.c rt_common.h\n");
  EXPECT_STREQ(lookup_file("rt_foo.o")->stem, "foo");
  EXPECT_EQ(prereqs("rt_foo.o"), (std::vector<std::string>{"rt_foo.c", "rt_common.h"}));
  EXPECT_EQ(prereqs("rt_bar.o"), (std::vector<std::string>{"rt_bar.c", "rt_common.h"}));
}

// Each double-colon rule gets its own file entry with its own recipe. The lookup finds the first,
// PREV leads to the next rule in reading order, DOUBLE_COLON leads back to the first, and the
// first one's LAST marks the end of the chain.
TEST_F(ReadEval, DoubleColonRulesChain) {
  eval_text("rt_dc:: rt_d1 ; @echo 1\nrt_dc:: rt_d2 ; @echo 2\n");
  struct file *first = lookup_file("rt_dc");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->prev, nullptr);
  EXPECT_EQ(first->double_colon, first);
  EXPECT_EQ(first->prev->double_colon, first);
  EXPECT_EQ(first->last, first->prev);
  EXPECT_STREQ(first->cmds->commands, " @echo 1\n");
  EXPECT_STREQ(first->prev->cmds->commands, " @echo 2\n");
}

// Text after the semicolon keeps its leading blank. Recipe lines lose their opening tab, but a
// continued line keeps both its backslash-newline and the tab that follows. Blank lines and
// comments don't end the recipe and are left out of it.
TEST_F(ReadEval, RecipeLinesAndLocations) {
  eval_text("rt_r: ; first \\\n\tcontinued\n\tsecond\n\n# comment\n\tthird\n");
  struct file *f = lookup_file("rt_r");
  ASSERT_NE(f->cmds, nullptr);
  EXPECT_STREQ(f->cmds->commands, " first \\\n\tcontinued\nsecond\nthird\n");
}

TEST_F(ReadEval, TargetSpecificAssignments) {
  eval_text("rt_t1 rt_t2: RT_TV := 1\nrt_t1: RT_SEMI = a;b\n%.rt: RT_PV = p\n");
  for (const char *name : {"rt_t1", "rt_t2"}) {
    struct file *f = lookup_file(name);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->variables, nullptr);
    // Looked up in the target's own set only, so a global variable of the same name could not
    // satisfy the check.
    struct variable *v = lookup_variable_in_set(STRING_SIZE_TUPLE("RT_TV"), f->variables->set);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_STREQ(v->value, "1");
    EXPECT_TRUE(v->per_target);
  }
  struct variable *semi =
      lookup_variable_in_set(STRING_SIZE_TUPLE("RT_SEMI"), lookup_file("rt_t1")->variables->set);
  ASSERT_NE(semi, nullptr);
  // The semicolon is part of the value and does not start a recipe.
  EXPECT_STREQ(semi->value, "a;b");
  EXPECT_EQ(value_of("RT_TV"), "<undefined>");
  // An assignment after the colon must not be read as a list of prerequisites.
  EXPECT_EQ(lookup_file("rt_t1")->deps, nullptr);
}

// For the target, "?=" finds the global value and so assigns nothing. The lookup must not mark the
// global itself as belonging to a target or change its export state.
TEST_F(ReadEval, ConditionalTargetAssignmentLeavesGlobalAlone) {
  eval_text("export RT_GLOBAL := g\nrt_cond: RT_GLOBAL ?= t\n");
  struct variable *v = lookup_variable(STRING_SIZE_TUPLE("RT_GLOBAL"));
  EXPECT_STREQ(v->value, "g");
  EXPECT_FALSE(v->per_target);
  EXPECT_EQ(v->export_, v_export);
}

}  // namespace
