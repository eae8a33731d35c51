// Tests of the diagnostics, allocation wrappers and text utilities.
#include "misc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file.h"

namespace {

// Diagnostics name the program and its depth; each test sets both and restores them.
class MiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_program = program;
    saved_makelevel = makelevel;
    // A name other than make shows that the messages take their prefix from program.
    program = "qmk";
    makelevel = 0;
  }
  void TearDown() override {
    program = saved_program;
    makelevel = saved_makelevel;
  }

  const char *saved_program;
  unsigned int saved_makelevel;
};

using MiscDeathTest = MiscTest;

const struct floc makefile_12 = {"Makefile", 12};

TEST_F(MiscTest, ErrorPrefixNamesLocationOrProgram) {
  // A location without a file name counts as no location, and its line number is not printed.
  const struct floc no_file = {nullptr, 7};
  struct error_case {
    const struct floc *flocp;  // location given
    unsigned int level;        // makelevel
    const char *expected;      // standard error
  };
  // The level appears in brackets only after the program name and only when it is not zero; a
  // message with a location leaves it out, as the second case shows at level 3.
  const error_case cases[] = {
      {&makefile_12, 0, "Makefile:12: bad 5\n"},
      {&makefile_12, 3, "Makefile:12: bad 5\n"},
      {NILF, 0, "qmk: bad 5\n"},
      {NILF, 2, "qmk[2]: bad 5\n"},
      {&no_file, 0, "qmk: bad 5\n"},
  };
  for (const error_case &c : cases) {
    makelevel = c.level;
    testing::internal::CaptureStderr();
    error(c.flocp, "bad %d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

TEST_F(MiscTest, MessageGoesToStandardOutput) {
  testing::internal::CaptureStdout();
  // A nonzero first argument asks for the program prefix, zero prints the text alone, and a null
  // format prints nothing at all, not even a newline.
  message(1, "note %s", "x");
  makelevel = 1;
  message(1, "deep");
  message(0, "plain");
  message(1, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "qmk: note x\nqmk[1]: deep\nplain\n");
}

TEST_F(MiscTest, PerrorAddsSystemText) {
  testing::internal::CaptureStderr();
  // Set after the capture starts, since opening the capture makes system calls that could change
  // errno.
  errno = ENOENT;
  perror_with_name("open: ", "gone.mk");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("qmk: open: gone.mk: ") + strerror(ENOENT) + "\n");
}

TEST_F(MiscDeathTest, FatalStopsWithStatusTwo) {
  // The statement runs in a child process, so the exit does not end the test run. The ^ and $ make
  // the pattern cover the whole of standard error.
  EXPECT_EXIT(fatal(&makefile_12, "missing separator"), testing::ExitedWithCode(2),
              "^Makefile:12: \\*\\*\\* missing separator\\.  Stop\\.\n$");
  makelevel = 2;
  EXPECT_EXIT(fatal(NILF, "no %s", "way"), testing::ExitedWithCode(2),
              "^qmk\\[2\\]: \\*\\*\\* no way\\.  Stop\\.\n$");
  makelevel = 0;
  errno = EACCES;
  EXPECT_EXIT(pfatal_with_name("out"), testing::ExitedWithCode(2),
              std::string("^qmk: \\*\\*\\* out: ") + strerror(EACCES) + "\\.  Stop\\.\n$");
}

TEST_F(MiscTest, AllocationWrappers) {
  // A request for zero bytes must still give a block with at least one usable byte, which the
  // write below relies on.
  char *one = static_cast<char *>(xmalloc(0));
  ASSERT_NE(one, nullptr);
  one[0] = 'x';
  free(one);
  char *zeroed = static_cast<char *>(xcalloc(0));
  EXPECT_EQ(zeroed[0], '\0');
  free(zeroed);

  // A null pointer makes xrealloc allocate afresh; growing from 4 to 1000 bytes must then keep the
  // old contents.
  char *grown = static_cast<char *>(xrealloc(nullptr, 4));
  memcpy(grown, "abc", 4);
  grown = static_cast<char *>(xrealloc(grown, 1000));
  EXPECT_STREQ(grown, "abc");
  free(grown);

  char *dup = xstrdup("text");
  EXPECT_STREQ(dup, "text");
  free(dup);

  char *cut = xstrndup("abcdef", 3);
  EXPECT_STREQ(cut, "abc");
  free(cut);
  char *padded = xstrndup("ab", 5);  // stops at the terminator, zero-fills the rest
  // Compares all six bytes, the five asked for plus the terminator; a string comparison would stop
  // at the first zero and miss the padding.
  EXPECT_EQ(std::string(padded, 6), std::string("ab\0\0\0\0", 6));
  free(padded);
}

TEST_F(MiscDeathTest, ExhaustedMemoryIsFatal) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The inner check needs its own #if, because a compiler without __has_feature could not parse the
// call even behind a defined() test in the same expression.
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(UNDER_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#else
  auto exhaust = [] {
    // Limits the address space to 256 MiB, so the 1 GiB request below must fail. It is set inside
    // the lambda, which runs in the child, and so does not bind the later tests.
    struct rlimit limit = {256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
    xmalloc(1u << 30);
  };
  EXPECT_EXIT(exhaust(), testing::ExitedWithCode(2),
              "^qmk: \\*\\*\\* virtual memory exhausted\\.  Stop\\.\n$");
#endif
}

TEST_F(MiscTest, ConcatJoinsIntoSharedBuffer) {
  EXPECT_STREQ(concat(0), "");
  // The count says how many pieces follow, so a null piece does not end the list but counts as
  // empty.
  EXPECT_STREQ(concat(3, "a", nullptr, "b"), "ab");
  EXPECT_STREQ(concat(4, "", "x", "", "yz"), "xyz");
  const char *first = concat(1, "short");
  // The same address comes back, so a result holds only until the next call: first now reads
  // "other".
  EXPECT_EQ(concat(1, "other"), first);  // reused, not reallocated

  // Pieces that outgrow the buffer several times over.
  std::string a(100, 'a'), b(300, 'b'), c(2000, 'c');
  // 2400 characters in one call, so growing the buffer must keep the pieces already copied.
  EXPECT_EQ(concat(3, a.c_str(), b.c_str(), c.c_str()), a + b + c);
  std::string exact(4000, 'e');
  EXPECT_EQ(concat(2, exact.c_str(), "!"), exact + "!");
}

TEST_F(MiscTest, FindNextTokenSkipsBlanks) {
  struct token_case {
    const char *text;   // scanned text
    const char *token;  // expected token, or null
    size_t rest;        // offset of the position afterwards
  };
  // rest counts from the start of the text: in "  foo bar" two blanks and three letters give 5.
  // Without a token the position does not move, even past blanks, hence 0 for "   ".
  const token_case cases[] = {
      {"  foo bar", "foo", 5}, {"\t x\t", "x", 3}, {"word", "word", 4},
      {"   ", nullptr, 0},     {"", nullptr, 0},
  };
  for (const token_case &c : cases) {
    const char *pos = c.text;
    // A marker value: when there is no token the length must be left untouched.
    size_t len = 99;
    char *tok = find_next_token(&pos, &len);
    if (c.token == nullptr) {
      EXPECT_EQ(tok, nullptr) << '"' << c.text << '"';
      EXPECT_EQ(len, 99u);
    } else {
      ASSERT_NE(tok, nullptr) << c.text;
      EXPECT_EQ(std::string(tok, len), c.token);
    }
    EXPECT_EQ(pos, c.text + c.rest) << '"' << c.text << '"';
  }
  const char *pos = " a b";
  // The length pointer may be null. The token is not cut off in the text, so the comparison sees
  // everything from its start.
  EXPECT_STREQ(find_next_token(&pos, nullptr), "a b");
  EXPECT_STREQ(pos, " b");
  EXPECT_STREQ(end_of_token("ab\tc"), "\tc");
  EXPECT_STREQ(next_token(" \t c "), "c ");
}

TEST_F(MiscTest, LindexStopsAtLimit) {
  const char *s = "abcabc";
  // The first c is returned, not the one at offset 5. The limit is exclusive, so a limit of s + 2
  // below no longer reaches it, and equal start and limit make an empty range.
  EXPECT_EQ(lindex(s, s + 6, 'c'), s + 2);
  EXPECT_EQ(lindex(s, s + 2, 'c'), nullptr);
  EXPECT_EQ(lindex(s, s, 'a'), nullptr);
}

TEST_F(MiscTest, AlphaCompareSortsFirstByteSigned) {
  // As a signed byte \x80 is -128, below the 0 that ends the empty string, so "\x80z" sorts first.
  // In second place it counts as 128, so "a\x80" follows "ab".
  std::vector<const char *> words = {"b", "ab", "", "a", "\x80z", "a\x80", "aa"};
  qsort(words.data(), words.size(), sizeof(const char *), alpha_compare);
  // A high first byte counts as negative; later bytes compare unsigned.
  std::vector<std::string> sorted(words.begin(), words.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"\x80z", "", "a", "aa", "ab", "a\x80", "b"}));
}

TEST_F(MiscTest, CopyDepChainSharesInternedNames) {
  char private_text[] = "$$(foo)";
  struct dep second = {};
  second.name = private_text;
  // This flag makes copy_dep_chain give the copy its own duplicate of the name; the first dep,
  // without it, shares its name pointer with the copy.
  second.need_2nd_expansion = 1;
  second.ignore_mtime = 1;
  struct dep first = {};
  first.next = &second;
  first.name = "interned.o";
  first.stem = "interned";
  first.changed = 3;

  struct dep *copy = copy_dep_chain(&first);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->next, nullptr);
  EXPECT_NE(copy, &first);
  EXPECT_NE(copy->next, &second);
  EXPECT_EQ(copy->next->next, nullptr);
  EXPECT_EQ(copy->name, first.name);
  EXPECT_EQ(copy->stem, first.stem);
  EXPECT_EQ(copy->changed, 3u);
  EXPECT_NE(copy->next->name, second.name);
  EXPECT_STREQ(copy->next->name, private_text);
  EXPECT_EQ(copy->next->ignore_mtime, 1u);
  // The duplicated name belongs to the copy and has to be freed while the link that points to it
  // still exists.
  free(const_cast<char *>(copy->next->name));
  free_dep_chain(copy);
  EXPECT_EQ(copy_dep_chain(nullptr), nullptr);

  // The released chains are checked by the leak sanitizer.
  struct nameseq *ns = nullptr;
  for (const char *n : {"x", "y"}) {
    auto *link = static_cast<struct nameseq *>(xmalloc(sizeof(struct nameseq)));
    *link = {ns, n};
    // Links are put in front, giving y then x. The names are literals, so free_ns_chain may free
    // only the links.
    ns = link;
  }
  free_ns_chain(ns);
}

TEST_F(MiscDeathTest, CloseStdoutReportsWriteErrors) {
  auto full_disk = [] {
    // Status 3 keeps a failed setup apart from the 1 that close_stdout exits with on a write
    // error.
    if (freopen("/dev/full", "w", stdout) == nullptr) exit(3);
    // Writing to /dev/full fails with ENOSPC, but fputs only fills the buffer, so the error comes
    // up when close_stdout flushes it.
    fputs("lost", stdout);
    close_stdout();
    exit(0);
  };
  EXPECT_EXIT(full_disk(), testing::ExitedWithCode(1),
              std::string("^qmk: write error: ") + strerror(ENOSPC) + "\n$");

  auto flagged = [] {
    if (freopen("/dev/null", "w", stdout) == nullptr) exit(3);
    (void)fgetc(stdout);  // reading a write-only stream sets its error flag
    close_stdout();
    exit(0);
  };
  // The stream's error flag was set by an earlier operation and the close itself succeeds, so the
  // message carries no system text.
  EXPECT_EXIT(flagged(), testing::ExitedWithCode(1), "^qmk: write error\n$");

  auto clean = [] {
    if (freopen("/dev/null", "w", stdout) == nullptr) exit(3);
    fputs("kept", stdout);
    close_stdout();
    exit(0);
  };
  // Here close_stdout returns, so the status is that of the lambda's own exit(0), and nothing may
  // reach standard error.
  EXPECT_EXIT(clean(), testing::ExitedWithCode(0), "^$");
}

}  // namespace
