// A fresh directory under /tmp that a test works in: entered on creation,
// left and removed with everything in it on destruction.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class scratch_dir {
 public:
  explicit scratch_dir(const char *prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
    EXPECT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    EXPECT_EQ(chdir(path_.c_str()), 0);
  }
  ~scratch_dir() {
    EXPECT_EQ(chdir(old_cwd_), 0);
    std::string cmd = "rm -rf '" + path_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  char old_cwd_[4096];
};
