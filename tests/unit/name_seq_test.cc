// Tests of file name list parsing: quoting, "./" stripping, stop characters,
// archive groups, prefixes, interning, wildcards and "~".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file.h"
#include "switches.h"
#include "tables.h"
#include "variable.h"

namespace {

// What parse() hands back. The names are copies, so they outlive the parsed chain and the text
// buffer.
struct parsed {
  std::vector<std::string> names;  // the names in chain order
  std::string rest;                // the text left at the stop position
};

// The parser takes a writable pointer and moves it, so it works on a private copy of TEXT. Each
// node is freed once its name is copied out. The name strings are not freed, since by default they
// are interned in the string cache.
parsed parse(const char *text, int stopchar = 0, int flags = 0, const char *prefix = 0) {
  std::string buf = text;
  char *p = buf.data();
  struct nameseq *n =
      (struct nameseq *)parse_file_seq(&p, sizeof(struct nameseq), stopchar, prefix, flags);
  parsed out;
  // P still points into BUF and now marks where parsing ended, so the remaining text has to be
  // copied before BUF goes away.
  out.rest = p;
  while (n != 0) {
    out.names.push_back(n->name);
    // The link must be read before the node holding it is freed.
    struct nameseq *next = n->next;
    free(n);
    n = next;
  }
  return out;
}

typedef std::vector<std::string> names;

struct NameSeqTest : ::testing::Test {
  void SetUp() override { init_global_tables_once(); }
};

// Only a leading "./" is removed, with repeats and extra slashes: "././a/b" becomes "a/b", while
// ".x" keeps its dot. When nothing would be left, "./" stays, so ".//" gives "./" and not an empty
// name. A backslash quotes a blank or another backslash; before any other character, as in "x\y",
// it is kept.
TEST_F(NameSeqTest, SplitsQuotesAndStrips) {
  struct {
    const char *text;
    int flags;
    names expected;
  } cases[] = {
      {"a b\\ c", seq_no_glob, {"a", "b c"}},
      {"  a\t b  ", seq_no_glob, {"a", "b"}},
      {"", seq_no_glob, {}},
      {"./foo .//bar ./", seq_no_glob, {"foo", "bar", "./"}},
      {"././a/b ./.x .//", seq_no_glob, {"a/b", ".x", "./"}},
      {"./foo .//bar ./", seq_no_glob | seq_keep_dot_slash, {"./foo", ".//bar", "./"}},
      {"a\\\\ b", seq_no_glob, {"a\\", "b"}},
      {"x\\y", seq_no_glob, {"x\\y"}},
  };
  for (const auto &c : cases) EXPECT_EQ(parse(c.text, 0, c.flags).names, c.expected) << c.text;
}

// Parsing leaves the position on the stop character, not past it: "a b|c" gives a and b with "|c"
// left over. A quoted one is part of the name and loses its backslash. If the character never
// comes, the whole text is consumed.
TEST_F(NameSeqTest, StopsAtUnquotedStopCharacter) {
  struct {
    const char *text;
    int stopchar;
    names expected;
    const char *rest;
  } cases[] = {
      {"a b | c", '|', {"a", "b"}, "| c"}, {"a b|c", '|', {"a", "b"}, "|c"},
      {"a\\|b | c", '|', {"a|b"}, "| c"},  {"| c", '|', {}, "| c"},
      {"%.o: %.c", ':', {"%.o"}, ": %.c"}, {"a b", '|', {"a", "b"}, ""},
  };
  for (const auto &c : cases) {
    parsed r = parse(c.text, c.stopchar, seq_no_glob);
    EXPECT_EQ(r.names, c.expected) << c.text;
    EXPECT_EQ(r.rest, c.rest) << c.text;
  }
}

// In a group each member gets its own archive name and parentheses. A group needs a name before
// "(" and a later word ending in ")"; without them, as in "(x y)" or "lib.a(x.o y.o", the words
// stay as they are.
TEST_F(NameSeqTest, ExpandsArchiveGroups) {
  struct {
    const char *text;
    int stopchar;
    int flags;
    names expected;
  } cases[] = {
      {"lib.a(x.o y.o z.o)", 0, 0, {"lib.a(x.o)", "lib.a(y.o)", "lib.a(z.o)"}},
      {"lib.a( x.o y.o )", 0, 0, {"lib.a(x.o)", "lib.a(y.o)"}},
      {"lib.a(x.o) y", 0, 0, {"lib.a(x.o)", "y"}},
      {"lib.a(x.o", 0, 0, {"lib.a(x.o"}},
      {"lib.a(x.o y.o", 0, 0, {"lib.a(x.o", "y.o"}},
      {"(x y)", 0, 0, {"(x", "y)"}},
      {"a.a(m) b.a(n o) c", 0, 0, {"a.a(m)", "b.a(n)", "b.a(o)", "c"}},
      {"lib.a( ./x.o y)", 0, 0, {"lib.a(x.o)", "lib.a(y)"}},
      // The closing word must come before the stop character.
      {"lib(a b | c)", '|', 0, {"lib(a", "b"}},
      {"lib(a b) | c", '|', 0, {"lib(a)", "lib(b)"}},
      {"lib.a(x.o y.o)", 0, seq_no_archive, {"lib.a(x.o", "y.o)"}},
  };
  // seq_no_glob is added to each case, so the results do not depend on files that happen to exist.
  for (const auto &c : cases)
    EXPECT_EQ(parse(c.text, c.stopchar, c.flags | seq_no_glob).names, c.expected) << c.text;
}

TEST_F(NameSeqTest, PrefixInterningAndRecordSize) {
  EXPECT_EQ(parse("a b", 0, seq_no_glob, "d/").names, (names{"d/a", "d/b"}));

  std::string text = "n1 n2";
  char *p = text.data();
  // Asking for dep records makes the parser allocate the larger struct. The checks below show that
  // the fields after the name start out null or false.
  struct dep *d = PARSE_FILE_SEQ(&p, dep, 0, NULL, seq_no_glob);
  ASSERT_NE(d, nullptr);
  // This compares addresses, not text, so it holds only if the name is the cache's own copy.
  EXPECT_EQ(d->name, strcache_add("n1"));
  EXPECT_EQ(d->file, nullptr);
  EXPECT_EQ(d->stem, nullptr);
  EXPECT_FALSE(d->ignore_mtime || d->need_2nd_expansion || d->staticpattern);
  EXPECT_EQ(d->next->name, strcache_add("n2"));

  text = "n1";
  // Assigning to TEXT may move its buffer, and the parser has moved P anyway, so P is taken
  // afresh.
  p = text.data();
  struct nameseq *n = PARSE_FILE_SEQ(&p, nameseq, 0, NULL, seq_no_glob | seq_no_intern);
  EXPECT_STREQ(n->name, "n1");
  EXPECT_FALSE(strcache_iscached(n->name));
}

// Scratch directories stay until the process ends: directory listings are
// cached by inode, and a removed directory's inode may come back for the
// directory of a later test.
const std::string &scratch_root() {
  static std::string root;
  static pid_t owner;
  if (root.empty()) {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/nsglobXXXXXX";
    root = mkdtemp(tmpl);
    // A forked child inherits this value but has a pid of its own, which is how the exit handler
    // tells the two apart.
    owner = getpid();
    // Children of death tests exit through here too; only the owner cleans up.
    atexit([] {
      // The handler is registered after ROOT is constructed, so it runs before ROOT is destroyed
      // and can still read the path.
      if (getpid() == owner && system(("rm -rf " + root).c_str()) != 0) abort();
    });
  }
  return root;
}

// A fresh directory for each wildcard case.
struct GlobTest : NameSeqTest {
  void SetUp() override {
    NameSeqTest::SetUp();
    std::string tmpl = scratch_root() + "/tXXXXXX";
    // The final directory name is written into TMPL, so DIR can be set only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void touch(const std::string &name) { std::ofstream(dir + "/" + name) << ""; }
  void subdir(const std::string &name) { ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0); }
  // The pattern is anchored in this test's directory. Sorting the result keeps the checks
  // independent of the order in which the directory lists its files.
  names sorted(const char *pattern, int flags = 0) {
    std::string text = dir + "/" + pattern;
    names out = parse(text.c_str(), 0, flags).names;
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string at(const char *name) { return dir + "/" + name; }
  std::string dir;
};

// A wildcard without a match stays in the list as written, just like a plain name. With
// seq_existing_only both are dropped unless a file exists, and with seq_no_glob "*.c" is kept even
// though it would match.
TEST_F(GlobTest, MatchesExistingFilesOrKeepsPattern) {
  touch("a.c");
  touch("b.c");
  touch("c.h");
  EXPECT_EQ(sorted("*.c"), (names{at("a.c"), at("b.c")}));
  EXPECT_EQ(sorted("?.h"), (names{at("c.h")}));
  EXPECT_EQ(sorted("*.q"), (names{at("*.q")}));
  EXPECT_EQ(sorted("*.q", seq_existing_only), (names{}));
  EXPECT_EQ(sorted("a.c", seq_existing_only), (names{at("a.c")}));
  EXPECT_EQ(sorted("none.c", seq_existing_only), (names{}));
  EXPECT_EQ(sorted("none.c"), (names{at("none.c")}));
  EXPECT_EQ(sorted("*.c", seq_no_glob), (names{at("*.c")}));
}

TEST_F(GlobTest, MatchesOfOnePatternStayTogetherBetweenNeighbours) {
  touch("a.c");
  touch("b.c");
  std::string text = "first " + dir + "/*.c last";
  names got = parse(text.c_str()).names;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.front(), "first");
  EXPECT_EQ(got.back(), "last");
  // Only the matches are sorted. The first and last names stay put, so the checks above prove
  // their places in the chain.
  std::sort(got.begin() + 1, got.end() - 1);
  EXPECT_EQ(got[1], at("a.c"));
  EXPECT_EQ(got[2], at("b.c"));
}

TEST_F(GlobTest, WildcardDirectoryPartReadsSubdirectories) {
  // The directory part is itself a pattern, so glob checks "x" in each
  // directory through the symbolic-link-aware stat hook.
  subdir("s1");
  subdir("s2");
  subdir("s3");
  touch("s1/x");
  touch("s2/x");
  touch("plain");
  // s3 holds no x and "plain" is not a directory, so neither may add a name.
  EXPECT_EQ(sorted("*/x"), (names{at("s1/x"), at("s2/x")}));
  EXPECT_EQ(sorted("s*/*", seq_existing_only), (names{at("s1/x"), at("s2/x")}));
}

TEST_F(GlobTest, MemberPatternsExpandInsideTheArchive) {
  touch("y.o");
  touch("x.o");
  touch("z.c");
  // The members are stored as y.o, x.o, z.c, deliberately out of order, so that the results below
  // can show sorting.
  ASSERT_EQ(system(("cd " + dir + " && ar rc lib.a y.o x.o z.c 2>/dev/null").c_str()), 0);
  std::string lib = at("lib.a");
  // Unlike sorted(), this returns the names in chain order, so the cases check that the parser
  // itself puts x.o before y.o.
  auto members = [&](const std::string &text, int flags = 0, const char *prefix = 0) {
    return parse(text.c_str(), 0, flags, prefix).names;
  };
  EXPECT_EQ(members(lib + "(*.o)"), (names{lib + "(x.o)", lib + "(y.o)"}));
  EXPECT_EQ(members(lib + "(*.q)"), (names{lib + "(*.q)"}));
  EXPECT_EQ(members(lib + "(*.o z.c)"), (names{lib + "(x.o)", lib + "(y.o)", lib + "(z.c)"}));
  // The prefix goes in front of the finished names but takes no part in finding the archive.
  EXPECT_EQ(members(lib + "(*.o)", 0, "pre:"),
            (names{"pre:" + lib + "(x.o)", "pre:" + lib + "(y.o)"}));
  // Without archive handling this is an ordinary file pattern that matches nothing, so it stays as
  // it is.
  EXPECT_EQ(members(lib + "(*.o)", seq_no_archive), (names{lib + "(*.o)"}));

  std::string text = lib + "(*.o)";
  char *p = text.data();
  struct nameseq *n = PARSE_FILE_SEQ(&p, nameseq, 0, NULL, seq_no_intern);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->name, lib + "(x.o)");
  EXPECT_FALSE(strcache_iscached(n->name));
}

// Sets HOME to a known value for each test and puts the old state back afterwards, since the
// environment is shared by the whole process.
struct TildeTest : NameSeqTest {
  void SetUp() override {
    NameSeqTest::SetUp();
    const char *home = getenv("HOME");
    // Kept apart from the value, so that an unset HOME is unset again rather than restored as an
    // empty one.
    had_home = home != 0;
    if (home) saved_home = home;
    setenv("HOME", "/h", 1);
  }
  void TearDown() override {
    if (had_home)
      setenv("HOME", saved_home.c_str(), 1);
    else
      unsetenv("HOME");
  }
  // Turns the heap string from tilde_expand into a std::string and frees it. A null result,
  // meaning that the user is unknown, becomes "<null>" so that it can be compared like the others.
  static std::string expand(const char *name) {
    char *r = tilde_expand(name);
    std::string out = r ? r : "<null>";
    free(r);
    return out;
  }
  bool had_home;
  std::string saved_home;
};

TEST_F(TildeTest, ExpandsHomeAndUsers) {
  EXPECT_EQ(expand("~/x"), "/h/x");
  EXPECT_EQ(expand("~"), "/h");
  // These two cases count on root's home directory being /root on the host.
  EXPECT_EQ(expand("~root/x"), "/root/x");
  EXPECT_EQ(expand("~root"), "/root");
  EXPECT_EQ(expand("~nosuchuser-qq/x"), "<null>");

  // The makefile's HOME wins over the environment's.
  define_variable_in_set("HOME", 4, "/from-var", o_file, 0, nullptr, nullptr);
  EXPECT_EQ(expand("~/y"), "/from-var/y");
  // Variables outlive the test, so this one must go or later tests would see /from-var instead of
  // the environment's HOME.
  undefine_variable_in_set("HOME", 4, o_file, nullptr);
}

// A tilde name that cannot be expanded is kept as written rather than dropped. seq_no_glob turns
// off tilde expansion along with wildcards.
TEST_F(TildeTest, ParserExpandsOrKeepsTildeNames) {
  EXPECT_EQ(parse("~/x ~nosuchuser-qq/x").names, (names{"/h/x", "~nosuchuser-qq/x"}));
  EXPECT_EQ(parse("~/x", 0, seq_no_glob).names, (names{"~/x"}));
}

}  // namespace
