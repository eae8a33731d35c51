// Tests of the driver's helpers that stand apart from a whole run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "file.h"
#include "switches.h"
#include "tables.h"
#include "variable.h"

namespace {

// Checks how expand_command_line_file cleans a file name: leading ./ removed, ~ expanded, the
// result interned and an empty name refused. The global tables are set up before each test.
struct MainTest : ::testing::Test {
  void SetUp() override { init_global_tables_once(); }
};

std::string normalised(const char *name) {
  // The function takes a writable char pointer, so a literal is copied first.
  std::string copy(name);
  return expand_command_line_file(copy.data());
}

TEST_F(MainTest, CommandLineFileNamesLoseLeadingDotSlashes) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"foo", "foo"}, {"./foo", "foo"}, {".//foo", "foo"},  {"././/a/b", "a/b"}, {"./", "./"},
      {".//", "./"},  {"./.x", ".x"},   {"../up", "../up"}, {"a/./b", "a/./b"},  {"/abs", "/abs"},
  };
  // Only leading ./ parts go, with any extra slashes: ././/a/b becomes a/b. When nothing would
  // remain, ./ is kept.
  for (const auto &c : cases) EXPECT_EQ(normalised(c.in), c.out) << c.in;
}

TEST_F(MainTest, CommandLineFileNamesAreInterned) {
  std::string a = "./same", b = "same";
  // Compares pointers, not text.
  EXPECT_EQ(expand_command_line_file(a.data()), expand_command_line_file(b.data()));
}

TEST_F(MainTest, CommandLineFileNamesExpandTheHomeDirectory) {
  const char *home = getenv("HOME");
  if (home == nullptr) GTEST_SKIP() << "HOME is not set";
  EXPECT_EQ(normalised("~/x"), std::string(home) + "/x");
}

TEST_F(MainTest, EmptyFileNameIsFatal) {
  EXPECT_EXIT(normalised(""), testing::ExitedWithCode(2),
              "make: \\*\\*\\* empty string invalid as file name\\.  Stop\\.");
}

}  // namespace
