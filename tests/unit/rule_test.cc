// Tests of the pattern rule list: replacement and yielding of identical
// rules, the conversion of suffix rules and the limits counted for the search.
#include "rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job.h"
#include "read.h"
#include "saved_rules.h"
#include "tables.h"

namespace {

// Each test starts from an empty rule list and puts the previous one back.
struct RuleTest : ::testing::Test {
  saved_rules rules_;

  void SetUp() override { init_global_tables_once(); }
};

struct commands *recipe(const char *text) {
  struct commands *c = (struct commands *)xcalloc(sizeof(struct commands));
  c->commands = xstrdup(text);
  return c;
}

struct dep *pattern_deps(const std::vector<const char *> &names) {
  struct dep *head = nullptr, **tail = &head;
  for (const char *n : names) {
    *tail = (struct dep *)xcalloc(sizeof(struct dep));
    (*tail)->name = strcache_add(n);
    tail = &(*tail)->next;
  }
  return head;
}

// Adds a rule as the reader does for a makefile's pattern rule.
void add_rule(const std::vector<const char *> &targets, const std::vector<const char *> &deps,
              struct commands *cmds, int override, int terminal = 0) {
  unsigned int n = targets.size();
  const char **names = (const char **)xmalloc(n * sizeof(const char *));
  const char **percents = (const char **)xmalloc(n * sizeof(const char *));
  for (unsigned int i = 0; i < n; ++i) {
    names[i] = strcache_add(targets[i]);
    percents[i] = find_percent_cached(&names[i]);
  }
  create_pattern_rule(names, percents, n, terminal, pattern_deps(deps), cmds, override);
}

// The list as "targets: prerequisites", one entry per rule.
std::vector<std::string> rule_list() {
  std::vector<std::string> out;
  for (const struct rule *r = pattern_rules; r != nullptr; r = r->next) {
    std::string s;
    for (unsigned int i = 0; i < r->num; ++i) s += (i ? " " : "") + std::string(r->targets[i]);
    s += r->terminal ? "::" : ":";
    for (const struct dep *d = r->deps; d != nullptr; d = d->next)
      s += " " + std::string(dep_name(d));
    out.push_back(s);
  }
  return out;
}

TEST_F(RuleTest, IdenticalRuleReplacesWithOverrideAndYieldsWithout) {
  struct commands *first = recipe("first"), *second = recipe("second");
  add_rule({"%.o"}, {"%.c"}, first, 1);
  add_rule({"%.x"}, {"%.y"}, recipe("x"), 1);
  add_rule({"%.o"}, {"%.c"}, second, 1);
  EXPECT_EQ(rule_list(), (std::vector<std::string>{"%.x: %.y", "%.o: %.c"}));
  EXPECT_EQ(last_pattern_rule->cmds, second);

  // Without override (converted and built-in rules) the earlier rule stays.
  add_rule({"%.o"}, {"%.c"}, recipe("builtin"), 0);
  add_rule({"%.x"}, {"%.y"}, recipe("builtin"), 0, 1);
  EXPECT_EQ(rule_list(), (std::vector<std::string>{"%.x: %.y", "%.o: %.c"}));
  EXPECT_EQ(last_pattern_rule->cmds, second);

  // Other prerequisites are a new rule. A rule with several targets matches
  // an old one whose every target is one of them, never the other way round.
  add_rule({"%.o"}, {"%.c", "%.h"}, recipe("h"), 0);
  add_rule({"%.o"}, {}, recipe("none"), 0);
  add_rule({"%.o", "%.p"}, {"%.c"}, recipe("two"), 0);
  add_rule({"%.p", "%.q"}, {"%.c"}, recipe("pq"), 0, 1);
  add_rule({"%.p"}, {"%.c"}, recipe("p"), 0);
  add_rule({"%.o"}, {"%.c"}, recipe("third"), 1);
  EXPECT_EQ(rule_list(), (std::vector<std::string>{"%.x: %.y", "%.o: %.c %.h", "%.o:",
                                                   "%.p %.q:: %.c", "%.p: %.c", "%.o: %.c"}));
}

TEST_F(RuleTest, ReplacingTheOnlyOrFirstRuleKeepsTheListWhole) {
  add_rule({"%.o"}, {"%.c"}, recipe("a"), 1);
  add_rule({"%.o"}, {"%.c"}, recipe("b"), 1);
  ASSERT_EQ(rule_list(), (std::vector<std::string>{"%.o: %.c"}));
  EXPECT_EQ(pattern_rules, last_pattern_rule);

  add_rule({"%.x"}, {"%.y"}, recipe("x"), 1);
  add_rule({"%.o"}, {"%.c"}, recipe("c"), 1);
  EXPECT_EQ(rule_list(), (std::vector<std::string>{"%.x: %.y", "%.o: %.c"}));
  EXPECT_EQ(pattern_rules->next, last_pattern_rule);
  EXPECT_EQ(last_pattern_rule->next, nullptr);
}

TEST_F(RuleTest, SuffixRulesConvertInSuffixOrder) {
  suffix_file = enter_file(strcache_add("rt.SUFFIXES"));
  suffix_file->deps = enter_prereqs(pattern_deps({".rc", ".ro", ".a"}), nullptr);
  struct commands *single = recipe("single"), *pair = recipe("pair"), *lib = recipe("lib");
  enter_file(strcache_add(".rc"))->cmds = single;
  enter_file(strcache_add(".rc.ro"))->cmds = pair;
  enter_file(strcache_add(".rc.a"))->cmds = lib;
  enter_file(strcache_add(".ro.rc"));  // a two-suffix target without recipe

  convert_to_pattern();
  EXPECT_EQ(rule_list(), (std::vector<std::string>{"%.rc:", "%: %.rc", "%.ro: %.rc", "(%.o): %.rc",
                                                   "%.a: %.rc", "%.ro:", "%.a:"}));
  EXPECT_EQ(maxsuffix, 3u);

  std::vector<struct commands *> cmds;
  for (const struct rule *r = pattern_rules; r != nullptr; r = r->next) cmds.push_back(r->cmds);
  EXPECT_EQ(cmds,
            (std::vector<struct commands *>{nullptr, single, pair, lib, lib, nullptr, nullptr}));
  // The member pattern's suffix is what follows its %.
  EXPECT_STREQ(pattern_rules->next->next->next->suffixes[0], ".o)");
}

TEST_F(RuleTest, MakefileRuleWinsOverConvertedSuffixRule) {
  suffix_file = enter_file(strcache_add("rt2.SUFFIXES"));
  suffix_file->deps = enter_prereqs(pattern_deps({".rq", ".rz"}), nullptr);
  enter_file(strcache_add(".rq.rz"))->cmds = recipe("suffix");
  struct commands *mine = recipe("mine");
  add_rule({"%.rz"}, {"%.rq"}, mine, 1);

  convert_to_pattern();
  EXPECT_EQ(rule_list(), (std::vector<std::string>{"%.rz: %.rq", "%.rq:", "%.rz:"}));
  EXPECT_EQ(pattern_rules->cmds, mine);
}

TEST_F(RuleTest, LimitsAndMissingDirectories) {
  add_rule({"%.o"}, {"rt_no_such_dir/%.c", "%.c", "%/x.c"}, recipe("a"), 1);
  add_rule({"%.a", "%.b"}, {"/%.c", "./%.longer-name"}, recipe("b"), 1);
  add_rule({"%.q"}, {"rt_no_such_dir/fixed.c"}, recipe("c"), 1);
  count_implicit_rule_limits();

  EXPECT_EQ(num_pattern_rules, 3u);
  EXPECT_EQ(max_pattern_targets, 2u);
  EXPECT_EQ(max_pattern_deps, 3u);
  EXPECT_EQ(max_pattern_dep_length, strlen("rt_no_such_dir/fixed.c"));

  std::vector<unsigned int> changed;
  for (const struct rule *r = pattern_rules; r != nullptr; r = r->next)
    for (const struct dep *d = r->deps; d != nullptr; d = d->next) changed.push_back(d->changed);
  // Only a directory before the % is known in advance; "/" and "." exist.
  EXPECT_EQ(changed, (std::vector<unsigned int>{1, 0, 0, 0, 0, 0}));
}

}  // namespace
