// Tests of implicit rule search on records alone: prerequisites "exist" by
// having file records, so no test touches the disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job.h"
#include "read.h"
#include "rule.h"
#include "saved_rules.h"
#include "tables.h"

namespace {

// Builds small rule sets, enters records for the files that should count as present, searches for
// one target, then checks the recipe, stem and prerequisites the search left in its record. Rules
// are created first and count_implicit_rule_limits follows the last of them, before
// try_implicit_rule runs. A winning rule is recognised by its recipe pointer, which rule()
// returns. Searching tests use file names of their own, so records entered by one cannot satisfy a
// search in another.
struct ImplicitTest : ::testing::Test {
  saved_rules rules_;

  void SetUp() override { init_global_tables_once(); }

  // Targets and prerequisites are both entered this way. The returned record also lets a test
  // compare by identity, as with o->deps->file.
  static struct file *enter(const char *name) { return enter_file(strcache_add(name)); }

  // Adds a makefile pattern rule: target patterns, prerequisite patterns, recipe.
  static struct commands *rule(const std::vector<const char *> &targets,
                               const std::vector<const char *> &deps, int terminal = 0) {
    // targets must not be empty, since targets[0] is read below for the recipe text.
    unsigned int n = targets.size();
    // Both arrays are handed to create_pattern_rule and not freed here, so they are heap memory
    // rather than locals.
    const char **names = (const char **)xmalloc(n * sizeof(const char *));
    const char **percents = (const char **)xmalloc(n * sizeof(const char *));
    for (unsigned int i = 0; i < n; ++i) {
      names[i] = strcache_add(targets[i]);
      // The call gets the address of the slot and so can replace the name in it; names[i] has to
      // be set before this and left alone afterwards.
      percents[i] = find_percent_cached(&names[i]);
    }
    // tail points at the link to fill next, so prerequisites keep the order given; an empty deps
    // leaves head null.
    struct dep *head = nullptr, **tail = &head;
    for (const char *d : deps) {
      *tail = (struct dep *)xcalloc(sizeof(struct dep));
      (*tail)->name = strcache_add(d);
      tail = &(*tail)->next;
    }
    struct commands *cmds = (struct commands *)xcalloc(sizeof(struct commands));
    // The text is only a label; tests compare the commands pointer, which is the same one the rule
    // gets.
    cmds->commands = xstrdup(targets[0]);
    create_pattern_rule(names, percents, n, terminal, head, cmds, 1);
    return cmds;
  }

  // Works for entries linked to a file record without a name of their own as well, which the
  // failed-search test relies on.
  static std::vector<std::string> dep_names(const struct dep *d) {
    std::vector<std::string> out;
    for (; d != nullptr; d = d->next) out.push_back(dep_name(d));
    return out;
  }
};

// The word comes back as a start and a length, not as a terminated string. Nested brackets of the
// same kind are counted: in "${a {b} c}d e" the first } closes {b}, the second closes the
// reference, and d still belongs to the word. A bar ends a word but is part of it, so "a|b" gives
// "a|".
TEST_F(ImplicitTest, GetNextWordKeepsReferencesWhole) {
  struct {
    const char *text;
    const char *word;  // null: no word
  } cases[] = {
      {"  a b", "a"},
      {"\t$(foo bar) x", "$(foo bar)"},
      {"${a {b} c}d e", "${a {b} c}d"},
      {"$(a (b) c) d", "$(a (b) c)"},
      {"$$x y", "$$x"},
      {"$@.c y", "$@.c"},
      {"a|b", "a|"},
      {"| b", "|"},
      {"x$", "x$"},
      {"$(unclosed word", "$(unclosed word"},
      {"", nullptr},
      {" \t ", nullptr},
  };
  for (const auto &c : cases) {
    unsigned int len = 0;
    const char *w = get_next_word(c.text, &len);
    if (c.word == nullptr) {
      EXPECT_EQ(w, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(w, nullptr) << c.text;
    EXPECT_EQ(std::string(w, len), c.word) << c.text;
  }
}

// it_a.o matches both %.o rules with stem it_a, and both prerequisites exist, so the earlier rule
// wins. libit_b.a matches %.a with a 7-character stem and lib%.a with the 4-character it_b; the
// shorter stem wins although its rule comes later.
TEST_F(ImplicitTest, EqualStemsGoToTheEarlierRuleShorterStemsFirst) {
  struct commands *c_rule = rule({"%.o"}, {"%.c"});
  rule({"%.o"}, {"%.s"});
  rule({"%.a"}, {"%.o"});
  struct commands *lib_rule = rule({"lib%.a"}, {"%.z"});
  count_implicit_rule_limits();
  enter("it_a.c");
  enter("it_a.s");
  enter("libit_b.o");
  enter("it_b.z");

  struct file *o = enter("it_a.o");
  ASSERT_TRUE(try_implicit_rule(o, 0));
  EXPECT_EQ(o->cmds, c_rule);
  EXPECT_EQ(dep_names(o->deps), (std::vector<std::string>{"it_a.c"}));
  EXPECT_STREQ(o->stem, "it_a");

  struct file *a = enter("libit_b.a");
  ASSERT_TRUE(try_implicit_rule(a, 0));
  EXPECT_EQ(a->cmds, lib_rule);
  EXPECT_STREQ(a->stem, "it_b");
}

// For %.o the search matches foo.o alone, then puts it_dir/ back on both prerequisite and stem.
// The pattern it_dir/%.x is matched against the whole name, so its stem is foo and its
// prerequisite foo.y gets no directory.
TEST_F(ImplicitTest, DirectoryPartIsSplitOffUnlessThePatternHasASlash) {
  rule({"%.o"}, {"%.c"});
  rule({"it_dir/%.x"}, {"%.y"});
  count_implicit_rule_limits();
  enter("it_dir/foo.c");
  enter("foo.y");
  // Nothing after the directory can stand for the % of %x.o.
  rule({"%x.q"}, {"%.c"});
  // Counted again because a rule was added after the first count.
  count_implicit_rule_limits();

  struct file *o = enter("it_dir/foo.o");
  ASSERT_TRUE(try_implicit_rule(o, 0));
  EXPECT_EQ(dep_names(o->deps), (std::vector<std::string>{"it_dir/foo.c"}));
  EXPECT_STREQ(o->stem, "it_dir/foo");

  struct file *x = enter("it_dir/foo.x");
  ASSERT_TRUE(try_implicit_rule(x, 0));
  EXPECT_EQ(dep_names(x->deps), (std::vector<std::string>{"foo.y"}));
  EXPECT_STREQ(x->stem, "foo");

  // The name after the slash, .q, has 2 characters, while the fixed text x.q needs 3.
  struct file *q = enter("it_dir/.q");
  EXPECT_FALSE(try_implicit_rule(q, 0));
}

// The first rule fails although it_none.c exists, because one prerequisite that cannot be made
// rejects the whole rule. The old stem and dependency are set beforehand so that a partial
// overwrite would show.
TEST_F(ImplicitTest, FailedSearchLeavesTheFileAlone) {
  rule({"%.o"}, {"%.c", "it_missing.h"});
  rule({"%.o"}, {"%.p"});
  count_implicit_rule_limits();
  enter("it_none.c");
  struct file *f = enter("it_none.o");
  struct file *explicit_dep = enter("it_explicit");
  f->deps = (struct dep *)xcalloc(sizeof(struct dep));
  f->deps->file = explicit_dep;
  f->stem = strcache_add("kept");

  EXPECT_FALSE(try_implicit_rule(f, 0));
  EXPECT_EQ(f->cmds, nullptr);
  EXPECT_STREQ(f->stem, "kept");
  EXPECT_EQ(dep_names(f->deps), (std::vector<std::string>{"it_explicit"}));
  EXPECT_EQ(f->also_make, nullptr);
  // What could not be made is remembered as impossible.
  EXPECT_TRUE(file_impossible_p("it_missing.h"));
  EXPECT_TRUE(file_impossible_p("it_none.p"));
}

// The first two stems have nothing to build from. it_r3 finds its .it_c directly, while it_r4 has
// just the .it_y and needs the second rule to make the .it_c in between.
TEST_F(ImplicitTest, LaterSearchesSeeRecordsEnteredAfterEarlierOnesFailed) {
  struct commands *c_rule = rule({"%.it_o"}, {"%.it_c"});
  rule({"%.it_c"}, {"%.it_y"});
  count_implicit_rule_limits();
  const char *stems[] = {"it_r1", "it_r2", "it_r3", "it_r4"};
  for (const char *stem : stems) {
    std::string name = std::string(stem) + ".it_o";
    // A record made after the first searches failed, for names a later one asks about.
    if (std::string(stem) == "it_r3") enter("it_r3.it_c");
    if (std::string(stem) == "it_r4") enter("it_r4.it_y");
    struct file *f = enter(name.c_str());
    bool found = try_implicit_rule(f, 0);
    // Plain string order is enough here, as the stems differ in their last digit alone.
    EXPECT_EQ(found, std::string(stem) >= "it_r3") << name;
    if (!found) {
      // What the failed search could not make is impossible, as after any failed search.
      EXPECT_TRUE(file_impossible_p((std::string(stem) + ".it_c").c_str())) << name;
      EXPECT_TRUE(file_impossible_p((std::string(stem) + ".it_y").c_str())) << name;
      continue;
    }
    EXPECT_EQ(f->cmds, c_rule) << name;
    EXPECT_EQ(dep_names(f->deps), std::vector<std::string>{std::string(stem) + ".it_c"}) << name;
  }
}

TEST_F(ImplicitTest, ChainEntersTheIntermediateWithItsRule) {
  rule({"%.o"}, {"%.c"});
  struct commands *yacc = rule({"%.c"}, {"%.y"});
  count_implicit_rule_limits();
  struct file *y = enter("it_chain.y");

  struct file *o = enter("it_chain.o");
  ASSERT_TRUE(try_implicit_rule(o, 0));
  // Looked up, not entered: the test never entered this name, so a record proves that the search
  // did.
  struct file *c = lookup_file("it_chain.c");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(o->deps, nullptr);
  EXPECT_EQ(o->deps->file, c);
  EXPECT_TRUE(c->intermediate);
  EXPECT_TRUE(c->is_target);
  EXPECT_TRUE(c->tried_implicit);
  EXPECT_EQ(c->cmds, yacc);
  EXPECT_STREQ(c->stem, "it_chain");
  ASSERT_NE(c->deps, nullptr);
  EXPECT_EQ(c->deps->file, y);
  EXPECT_EQ(c->deps->name, nullptr);
  // The rules' in-use marks are all cleared again.
  for (const struct rule *r = pattern_rules; r != nullptr; r = r->next) EXPECT_FALSE(r->in_use);
}

// it_t1.in could be made from it_t1.src, but a terminal rule does not chain, so the search fails.
// it_t2.in has a record and is accepted, then marked as tried.
TEST_F(ImplicitTest, TerminalRuleNeedsExistingPrerequisitesAndStopsTheirSearch) {
  rule({"%.out"}, {"%.in"}, 1);
  rule({"%.in"}, {"%.src"});
  count_implicit_rule_limits();
  enter("it_t1.src");
  EXPECT_FALSE(try_implicit_rule(enter("it_t1.out"), 0));

  struct file *in = enter("it_t2.in");
  struct file *out = enter("it_t2.out");
  ASSERT_TRUE(try_implicit_rule(out, 0));
  EXPECT_EQ(out->deps->file, in);
  EXPECT_TRUE(in->tried_implicit);
}

TEST_F(ImplicitTest, OtherTargetsOfTheRuleAreAlsoMade) {
  rule({"%.tab.c", "%.tab.h", "it_%.out"}, {"%.y"});
  count_implicit_rule_limits();
  enter("it_gram.y");
  struct file *c = enter("it_gram.tab.c");
  ASSERT_TRUE(try_implicit_rule(c, 0));
  EXPECT_STREQ(c->stem, "it_gram");
  // The matched target is left out and the others stand in reverse of the rule's order. The stem
  // it_gram replaces the % in it_%.out, hence the doubled it_.
  EXPECT_EQ(dep_names(c->also_make), (std::vector<std::string>{"it_it_gram.out", "it_gram.tab.h"}));
  EXPECT_TRUE(c->also_make->file->is_target);
}

}  // namespace
