// Tests of the variable store, scopes, assignment and the child environment.
#include "variable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "file.h"
#include "job.h"
#include "switches.h"
#include "tables.h"

namespace {

// The global variable set lasts for the whole process and teardown does not empty it, so a name
// defined in one test is still there in the next. Tests therefore prefix their names (op_, ap_,
// cd_) or call forget(). Teardown puts back just the scope list and the two switches, even when an
// ASSERT ends a test early.
struct VariableTest : ::testing::Test {
  void SetUp() override {
    init_global_tables_once();
    saved_scope = current_variable_set_list;
  }
  void TearDown() override {
    current_variable_set_list = saved_scope;
    env_overrides = 0;
    export_all_variables = 0;
  }
  // Scope list at the start of the test. The pushing tests also compare against it, to prove that
  // the pops lead back to this very list.
  struct variable_set_list *saved_scope;
};

// Looks in the first set of the current chain and goes no further outward. That set is the global
// one as long as no scope is pushed and current_variable_set_list has not been switched to a
// file's list.
struct variable *global(const char *name) {
  return lookup_variable_in_set(name, strlen(name), current_variable_set_list->set);
}

// The defaults give a recursive variable without a source location. The text is stored as passed,
// so "$(te_y)" stays a reference until something expands it.
struct variable *define_global(const char *name, const char *value, enum variable_origin origin,
                               int recursive = 1, const struct floc *flocp = NILF) {
  return define_variable_global(name, strlen(name), value, origin, recursive, flocp);
}

// Unlike global(), this searches the whole chain from the current scope outward and so respects
// shadowing.
struct variable *visible(const char *name) {
  return lookup_variable(name, strlen(name));
}

// Removes a global variable whatever its origin, so a test starts from nothing.
void forget(const char *name) {
  // Undefining obeys origin precedence: a request made as o_file leaves a command-line variable
  // alone. o_automatic ranks high enough to remove any of the origins used here.
  undefine_variable_global(name, strlen(name), o_automatic);
}

// A file record with only what scopes need; records live until exit.
struct file *new_file(const char *name) {
  // Zeroed memory matters: parent, double_colon, variables and pat_variables start as null, and a
  // test sets just the links it is about.
  struct file *f = (struct file *)xcalloc(sizeof(struct file));
  // The pointer is stored without a copy, so the name has to outlive the record. The callers pass
  // string literals.
  f->name = f->hname = name;
  return f;
}

// Runs an assignment line as a makefile would (the line is modified in place).
struct variable *assign(std::string line, enum variable_origin origin = o_file, int target = 0) {
  // The by-value parameter supplies the writable buffer and is gone on return. Callers read the
  // returned record afterwards, so its name and value must not point into the line.
  return try_variable_definition(NILF, line.data(), origin, target);
}

// Defines a target-specific variable: the file's own list becomes the current scope for one
// assignment, then the earlier scope returns. It can be repeated for the same file, since setting
// up an existing scope keeps what it holds. Set f->parent before the first call if the scope is to
// chain to a parent.
struct variable *assign_for(struct file *f, std::string line) {
  struct variable_set_list *saved = current_variable_set_list;
  initialize_file_variables(f, 1);
  current_variable_set_list = f->variables;
  // The last argument marks the line as target-specific, which makes += record an append flag when
  // the target has no value of its own yet.
  struct variable *v = assign(line, o_file, 1);
  current_variable_set_list = saved;
  return v;
}

// Returns the stored, unexpanded text as seen from the file's scope. The file must already have a
// scope, through assign_for, initialize_file_variables or a merge. The marker "<undefined>" keeps
// a missing variable apart from an empty one, and the std::string copy stays valid after the
// variable is gone.
std::string value_in(struct file *f, const char *name) {
  struct variable_set_list *saved = current_variable_set_list;
  current_variable_set_list = f->variables;
  struct variable *v = lookup_variable(name, strlen(name));
  current_variable_set_list = saved;
  return v ? v->value : "<undefined>";
}

// Parsing of assignment text: which lines are assignments, and their parts.

struct ParseCase {
  const char *line;
  enum variable_flavor flavor;  // f_bogus: not an assignment
  const char *name;             // expanded name
  // Text after the operator, not expanded even for :=, because these functions only split the
  // line.
  const char *value;
};

// Covers both halves of reading an assignment: parse_variable_definition recognizes the operator,
// and assign_variable_definition fills in a record with the name expanded.
TEST_F(VariableTest, ParseOperatorTable) {
  // Names are expanded, so the references in the table need values. With pa_x as "PX",
  // "$(pa_x:X=Y)x" turns PX into PY and then adds the x, giving "PYx". The colon and equals sign
  // inside the parentheses are not taken for the operator.
  define_global("pa_x", "PX", o_file);
  define_global("pa b", "PAB", o_file);
  // Blanks before the name and around the operator are dropped, while trailing ones belong to the
  // value: "X = a  " gives "a  ". The first operator outside a reference decides, so "X = a = b"
  // has the value "a = b", and "a!=b" is a plain = with the name "a!". A second word before the
  // operator, a # ahead of it or an unclosed reference makes the line no assignment.
  const ParseCase cases[] = {
      {"CC = gcc", f_recursive, "CC", "gcc"},    {"CC  :=  gcc", f_simple, "CC", "gcc"},
      {"X = a  ", f_recursive, "X", "a  "},      {" \tX+=1", f_append, "X", "1"},
      {"X ?= 1", f_conditional, "X", "1"},       {"a!=b", f_recursive, "a!", "b"},
      {"$(pa_x) = y", f_recursive, "PX", "y"},   {"$(pa b)=c", f_recursive, "PAB", "c"},
      {"${pa_x}:=$(z)", f_simple, "PX", "$(z)"}, {"$(pa_x:X=Y)x = 1", f_recursive, "PYx", "1"},
      {"X = a = b", f_recursive, "X", "a = b"},  {"a b = c", f_bogus, nullptr, nullptr},
      {"a + = b", f_bogus, nullptr, nullptr},    {"a: b", f_bogus, nullptr, nullptr},
      {"x::=y", f_bogus, nullptr, nullptr},      {"a:b=c", f_bogus, nullptr, nullptr},
      {"# c = d", f_bogus, nullptr, nullptr},    {"a #= b", f_bogus, nullptr, nullptr},
      {"abc", f_bogus, nullptr, nullptr},        {"abc  ", f_bogus, nullptr, nullptr},
      {"$", f_bogus, nullptr, nullptr},          {"$(a = b", f_bogus, nullptr, nullptr},
      {"", f_bogus, nullptr, nullptr},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.line);
    enum variable_flavor flavor = f_bogus;
    char *p = parse_variable_definition(c.line, &flavor);
    // A rejected line has no name or value to compare, so the case ends here.
    if (c.flavor == f_bogus) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(flavor, c.flavor);

    // The assignment may write into its line, so it gets a copy and the table's literal stays
    // untouched. The copy must live until the value has been compared.
    std::string line = c.line;
    struct variable v = {};
    ASSERT_EQ(assign_variable_definition(&v, line.data()), &v);
    EXPECT_STREQ(v.name, c.name);
    EXPECT_STREQ(v.value, c.value);
    EXPECT_EQ(v.flavor, c.flavor);
    // The expanded name is a heap string that belongs to the caller; the value is not freed here.
    free(v.name);
  }
}

// The name is a reference to a variable that is not defined, so it expands to nothing. The line
// parses as an assignment, and the error arises after expansion.
TEST_F(VariableTest, EmptyNameIsFatal) {
  std::string line = "$(as_empty) = x";
  struct floc loc = {"Makefile", 7};
  // The call ends the process, so it runs in a child of the test. The expected text is a regular
  // expression, hence the escaped asterisks, and its "Makefile:7" comes from loc.
  EXPECT_EXIT(try_variable_definition(&loc, line.data(), o_file, 0), ::testing::ExitedWithCode(2),
              "Makefile:7: \\*\\*\\* empty variable name.  Stop.");
}

// The meaning of the operators.

TEST_F(VariableTest, SimpleAndRecursiveAssignment) {
  define_global("op_y", "1", o_file);
  struct variable *s = assign("op_s := $(op_y)");
  struct variable *r = assign("op_r = $(op_y)");
  // Changing op_y after both assignments separates the flavors: := took "1" when it was read,
  // while = kept the reference and yields "2" when expanded.
  define_global("op_y", "2", o_file);
  EXPECT_STREQ(s->value, "1");
  EXPECT_FALSE(s->recursive);
  EXPECT_STREQ(r->value, "$(op_y)");
  EXPECT_TRUE(r->recursive);
  EXPECT_STREQ(variable_expand("$(op_s) $(op_r)"), "1 2");
}

TEST_F(VariableTest, AppendKeepsFlavor) {
  define_global("ap_y", "Y1", o_file);

  // With nothing to append to, += acts like = and creates a recursive variable, with no joining
  // blank in front.
  struct variable *v = assign("ap_new += b");
  EXPECT_STREQ(v->value, "b");
  EXPECT_TRUE(v->recursive);

  assign("ap_s := a");
  // A simple variable has its addition expanded at once: "a", a blank and "Y1" give "a Y1". The
  // recursive one below stores the reference itself.
  v = assign("ap_s += $(ap_y)");
  EXPECT_STREQ(v->value, "a Y1");
  EXPECT_FALSE(v->recursive);

  assign("ap_r = a");
  v = assign("ap_r += $(ap_y)");
  EXPECT_STREQ(v->value, "a $(ap_y)");
  EXPECT_TRUE(v->recursive);

  // The joining blank is added even after an empty value, so the result is " a" and not "a".
  assign("ap_e :=");
  EXPECT_STREQ(assign("ap_e += a")->value, " a");
}

// ?= asks whether the variable is defined, not whether it has text, so an empty value and one from
// the environment both block it.
TEST_F(VariableTest, ConditionalDefinesOnlyWhenInvisible) {
  assign("cd_empty :=");
  define_global("cd_env", "E", o_env);
  EXPECT_STREQ(assign("cd_empty ?= 1")->value, "");
  EXPECT_STREQ(assign("cd_env ?= 1")->value, "E");

  struct variable *v = assign("cd_new ?= $(x)");
  EXPECT_STREQ(v->value, "$(x)");
  // A ?= that does define behaves like =, storing the reference unexpanded, and marks the record
  // as conditional.
  EXPECT_TRUE(v->recursive);
  EXPECT_TRUE(v->conditional);
}

TEST_F(VariableTest, LowerOriginDoesNotReplace) {
  assign("lo_x=1", o_command);
  // A makefile += on a command-line variable changes nothing. The existing record comes back, so
  // the caller still gets a valid pointer.
  struct variable *v = assign("lo_x += 2");
  EXPECT_STREQ(v->value, "1");
  EXPECT_EQ(v->origin, o_command);
  v = assign("lo_x = 3", o_override);
  EXPECT_STREQ(v->value, "3");
}

TEST_F(VariableTest, TargetAppendIsJoinedAtExpansion) {
  struct file *t = new_file("ta_t");
  define_global("ta_x", "a", o_file);
  // The target's record holds just "b" plus the append flag, and the global value stays "a".
  // Expansion for the file joins the two, outer value first, into "a b".
  struct variable *v = assign_for(t, "ta_x += b");
  EXPECT_STREQ(v->value, "b");
  EXPECT_TRUE(v->append);
  EXPECT_TRUE(v->recursive);
  EXPECT_STREQ(global("ta_x")->value, "a");
  EXPECT_STREQ(variable_expand_for_file("$(ta_x)", t), "a b");

  // A second target-specific += keeps appending to the enclosing value.
  assign_for(t, "ta_x += c");
  EXPECT_STREQ(variable_expand_for_file("$(ta_x)", t), "a b c");

  // An ordinary target-specific value hides the global one.
  struct file *u = new_file("ta_u");
  assign_for(u, "ta_x = own");
  assign_for(u, "ta_x += more");
  // After "own" the target has a full value, so += extends it in place without the flag. The
  // lookup is limited to the file's own set, since a chain lookup could also reach the global
  // ta_x.
  EXPECT_FALSE(lookup_variable_in_set("ta_x", 4, u->variables->set)->append);
  EXPECT_STREQ(variable_expand_for_file("$(ta_x)", u), "own more");
}

TEST_F(VariableTest, RecipePrefix) {
  struct variable *v = define_global(".RECIPEPREFIX", "", o_default, 0);
  // The special flag ties the variable to its side effect: an assignment also sets cmd_prefix to
  // the first byte of the value, or to a tab if the value is empty.
  v->special = 1;
  assign(".RECIPEPREFIX = >");
  EXPECT_EQ(cmd_prefix, '>');
  assign(".RECIPEPREFIX =");
  EXPECT_EQ(cmd_prefix, '\t');
  assign(".RECIPEPREFIX := +");
  EXPECT_EQ(cmd_prefix, '+');
  // Resetting the prefix by hand makes the side effect of ?= visible. The value stays "+", so the
  // prefix has to come back as '+' and not as '!'.
  cmd_prefix = '\t';
  assign(".RECIPEPREFIX ?= !");  // already defined: only the side effect runs
  EXPECT_EQ(cmd_prefix, '+');
  // cmd_prefix is process-wide and the fixture does not restore it, so the test ends by bringing
  // the tab back.
  assign(".RECIPEPREFIX =");
  EXPECT_EQ(cmd_prefix, '\t');
}

// The store: origin precedence and the -e switch.

TEST_F(VariableTest, OriginPrecedence) {
  struct floc loc = {"Makefile", 3};
  struct variable *v = define_global("pr_x", "file", o_file, 1, &loc);
  // Set here to show that a later redefinition keeps the export setting.
  v->export_ = v_export;
  // A weaker origin leaves the value and the source location alone and returns the same record.
  EXPECT_EQ(define_global("pr_x", "env", o_env), v);
  EXPECT_STREQ(v->value, "file");
  EXPECT_STREQ(v->fileinfo.filenm, "Makefile");

  // A stronger origin rewrites the record in place: value, origin and flavor change, and the
  // location is cleared because none is passed. Pointers to the record stay valid, as v does
  // throughout this test.
  EXPECT_EQ(define_global("pr_x", "cmd", o_command, 0), v);
  EXPECT_STREQ(v->value, "cmd");
  EXPECT_EQ(v->origin, o_command);
  EXPECT_FALSE(v->recursive);
  EXPECT_EQ(v->fileinfo.filenm, nullptr);
  EXPECT_EQ(v->export_, v_export);
  EXPECT_TRUE(v->exportable);

  define_global("pr_x", "file again", o_file);
  EXPECT_STREQ(v->value, "cmd");

  // A value may be redefined from its own text.
  define_global("pr_x", v->value + 1, o_command);
  // The new text lies inside the string being replaced, so it has to be copied before the old one
  // is released. Skipping one byte of "cmd" leaves "md".
  EXPECT_STREQ(v->value, "md");
}

TEST_F(VariableTest, EnvironmentOverridesUnderE) {
  // Must be set before the definition: o_env is then stored as o_env_override, which beats a
  // makefile value but still loses to the command line.
  env_overrides = 1;
  struct variable *v = define_global("eo_x", "env", o_env);
  EXPECT_EQ(v->origin, o_env_override);
  define_global("eo_x", "file", o_file);
  EXPECT_STREQ(v->value, "env");
  define_global("eo_x", "cmd", o_command);
  EXPECT_STREQ(v->value, "cmd");

  // An import made before -e was known is promoted when met again.
  env_overrides = 0;
  struct variable *w = define_global("eo_y", "env", o_env);
  env_overrides = 1;
  // The makefile definition is what triggers the promotion. The existing o_env record becomes
  // o_env_override before the origins are compared, so "file" loses.
  define_global("eo_y", "file", o_file);
  EXPECT_EQ(w->origin, o_env_override);
  EXPECT_STREQ(w->value, "env");
}

TEST_F(VariableTest, UndefineFollowsPrecedence) {
  define_global("un_x", "cmd", o_command);
  // o_file ranks below o_command, so this request is ignored; o_override ranks above it and
  // removes the variable.
  undefine_variable_global("un_x", 4, o_file);
  ASSERT_NE(global("un_x"), nullptr);
  undefine_variable_global("un_x", 4, o_override);
  EXPECT_EQ(global("un_x"), nullptr);
}

// A name is exportable if it consists of letters, digits and underscores and does not start with a
// digit. The values are empty because the name alone decides.
TEST_F(VariableTest, ExportableNames) {
  const std::pair<const char *, bool> cases[] = {
      {"EN_CC", true}, {"_en9", true},  {"en_a_b", true}, {"9en", false},
      {"en.b", false}, {"en-b", false}, {"en y", false},  {"en@", false},
  };
  for (const auto &[name, exportable] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(define_global(name, "", o_file)->exportable, exportable);
  }
}

TEST_F(VariableTest, LookupReadsOnlyTheGivenLength) {
  define_global("ln_ab", "AB", o_file);
  const char text[] = "ln_abcdef";
  // The buffer goes on after the name: length 5 selects "ln_ab", while length 4 selects "ln_a",
  // which is not defined. The length, not a terminator, ends the name.
  struct variable *v = lookup_variable(text, 5);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->value, "AB");
  EXPECT_EQ(lookup_variable(text, 4), nullptr);
}

// Scopes.

TEST_F(VariableTest, PrivateVisibility) {
  define_global("pv_g", "G", o_file)->private_var = 1;
  struct file *target = new_file("pv_target");
  struct file *prereq = new_file("pv_prereq");
  // The parent has to be set before the scope is initialized, since that is when the
  // prerequisite's chain is linked to its target's.
  prereq->parent = target;
  assign_for(target, "pv_t = T")->private_var = 1;
  // The prerequisite has no assignments of its own, so without this call it would have no scope
  // for value_in to search.
  initialize_file_variables(prereq, 1);

  EXPECT_NE(visible("pv_g"), nullptr);  // from the global scope itself
  EXPECT_EQ(value_in(target, "pv_g"), "<undefined>");
  EXPECT_EQ(value_in(target, "pv_t"), "T");
  EXPECT_EQ(value_in(prereq, "pv_t"), "<undefined>");

  // Later entries of a double-colon target see the first entry's private values.
  struct file *first = new_file("pv_dc");
  struct file *second = new_file("pv_dc");
  // Both entries point to the first one, itself included. The second entry's scope then leads to
  // the first's as part of the same target, not as a child that private values are hidden from.
  first->double_colon = second->double_colon = first;
  assign_for(first, "pv_d = D")->private_var = 1;
  initialize_file_variables(second, 1);
  EXPECT_EQ(value_in(second, "pv_d"), "D");
}

// Builds the record that a pattern definition carries. Name and value are heap copies which pass
// to the pattern variable along with the struct, so the caller must not free them.
struct variable pattern_variable(const char *name, const char *value, enum variable_flavor flavor) {
  struct variable v = {};
  v.name = xstrdup(name);
  v.value = xstrdup(value);
  v.flavor = flavor;
  v.origin = o_file;
  v.per_target = 1;
  v.export_ = v_default;
  return v;
}

TEST_F(VariableTest, PatternVariablesByLengthThenDefinition) {
  const char *const patterns[] = {"foo%.pvo", "%.pvo", "f%.pvo", "%o", "%.pvo"};
  std::vector<struct pattern_var *> made;
  for (const char *pat : patterns) {
    // The second argument must point at the % inside the same string that is passed as the
    // pattern.
    made.push_back(create_pattern_var(pat, strchr(pat, '%')));
    made.back()->variable = pattern_variable("po_order", pat, f_recursive);
  }

  std::vector<struct pattern_var *> order;
  // The lookup is an iterator: null starts at the front of the list, and a previous match
  // continues after it.
  for (struct pattern_var *p = lookup_pattern_var(nullptr, "foo1.pvo"); p;
       p = lookup_pattern_var(p, "foo1.pvo"))
    order.push_back(p);
  // The pattern lengths in definition order are 8, 5, 6, 2 and 5. Sorting by length puts "%o"
  // first, then the two "%.pvo" in the order they were made, then "f%.pvo" and "foo%.pvo".
  const std::vector<struct pattern_var *> expected = {made[3], made[1], made[4], made[2], made[0]};
  EXPECT_EQ(order, expected);

  // The "%" stands for at least one byte.
  EXPECT_EQ(lookup_pattern_var(made[3], "foo.pvo"), made[1]);
  // "f%.pvo" matches foo.pvo with the stem "oo", but "foo%.pvo" would need an empty stem, so the
  // search ends.
  EXPECT_EQ(lookup_pattern_var(made[2], "foo.pvo"), nullptr);
  // "%o" matches with the stem ".pv"; the two "%.pvo" patterns would have nothing left for the %.
  EXPECT_EQ(lookup_pattern_var(nullptr, ".pvo"), made[3]);
  EXPECT_EQ(lookup_pattern_var(made[3], ".pvo"), nullptr);
}

TEST_F(VariableTest, PatternVariablesApplyShorterFirst) {
  struct pattern_var *general = create_pattern_var("%.pva", strchr("%.pva", '%'));
  general->variable = pattern_variable("pa_v", "a", f_recursive);
  // All three patterns match foo1.pva. The shorter "%.pva" is applied first and gives pa_v the
  // value "a", to which this += adds "b". In the opposite order the plain assignment would discard
  // the "b".
  struct pattern_var *specific = create_pattern_var("foo%.pva", strchr("foo%.pva", '%'));
  specific->variable = pattern_variable("pa_v", "b", f_append);
  struct pattern_var *simple = create_pattern_var("%1.pva", strchr("%1.pva", '%'));
  simple->variable = pattern_variable("pa_s", "$$kept", f_simple);
  simple->variable.private_var = 1;

  struct file *f = new_file("foo1.pva");
  // Passing 0 asks for the pattern search as well; the tests that do not need it pass 1.
  initialize_file_variables(f, 0);
  EXPECT_TRUE(f->pat_searched);
  ASSERT_NE(f->pat_variables, nullptr);
  EXPECT_EQ(value_in(f, "pa_v"), "a b");
  // A simple pattern value was expanded when its line was read. Expanding it again here would turn
  // "$$" into a single "$".
  EXPECT_EQ(value_in(f, "pa_s"), "$$kept");  // already expanded when read
  struct variable *s = lookup_variable_in_set("pa_s", 4, f->pat_variables->set);
  EXPECT_TRUE(s->private_var);
  EXPECT_TRUE(s->per_target);
  EXPECT_FALSE(s->recursive);

  // Setting the scope up again splices the same pattern set in once.
  initialize_file_variables(f, 0);
  EXPECT_EQ(f->variables->next, f->pat_variables);
  EXPECT_EQ(value_in(f, "pa_v"), "a b");

  // foo.pva leaves no stem for "foo%.pva" and has no 1 for "%1.pva", so just the general value
  // applies.
  struct file *g = new_file("foo.pva");
  initialize_file_variables(g, 0);
  EXPECT_EQ(value_in(g, "pa_v"), "a");
}

TEST_F(VariableTest, PushedScopeIsSeenByEveryFile) {
  struct file *f = new_file("ps_file");
  // The file's scope is built before the push, so its chain already ends at the global list. The
  // pushed scope has to become visible through that existing link.
  initialize_file_variables(f, 1);
  define_global("ps_g", "G", o_file);

  push_new_variable_scope();
  define_variable_cname("ps_local", "L", o_automatic, 0);
  define_variable_cname("ps_g", "shadow", o_automatic, 0);
  EXPECT_EQ(value_in(f, "ps_local"), "L");
  EXPECT_EQ(value_in(f, "ps_g"), "shadow");
  // A global definition still lands in the global set itself.
  define_global("ps_later", "P", o_file);
  pop_variable_scope();

  EXPECT_EQ(value_in(f, "ps_local"), "<undefined>");
  EXPECT_EQ(value_in(f, "ps_g"), "G");
  // ps_later was defined while a scope was pushed and outlives the pop, which shows that it went
  // into the global set and not into the innermost one.
  EXPECT_EQ(value_in(f, "ps_later"), "P");
  EXPECT_EQ(current_variable_set_list, saved_scope);
}

TEST_F(VariableTest, NestedPushesPopInOrder) {
  push_new_variable_scope();
  define_variable_cname("np_v", "outer", o_automatic, 0);
  push_new_variable_scope();
  define_variable_cname("np_v", "inner", o_automatic, 0);
  EXPECT_STREQ(visible("np_v")->value, "inner");
  // A pop removes just the innermost scope, so the outer definition shows again until its own
  // scope is popped.
  pop_variable_scope();
  EXPECT_STREQ(visible("np_v")->value, "outer");
  pop_variable_scope();
  EXPECT_EQ(visible("np_v"), nullptr);
}

// A nest of pushed scopes, as deep recursion through calls makes, costs nothing to a
// lookup of a name none of them defines: their tables are not even searched. Names they
// do define are still found in the innermost scope that has them, from the global scope
// and from a file's, and undefining or popping forgets them.
TEST_F(VariableTest, DeepPushedScopesArePassedByOtherNames) {
  struct file *f = new_file("dp_file");
  initialize_file_variables(f, 1);
  define_global("dp_g", "G", o_file);
  std::vector<struct variable_set *> pushed;
  for (int i = 0; i < 1000; ++i) {
    pushed.push_back(push_new_variable_scope()->set);
    // Storing the depth as the value tells which scope answered: "999" can come from the innermost
    // one alone. dp_outer exists just in the first scope, at the far end of the nest.
    define_variable_cname("dp_n", std::to_string(i).c_str(), o_automatic, 0);
    if (i == 0) define_variable_cname("dp_outer", "O", o_automatic, 0);
  }
  // In the global case the sets move between links; every one of them stays searched
  // through the same set records.
  auto searches = [&] {
    unsigned long n = 0;
    // Each table counts its own lookups, so an unchanged sum proves that no pushed table was
    // consulted, without measuring time.
    for (struct variable_set *set : pushed) n += set->table.ht_lookups;
    return n;
  };

  unsigned long before = searches();
  EXPECT_STREQ(visible("dp_g")->value, "G");
  EXPECT_EQ(value_in(f, "dp_g"), "G");
  EXPECT_EQ(visible("dp_none"), nullptr);
  EXPECT_EQ(searches(), before);

  EXPECT_STREQ(visible("dp_n")->value, "999");
  EXPECT_EQ(value_in(f, "dp_n"), "999");
  EXPECT_STREQ(visible("dp_outer")->value, "O");
  // Removal goes through the set record saved at the first push, 999 scopes below the current one.
  // The name must then count as undefined again, not as still held by a pushed scope.
  undefine_variable_in_set("dp_outer", 8, o_automatic, pushed[0]);
  EXPECT_EQ(visible("dp_outer"), nullptr);

  for (size_t i = 0; i < pushed.size(); ++i) pop_variable_scope();
  EXPECT_EQ(current_variable_set_list, saved_scope);
  EXPECT_EQ(visible("dp_n"), nullptr);
  // A name a popped scope defined is an ordinary name again.
  define_global("dp_n", "global", o_file);
  push_new_variable_scope();
  EXPECT_STREQ(visible("dp_n")->value, "global");
  pop_variable_scope();
  // The global set outlives the test, so both names are removed from it.
  forget("dp_n");
  forget("dp_g");
}

TEST_F(VariableTest, DotVariablesListsTheGlobalSet) {
  struct variable *dv = define_global(".VARIABLES", "", o_default, 0);
  // The special flag makes a lookup of .VARIABLES refresh its value with the current list of
  // names.
  dv->special = 1;
  auto names = [] {
    // The list is copied because a later reference may rebuild the value.
    std::string list = visible(".VARIABLES")->value;
    std::vector<std::string> words;
    size_t start = 0;
    // A blank directly after another yields an empty word, and so does one at the end. The check
    // for "" below relies on this to detect stray separators.
    for (size_t sp; (sp = list.find(' ', start)) != std::string::npos; start = sp + 1)
      words.push_back(list.substr(start, sp - start));
    words.push_back(list.substr(start));
    return words;
  };
  auto count = [](const std::vector<std::string> &w, const char *name) {
    return std::count(w.begin(), w.end(), name);
  };

  define_global("dv_one", "", o_file);
  std::vector<std::string> before = names();
  EXPECT_EQ(count(before, ".VARIABLES"), 1);
  EXPECT_EQ(count(before, "dv_one"), 1);
  EXPECT_EQ(count(before, ""), 0);  // no doubled or trailing blank

  push_new_variable_scope();
  define_variable_cname("dv_pushed", "", o_automatic, 0);
  // Names from a pushed scope are left out although the lookup itself starts in that scope.
  EXPECT_EQ(count(names(), "dv_pushed"), 0);
  pop_variable_scope();

  // One definition and one removal between two references still show.
  define_global("dv_two", "", o_file);
  // With one name added and one removed, the number of variables is the same as before. A stored
  // list that was renewed only when the count changed would go stale here.
  undefine_variable_global("dv_one", 6, o_file);
  std::vector<std::string> after = names();
  EXPECT_EQ(count(after, "dv_one"), 0);
  EXPECT_EQ(count(after, "dv_two"), 1);
  EXPECT_EQ(after.size(), before.size());
}

TEST_F(VariableTest, MergeKeepsTheReceivingValue) {
  struct file *to = new_file("mg_to");
  struct file *from = new_file("mg_from");
  assign_for(to, "mg_both = to");
  assign_for(from, "mg_both = from");
  assign_for(from, "mg_only = from");
  // Names the receiver lacks move over with their records, and for names in both its own value
  // stays. The source table ends up empty, as the ht_fill check confirms.
  merge_variable_set_lists(&to->variables, from->variables);
  EXPECT_EQ(value_in(to, "mg_both"), "to");
  EXPECT_EQ(value_in(to, "mg_only"), "from");
  EXPECT_EQ(from->variables->set->table.ht_fill, 0u);

  // A file with no scope of its own takes the other's whole chain.
  struct file *bare = new_file("mg_bare");
  struct file *other = new_file("mg_other");
  assign_for(other, "mg_x = X");
  merge_variable_set_lists(&bare->variables, other->variables);
  // The pointers are equal, so the two files now share one chain and nothing was copied. A later
  // change through one is seen through the other.
  EXPECT_EQ(bare->variables, other->variables);
}

TEST_F(VariableTest, FreeVariableSetReleasesEverything) {
  struct variable_set_list *l = create_new_variable_set();
  define_variable_in_set("fv_a", 4, "1", o_file, 0, l->set, NILF);
  define_variable_in_set("fv_b", 4, "2", o_file, 1, l->set, NILF);
  free_variable_set(l);  // the leak checker of the sanitizer build verifies this
}

// Automatic variables and the child environment.

TEST_F(VariableTest, AutomaticVariables) {
  // Earlier tests or the first setup may have left these two with other origins, which would
  // decide the outcome through precedence.
  forget("SHELL");
  forget("MAKELEVEL");
  // An environment SHELL must not choose the shell for recipes, so its value is replaced by
  // /bin/sh. The export setting put on it here has to survive that.
  define_global("SHELL", "/bin/csh", o_env)->export_ = v_noexport;
  define_automatic_variables();
  struct variable *shell = global("SHELL");
  EXPECT_STREQ(shell->value, "/bin/sh");
  EXPECT_EQ(shell->origin, o_file);
  EXPECT_EQ(shell->export_, v_noexport);
  EXPECT_EQ(global("MAKELEVEL")->origin, o_env);
  EXPECT_EQ(std::string(global("MAKELEVEL")->value), std::to_string(makelevel));
  EXPECT_STREQ(global("MAKE_VERSION")->value, version_string);
  EXPECT_EQ(global("MAKEFILES")->export_, v_ifset);
  struct variable *d = global("^D");
  // The D and F variants are stored as recursive text over the base variable, so they follow
  // whatever $^ or $+ holds at the time of expansion.
  EXPECT_STREQ(d->value, "$(patsubst %/,%,$(dir $^))");
  EXPECT_TRUE(d->recursive);
  EXPECT_EQ(d->origin, o_automatic);
  EXPECT_STREQ(global("+F")->value, "$(notdir $+)");

  // A command-line SHELL stays.
  define_global("SHELL", "/bin/bash", o_command);
  define_automatic_variables();
  EXPECT_STREQ(global("SHELL")->value, "/bin/bash");

  // Removes the command-line SHELL and defines the variables again, so that later tests do not
  // inherit /bin/bash.
  forget("SHELL");
  define_automatic_variables();
}

// Copies the child environment into a vector and releases the original. The null-terminated array
// and its strings are separate heap blocks owned by the caller. A null file asks for the
// environment of the global scope.
std::vector<std::string> environment_of(struct file *f) {
  char **env = target_environment(f);
  std::vector<std::string> entries;
  for (char **e = env; *e; ++e) {
    entries.push_back(*e);
    free(*e);
  }
  free(env);
  return entries;
}

// Compares the whole "NAME=value" entry, so it checks the value too.
bool has(const std::vector<std::string> &env, const std::string &entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

bool names_variable(const std::vector<std::string> &env, const std::string &name) {
  // The equals sign is part of the comparison, so "te_file" does not match an entry such as
  // "te_file2=x".
  for (const std::string &e : env)
    if (e.compare(0, name.size() + 1, name + "=") == 0) return true;
  return false;
}

TEST_F(VariableTest, EnvironmentExportRules) {
  // Environment values are passed on as they came, even from a recursive record: "$(not expanded)"
  // must reach the child literally. The makefile variable te_exp below is expanded to "why"
  // instead.
  define_global("te_env", "$(not expanded)", o_env)->export_ = v_export;
  define_global("te.dotted", "d", o_env)->export_ = v_export;
  define_global("te_file", "f", o_file);
  define_global("te_cmd", "c", o_command);
  define_global("te_default", "d", o_default);
  define_global("te_ifset", "i", o_file)->export_ = v_ifset;
  // v_ifset exports a variable unless its value is just a built-in default, which is how it
  // differs from te_ifset above.
  define_global("te_ifset_default", "i", o_default)->export_ = v_ifset;
  define_global("te_no", "n", o_command)->export_ = v_noexport;
  define_global("te_y", "why", o_file);
  define_global("te_exp", "$(te_y)", o_file)->export_ = v_export;
  define_global("te.file", "x", o_file);
  // This value must not reach the child. The environment gets one MAKELEVEL entry, placed last and
  // computed as makelevel + 1, whatever the variable says.
  define_global("MAKELEVEL", "7", o_file)->export_ = v_export;

  std::vector<std::string> env = environment_of(nullptr);
  forget("MAKELEVEL");
  EXPECT_TRUE(has(env, "te_env=$(not expanded)"));
  EXPECT_TRUE(has(env, "te.dotted=d"));
  EXPECT_FALSE(names_variable(env, "te_file"));
  EXPECT_TRUE(has(env, "te_cmd=c"));
  EXPECT_FALSE(names_variable(env, "te_default"));
  EXPECT_TRUE(has(env, "te_ifset=i"));
  EXPECT_FALSE(names_variable(env, "te_ifset_default"));
  EXPECT_FALSE(names_variable(env, "te_no"));
  EXPECT_TRUE(has(env, "te_exp=why"));
  EXPECT_EQ(env.back(), "MAKELEVEL=" + std::to_string(makelevel + 1));
  EXPECT_EQ(std::count_if(env.begin(), env.end(),
                          [](const std::string &e) { return e.rfind("MAKELEVEL=", 0) == 0; }),
            1);

  // Exporting everything adds te_file but still leaves out built-in defaults and names that are
  // not exportable. te.dotted gets through above because it is exported explicitly.
  export_all_variables = 1;
  env = environment_of(nullptr);
  EXPECT_TRUE(has(env, "te_file=f"));
  EXPECT_FALSE(names_variable(env, "te.file"));
  EXPECT_FALSE(names_variable(env, "te_default"));
}

TEST_F(VariableTest, EnvironmentKeepsTheInheritedShell) {
  // shell_var is process-wide and not covered by the fixture, so the test keeps a copy of the
  // struct and puts it back.
  struct variable saved = shell_var;
  define_global("SHELL", "/bin/sh", o_file)->export_ = v_noexport;

  // Without a name in shell_var there is nothing to pass on, and the unexported SHELL stays out of
  // the environment.
  shell_var = {};
  EXPECT_FALSE(names_variable(environment_of(nullptr), "SHELL"));
  // Once filled in, shell_var supplies the child's SHELL in place of make's own /bin/sh, which is
  // marked v_noexport.
  shell_var.name = const_cast<char *>("SHELL");
  shell_var.length = 5;
  shell_var.value = const_cast<char *>("/bin/csh");
  std::vector<std::string> env = environment_of(nullptr);
  shell_var = saved;
  EXPECT_TRUE(has(env, "SHELL=/bin/csh"));
}

TEST_F(VariableTest, EnvironmentOfATarget) {
  define_global("tt_mode", "global", o_env)->export_ = v_export;
  define_global("tt_foo", "global", o_file);

  struct file *target = new_file("tt_target");
  struct file *prereq = new_file("tt_prereq");
  prereq->parent = target;
  // The target's tt_mode has no export setting of its own and takes v_export from the global
  // variable, as the later check of its record shows. Its reference is expanded in the target's
  // scope, so tt_where may be defined after it.
  assign_for(target, "tt_mode = target $(tt_where)")->per_target = 1;
  assign_for(target, "tt_where = in-target");
  struct variable *foo = assign_for(target, "tt_foo = a");
  foo->per_target = 1;
  foo->export_ = v_export;
  // This value has the default export setting, and the global tt_foo is an unexported makefile
  // variable, so "b" is not passed. The search goes on to the parent, whose "a" is exported
  // explicitly.
  assign_for(prereq, "tt_foo = b")->per_target = 1;
  initialize_file_variables(prereq, 1);

  std::vector<std::string> env = environment_of(target);
  EXPECT_TRUE(has(env, "tt_mode=target in-target"));
  EXPECT_EQ(lookup_variable_in_set("tt_mode", 7, target->variables->set)->export_, v_export);
  // The prerequisite's own value is not passed and does not hide the target's.
  EXPECT_TRUE(has(environment_of(prereq), "tt_foo=a"));
}

// The data base dump of variables.

TEST_F(VariableTest, DumpFormats) {
  // A set of its own limits the dump to the four variables below and keeps the global set out of
  // it.
  struct variable_set_list *l = create_new_variable_set();
  struct floc loc = {"Makefile", 12};
  define_variable_in_set("dp_simple", 9, "$(x)", o_file, 0, l->set, &loc);
  define_variable_in_set("dp_blank", 8, "   ", o_env, 1, l->set, NILF);
  define_variable_in_set("dp_multi", 8, "a\nb", o_override, 1, l->set, NILF);
  define_variable_in_set("dp_app", 6, "$(y)", o_command, 1, l->set, NILF)->append = 1;
  ::testing::internal::CaptureStdout();
  print_variable_set(l->set, "> ");
  // The text is captured as a copy, so the set can be freed before the checks.
  std::string out = ::testing::internal::GetCapturedStdout();
  free_variable_set(l);

  // Fragments are searched for because the order of a hash table is not fixed. The dump is meant
  // to read back as makefile text: the literal "$(x)" of a simple variable gets a doubled dollar
  // sign.
  EXPECT_NE(out.find("# makefile (from `Makefile', line 12)\n> dp_simple := $$(x)\n"),
            std::string::npos);
  // Blanks right after the = would be dropped on reading, so an all-blank value is wrapped in a
  // $(subst) call that yields the same blanks.
  EXPECT_NE(out.find("# environment\n> dp_blank = $(subst ,,   )\n"), std::string::npos);
  // A value with a newline does not fit on an assignment line, so it is printed as a define block.
  EXPECT_NE(out.find("# `override' directive\n> define dp_multi\na\nb\nendef\n"),
            std::string::npos);
  EXPECT_NE(out.find("# command line\n> dp_app += $(y)\n"), std::string::npos);
  // Load shows the four variables against the 16 slots of a new set; the text after the percentage
  // is left unchecked.
  EXPECT_NE(out.find("# variable set hash-table stats:\n# Load=4/16="), std::string::npos);
}

}  // namespace
