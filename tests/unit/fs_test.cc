// Tests that the directory cache, vpath search and target deletion ask the
// file system in use, here the in-memory one, rather than the disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_fs.h"
#include "file.h"
#include "job.h"
#include "switches.h"
#include "tables.h"

namespace {

// A new fixture is built for each test, so every test starts with an empty file system and gets
// the real one back when disk_ is destroyed.
struct FsSeamTest : ::testing::Test {
  // Runs after disk_ is constructed, so the in-memory file system is already in use here.
  void SetUp() override { init_global_tables_once(); }
  fake_fs disk_;
};

file_timestamp stamp(long long s, int ns) {
  return file_timestamp_cons(nullptr, s, ns);
}

TEST_F(FsSeamTest, DirectoryCacheListsTheFileSystemInUse) {
  disk_.file("seam_dir/a.c", 100);
  // Creating this file also creates seam_dir/sub, which the listing of seam_dir must then show;
  // b.c sits one level lower and must not appear there.
  disk_.file("seam_dir/sub/b.c", 100);
  EXPECT_TRUE(dir_file_exists_p("seam_dir", "a.c"));
  EXPECT_TRUE(dir_file_exists_p("seam_dir", "sub"));
  EXPECT_FALSE(dir_file_exists_p("seam_dir", "b.c"));
  EXPECT_TRUE(file_exists_p("seam_dir/sub/b.c"));
  EXPECT_FALSE(file_exists_p("seam_missing_dir/a.c"));
}

TEST_F(FsSeamTest, VpathSearchFindsAndDatesThroughTheFileSystemInUse) {
  disk_.file("seam_inc2/x.seamh", 5000, 250);
  // seam_inc1 is never created, so the search has to pass over a missing directory before it
  // reaches seam_inc2.
  std::string pattern = "%.seamh", dirs = "seam_inc1:seam_inc2";
  construct_vpath_list(pattern.data(), dirs.data());
  // Starts as unknown, so the 5000 s and 250 ns checked below can only have come from the search.
  file_timestamp mtime = mtime_unknown;
  const char *found = vpath_search("x.seamh", &mtime, nullptr, nullptr);
  const char *missing = vpath_search("y.seamh", nullptr, nullptr, nullptr);
  construct_vpath_list(pattern.data(), nullptr);
  EXPECT_STREQ(found, "seam_inc2/x.seamh");
  EXPECT_EQ(mtime, stamp(5000, 250));
  EXPECT_EQ(missing, nullptr);
}

TEST_F(FsSeamTest, FailedTargetIsDeletedOnlyWhenItsRecipeChangedIt) {
  disk_.file("seam_changed", 2000);
  disk_.file("seam_same", 1000);
  struct file *changed = enter_file(strcache_add("seam_changed"));
  struct file *same = enter_file(strcache_add("seam_same"));
  // Both targets are recorded at 1000 s; the disk has seam_changed at 2000 and seam_same still at
  // 1000, so only the first differs.
  changed->last_mtime = stamp(1000, 0);
  same->last_mtime = stamp(1000, 0);
  struct child c1 = {}, c2 = {};
  c1.file = changed;
  c2.file = same;
  testing::internal::CaptureStderr();
  delete_child_targets(&c1);
  delete_child_targets(&c2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(disk_.removed(), std::vector<std::string>{"seam_changed"});
  EXPECT_FALSE(disk_.exists("seam_changed"));
  EXPECT_TRUE(disk_.exists("seam_same"));
  // Comparing the whole captured text also shows that the unchanged target produced no message.
  EXPECT_EQ(err, std::string(program) + ": *** Deleting file `seam_changed'\n");
}

TEST_F(FsSeamTest, IntermediateFilesMadeInTheRunAreRemovedThroughTheFileSystemInUse) {
  disk_.file("seam_mid", 3000);
  disk_.file("seam_kept", 3000);
  struct file *mid = enter_file(strcache_add("seam_mid"));
  struct file *kept = enter_file(strcache_add("seam_kept"));
  // Both files get the same flags, leaving mtime_before_update as the only field set differently
  // between them.
  for (struct file *f : {mid, kept}) {
    f->intermediate = 1;
    f->update_status = us_success;
  }
  mid->mtime_before_update = mtime_nonexistent;
  kept->mtime_before_update = stamp(3000, 0);  // it was there before the run
  testing::internal::CaptureStdout();
  remove_intermediates(0);
  std::string out = testing::internal::GetCapturedStdout();
  // Cleared so that a later pass over intermediate files in this process does not pick these two
  // up.
  mid->intermediate = kept->intermediate = 0;
  EXPECT_EQ(disk_.removed(), std::vector<std::string>{"seam_mid"});
  EXPECT_EQ(out, "rm seam_mid\n");
}

}  // namespace
