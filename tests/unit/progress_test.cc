// Tests of the progress announcement's format.
#include <gtest/gtest.h>

#include <string>

#include "job.h"

namespace {

struct format_case {
  const char *format;    // the --progress value
  progress_figures fig;  // the figures at the time
  double elapsed;        // seconds since the start
  const char *expected;  // the announcement
};

TEST(ProgressTest, FormatWritesEachFigure) {
  const format_case cases[] = {
      // {started, finished, walk_done}
      {"[%f/%t] ", {7, 3, false}, 0, "[3/7+] "},
      {"[%f/%t] ", {7, 7, true}, 0, "[7/7] "},
      {"%r running", {7, 3, false}, 0, "4 running"},
      {"%p", {3, 1, false}, 0, "33%"},
      {"%p", {0, 0, true}, 0, "0%"},
      {"%p", {5, 5, true}, 0, "100%"},
      {"%e s", {1, 0, false}, 12.345, "12.3 s"},
      {"100%% %f", {2, 2, true}, 0, "100% 2"},
      // An unknown letter, and a lone percent sign at the end, stay as written.
      {"%q %", {1, 0, false}, 0, "%q %"},
      {"", {2, 1, false}, 0, ""},
  };
  for (const format_case &c : cases)
    EXPECT_EQ(format_progress(c.format, c.fig, c.elapsed), c.expected) << c.format;
}

}  // namespace
