// Tests of the directory cache: existence questions, impossible names,
// shared listings, the open-stream limit and the dump section.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "file.h"
#include "tables.h"
#include "variable.h"

namespace {

// Scratch directories stay until the process ends: listings are keyed by
// inode and never invalidated, and a removed directory's inode may come back
// for the directory of a later test.
const std::string &scratch_root() {
  static std::string root;
  static pid_t owner;
  if (root.empty()) {
    char tmpl[] = "/tmp/dircacheXXXXXX";
    root = mkdtemp(tmpl);
    owner = getpid();
    // Children of death tests exit through here too; only the owner cleans up.
    atexit([] {
      if (getpid() == owner && system(("rm -rf " + root).c_str()) != 0) abort();
    });
  }
  return root;
}

// A fresh directory per test, so that every test works on names no other
// test has put in the cache.
struct DirTest : ::testing::Test {
  void SetUp() override {
    init_global_tables_once();
    std::string tmpl = scratch_root() + "/tXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  std::string at(const std::string &name) const { return dir + "/" + name; }
  void touch(const std::string &name) const { std::ofstream(at(name)) << ""; }
  void subdir(const std::string &name) const { ASSERT_EQ(mkdir(at(name).c_str(), 0755), 0); }
  std::vector<std::string> glob_all(const std::string &pattern) const {
    std::string text = at(pattern);
    char *p = text.data();
    std::vector<std::string> out;
    for (struct nameseq *n = PARSE_FILE_SEQ(&p, nameseq, 0, NULL, seq_existing_only); n != 0;
         n = n->next)
      out.push_back(n->name);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir;
};

TEST_F(DirTest, ExistenceSplitsAtLastSlash) {
  touch("foo");
  subdir("d");
  touch("d/g");
  struct {
    std::string path;
    int exists;
  } cases[] = {
      {at("foo"), 1},     {at("nofoo"), 0}, {at("d/"), 1}, {at("d/g"), 1}, {at("foo/"), 0},
      {at("nodir/x"), 0}, {at("d//g"), 1},  {"/etc", 1},   {"/", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(file_exists_p(c.path.c_str()), c.exists) << c.path;
}

TEST_F(DirTest, ImpossibleMarkHidesNameReadFromDisk) {
  touch("x");
  touch("y");
  EXPECT_EQ(dir_file_exists_p(dir.c_str(), "nothing"), 0);  // reads the whole listing
  EXPECT_EQ(file_exists_p(at("x").c_str()), 1);
  EXPECT_EQ(file_impossible_p(at("x").c_str()), 0);

  file_impossible(at("x").c_str());
  EXPECT_EQ(file_impossible_p(at("x").c_str()), 1);
  EXPECT_EQ(file_exists_p(at("x").c_str()), 0);
  EXPECT_EQ(dir_file_exists_p(dir.c_str(), "x"), 0);
  EXPECT_EQ(file_exists_p(at("y").c_str()), 1);
  EXPECT_EQ(glob_all("*"), (std::vector<std::string>{at("y")}));
}

TEST_F(DirTest, ImpossibleNamesInMissingDirectory) {
  std::string name = at("missing/x");
  EXPECT_EQ(file_impossible_p(name.c_str()), 0);
  file_impossible(name.c_str());
  EXPECT_EQ(file_impossible_p(name.c_str()), 1);
  EXPECT_EQ(file_exists_p(name.c_str()), 0);
  EXPECT_EQ(file_exists_p(at("missing/other").c_str()), 0);
}

TEST_F(DirTest, TwoSpellingsOfOneDirectoryShareOneListing) {
  subdir("a");
  touch("a/early");
  std::string plain = at("a"), dotted = at("a/.");
  EXPECT_EQ(dir_file_exists_p(plain.c_str(), "nothing"), 0);  // read to the end

  // The listing is not read again, whichever spelling asks.
  touch("a/late");
  EXPECT_EQ(dir_file_exists_p(dotted.c_str(), "early"), 1);
  EXPECT_EQ(dir_file_exists_p(dotted.c_str(), "late"), 0);

  file_impossible(at("a/./early").c_str());
  EXPECT_EQ(file_impossible_p(at("a/early").c_str()), 1);

  // The spellings stay distinct records with interned names.
  const char *name = dir_name(plain.c_str());
  EXPECT_STREQ(name, plain.c_str());
  EXPECT_TRUE(strcache_iscached(name));
  EXPECT_EQ(dir_name(plain.c_str()), name);
  EXPECT_NE(dir_name(dotted.c_str()), name);
  EXPECT_NE(dir_name((plain + "/").c_str()), name);
}

// The one-lookup probe the implicit search uses answers exactly as the two
// plain questions, whether the listing is unread, partly read or complete.
TEST_F(DirTest, ProbeAnswersAsPlainQuestions) {
  touch("a");
  touch("b");
  subdir("d");
  touch("d/e");
  file_impossible(at("gone").c_str());
  struct {
    std::string path;
    int impossible;
    int exists;
  } cases[] = {
      {at("a"), 0, 1},       {at("gone"), 1, 0}, {at("zz"), 0, 0},
      {at("b"), 0, 1},       {at("d/"), 0, 1},   {at("d/e"), 0, 1},
      {at("nodir/x"), 0, 0}, {at("a"), 0, 1},    {at("x(y)"), 0, 0},
  };
  for (const auto &c : cases) {
    struct dir_probe probe;
    EXPECT_EQ(file_impossible_probe(c.path.c_str(), &probe), c.impossible) << c.path;
    EXPECT_EQ(file_impossible_p(c.path.c_str()), c.impossible) << c.path;
    if (c.impossible) continue;
    EXPECT_EQ(probed_file_exists_p(c.path.c_str(), &probe), c.exists) << c.path;
    EXPECT_EQ(file_exists_p(c.path.c_str()), c.exists) << c.path;
  }
  // A name marked impossible after the listing was read hides it from both.
  file_impossible(at("b").c_str());
  struct dir_probe probe;
  EXPECT_EQ(file_impossible_probe(at("b").c_str(), &probe), 1);
  EXPECT_EQ(file_exists_p(at("b").c_str()), 0);
}

// Names are asked about across more directories than split_path remembers, in
// turn, with directory names that are prefixes of one another; every answer
// must come from the name's own listing, whichever way its mark was made.
TEST_F(DirTest, MarksStayInTheirOwnDirectory) {
  const std::vector<std::string> dirs = {"d1", "d10", "d2", "d20", "d3", "d30"};
  for (const std::string &d : dirs) {
    subdir(d);
    touch(d + "/f");
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::string marked = at(dirs[i] + "/m");
    struct dir_probe probe;
    ASSERT_EQ(file_impossible_probe(marked.c_str(), &probe), 0);
    ASSERT_EQ(probed_file_exists_p(marked.c_str(), &probe), 0);
    if (i % 2 == 0)
      probed_file_impossible(marked.c_str(), &probe);
    else
      file_impossible(marked.c_str());
  }
  for (int round = 0; round < 2; ++round)
    for (const std::string &d : dirs) {
      EXPECT_EQ(file_impossible_p(at(d + "/m").c_str()), 1) << d;
      EXPECT_EQ(file_impossible_p(at(d + "/n").c_str()), 0) << d;
      EXPECT_EQ(file_exists_p(at(d + "/f").c_str()), 1) << d;
      EXPECT_EQ(file_exists_p(at(d + "/m").c_str()), 0) << d;
      EXPECT_EQ(glob_all(d + "/*"), (std::vector<std::string>{at(d + "/f")})) << d;
    }
}

// Enough marks to make the listing grow several times: every name must still
// be answered from its record, the grown table's and the ones read from disk.
TEST_F(DirTest, ManyMarksInOneListing) {
  for (int i = 0; i < 50; ++i) touch("real" + std::to_string(i));
  for (int i = 0; i < 3000; ++i) {
    std::string marked = at("m" + std::to_string(i));
    struct dir_probe probe;
    ASSERT_EQ(file_impossible_probe(marked.c_str(), &probe), 0) << marked;
    ASSERT_EQ(probed_file_exists_p(marked.c_str(), &probe), 0) << marked;
    probed_file_impossible(marked.c_str(), &probe);
  }
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(file_impossible_p(at("m" + std::to_string(i)).c_str()), 1) << i;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(file_exists_p(at("real" + std::to_string(i)).c_str()), 1) << i;
    ASSERT_EQ(file_impossible_p(at("real" + std::to_string(i)).c_str()), 0) << i;
  }
  EXPECT_EQ(file_impossible_p(at("m3000").c_str()), 0);
  EXPECT_EQ(glob_all("*").size(), 50u);
}

// The dump's line for the listing of directory D (a path under the test's).
std::string dump_line(const std::string &d) {
  struct stat st;
  if (stat(d.c_str(), &st) != 0) return "stat failed";
  testing::internal::CaptureStdout();
  print_dir_data_base();
  std::string out = testing::internal::GetCapturedStdout();
  std::string head = "\n# " + d + " (device " + std::to_string(st.st_dev) + ", inode " +
                     std::to_string(st.st_ino) + "): ";
  size_t at = out.find(head);
  if (at == std::string::npos) return "no line";
  at += head.size();
  return out.substr(at, out.find('\n', at) - at);
}

// Marks of every kind of name: ones whose stem (the text before the last
// period) is in the listing, ones without such a stem, a stem marked itself,
// a name marked twice. Each is impossible and absent, its neighbours are not,
// and the dump counts each name once.
TEST_F(DirTest, MarksOfEveryShapeCountOnce) {
  for (const char *name : {"s1", "s2", "s2.h", "t.y"}) touch(name);
  EXPECT_EQ(dir_file_exists_p(dir.c_str(), "nothing"), 0);  // reads the whole listing
  const std::vector<std::string> marked = {
      "s1.c", "s1.o",  "s2.c,v", "s1.c.o", "nostem.c", ".c", "s1.a_suffix_too_long_to_share",
      "s1.",  "t.y.c", "t.c",    "s2.h",   "s1",
  };
  for (size_t i = 0; i < marked.size(); ++i) {
    std::string path = at(marked[i]);
    struct dir_probe probe;
    if (i % 2 == 0 && file_impossible_probe(path.c_str(), &probe) == 0)
      probed_file_impossible(path.c_str(), &probe);
    else
      file_impossible(path.c_str());
  }
  file_impossible(at("s1.c").c_str());
  for (const std::string &name : marked) {
    std::string path = at(name);
    struct dir_probe probe;
    EXPECT_EQ(file_impossible_probe(path.c_str(), &probe), 1) << name;
    EXPECT_EQ(file_impossible_p(path.c_str()), 1) << name;
    EXPECT_EQ(file_exists_p(path.c_str()), 0) << name;
    EXPECT_EQ(dir_file_exists_p(dir.c_str(), name.c_str()), 0) << name;
  }
  for (const char *name : {"s1.h", "s2.o", "s1.c.c", "s", "s1.c,v", "t"}) {
    std::string path = at(name);
    struct dir_probe probe;
    EXPECT_EQ(file_impossible_probe(path.c_str(), &probe), 0) << name;
    EXPECT_EQ(probed_file_exists_p(path.c_str(), &probe), 0) << name;
    EXPECT_EQ(file_impossible_p(path.c_str()), 0) << name;
  }
  EXPECT_EQ(file_exists_p(at("s2").c_str()), 1);
  EXPECT_EQ(glob_all("*"), (std::vector<std::string>{at("s2"), at("t.y")}));
  // ".", "..", s2 and t.y are left of the names on the disk.
  EXPECT_EQ(dump_line(dir), "4 files, " + std::to_string(marked.size()) + " impossibilities.");
}

// Names marked before the listing reached them: a mark on a stem that is only
// a mark itself, then both read from the disk, which replaces both marks.
TEST_F(DirTest, NamesReadAfterTheirMarksReplaceThem) {
  touch("p");
  touch("p.c");
  file_impossible(at("p").c_str());
  file_impossible(at("p.c").c_str());
  EXPECT_EQ(file_exists_p(at("p.c").c_str()), 0);  // answered by the mark, nothing read
  EXPECT_EQ(file_impossible_p(at("p.c").c_str()), 1);
  EXPECT_EQ(dump_line(dir), "No files, 2 impossibilities so far.");

  EXPECT_EQ(dir_file_exists_p(dir.c_str(), "absent"), 0);  // reads the rest
  for (const char *name : {"p", "p.c"}) {
    EXPECT_EQ(file_impossible_p(at(name).c_str()), 0) << name;
    EXPECT_EQ(file_exists_p(at(name).c_str()), 1) << name;
  }
  EXPECT_EQ(dump_line(dir), "4 files, no impossibilities.");
  // A new mark on the stem read from the disk is a mark like any other.
  file_impossible(at("p.o").c_str());
  EXPECT_EQ(file_impossible_p(at("p.o").c_str()), 1);
  EXPECT_EQ(dump_line(dir), "4 files, 1 impossibilities.");
}

int open_descriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d) != 0) ++n;
  closedir(d);
  return n;
}

TEST_F(DirTest, NoMoreThanNineStreamsStayOpen) {
  std::vector<std::string> dirs;
  for (int i = 0; i < 12; ++i) {
    dirs.push_back(at("s" + std::to_string(i)));
    subdir("s" + std::to_string(i));
    touch("s" + std::to_string(i) + "/f");
  }
  int before = open_descriptors();
  // Finding a name stops reading there and keeps the stream for later questions.
  for (const auto &d : dirs) EXPECT_EQ(dir_file_exists_p(d.c_str(), "f"), 1) << d;
  int during = open_descriptors();
  EXPECT_GE(during, before);
  EXPECT_LE(during - before, 9);

  // Asking for an absent name reads each listing to its end and closes it.
  for (const auto &d : dirs) {
    EXPECT_EQ(dir_file_exists_p(d.c_str(), "absent"), 0) << d;
    EXPECT_EQ(dir_file_exists_p(d.c_str(), "f"), 1) << d;
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(DirTest, DumpDescribesEachDirectory) {
  subdir("full");
  touch("full/one");
  touch("full/two");
  touch("plainfile");
  EXPECT_EQ(dir_file_exists_p(at("full").c_str(), "absent"), 0);
  file_impossible(at("full/never").c_str());
  EXPECT_EQ(dir_file_exists_p(at("plainfile").c_str(), "x"), 0);
  EXPECT_EQ(dir_file_exists_p(at("gone").c_str(), "x"), 0);

  struct stat full, plain;
  ASSERT_EQ(stat(at("full").c_str(), &full), 0);
  ASSERT_EQ(stat(at("plainfile").c_str(), &plain), 0);

  testing::internal::CaptureStdout();
  print_dir_data_base();
  std::string out = testing::internal::GetCapturedStdout();

  auto has_line = [&](const std::string &line) {
    return out.find("\n" + line + "\n") != std::string::npos;
  };
  EXPECT_EQ(out.substr(0, 16), "\n# Directories\n\n");
  // The listing holds ".", ".." and the two files.
  EXPECT_TRUE(has_line("# " + at("full") + " (device " + std::to_string(full.st_dev) + ", inode " +
                       std::to_string(full.st_ino) + "): 4 files, 1 impossibilities."))
      << out;
  EXPECT_TRUE(has_line("# " + at("plainfile") + " (device " + std::to_string(plain.st_dev) +
                       ", inode " + std::to_string(plain.st_ino) + "): could not be opened."))
      << out;
  EXPECT_TRUE(has_line("# " + at("gone") + ": could not be stat'd.")) << out;
  EXPECT_NE(out.find(" impossibilities in "), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 14), " directories.\n");
}

}  // namespace
