// Tests of reading file times ahead of the goal walk: what is read ahead
// agrees with what the walk would read itself, what must not be read ahead
// never is, and nothing read ahead is used once reading stopped. There is one
// prefetch in a process, so the test on the disk lays out one graph that
// holds every kind of file.
#include "prefetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_fs.h"
#include "file.h"
#include "scratch_dir.h"
#include "switches.h"
#include "tables.h"

namespace {

// Enough files for the threads to be started.
constexpr int kFiles = 1500;

// A record for NAME, entered under a name of its own in this process.
struct file *record(const std::string &name) {
  return enter_file(strcache_add(name.c_str()));
}

// Prepends FILE to the prerequisites of TARGET.
void add_prereq(struct file *target, struct file *file) {
  struct dep *d = (struct dep *)xcalloc(sizeof(struct dep));
  d->file = file;
  d->next = target->deps;
  target->deps = d;
}

// A goal list with the one goal TARGET.
struct dep *goal_list(struct file *target) {
  struct dep *g = (struct dep *)xcalloc(sizeof(struct dep));
  g->file = target;
  return g;
}

void make_dated(const std::string &name, long long s, long ns) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  close(fd);
  struct timespec times[2] = {{s, ns}, {s, ns}};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

unsigned int usable_cpus() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

TEST(PrefetchTest, TestFileSystemIsNeverReadFromThreads) {
  init_global_tables_once();
  fake_fs disk;
  struct file *top = record("pf_fake_top");
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "pf_fake_" + std::to_string(i);
    disk.file(name, 1600000000 + i);
    add_prereq(top, record(name));
  }
  prefetch_start(goal_list(top));
  for (struct dep *d = top->deps; d != 0; d = d->next)
    ASSERT_EQ(prefetched_mtime(d->file), mtime_unknown) << d->file->name;
  EXPECT_EQ(f_mtime(top->deps->file, 0), file_timestamp_cons(0, 1600000000 + kFiles - 1, 0));
}

TEST(PrefetchTest, ReadAheadTimesAgreeWithTheWalkUntilStopped) {
  if (usable_cpus() < 2) GTEST_SKIP() << "one processor: nothing is read ahead";
  init_global_tables_once();
  ASSERT_EQ(fs, &real_fs);
  scratch_dir dir("prefetch_test");

  // Files the walk reads from the disk, each dated differently; some missing,
  // one under a name whose directory part is a plain file.
  struct file *top = record("pf_top");
  top->phony = 1;
  std::vector<struct file *> plain;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "pf_" + std::to_string(i);
    make_dated(name, 1600000000 + i, i * 1000);
    plain.push_back(record(name));
  }
  for (int i = 0; i < 50; ++i) plain.push_back(record("pf_missing_" + std::to_string(i)));
  plain.push_back(record("pf_0/below"));

  // Files whose time the threads must leave to the walk.
  make_dated("pf_phony", 1600000000, 0);
  struct file *phony = record("pf_phony");
  phony->phony = 1;
  make_dated("pf_decided", 1600000000, 0);
  struct file *decided = record("pf_decided");
  decided->last_mtime = mtime_old;
  struct file *member = record("pf_lib.a(m.o)");
  make_dated("pf_ancient", -100, 0);  // out of range: the walk warns about it
  struct file *ancient = record("pf_ancient");
  make_dated("pf_renamed", 1600000000, 0);
  struct file *renamed = record("pf_renamed");
  std::vector<struct file *> left = {phony, decided, member, ancient, renamed};

  for (struct file *f : left) add_prereq(top, f);
  for (auto it = plain.rbegin(); it != plain.rend(); ++it) add_prereq(top, *it);
  prefetch_start(goal_list(top));
  rename_file(renamed, strcache_add("pf_renamed_elsewhere"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  int ready = 0;
  for (struct file *f : plain) {
    file_timestamp ahead = prefetched_mtime(f);
    file_timestamp own = name_mtime(f->name);
    if (ahead != mtime_unknown) {
      ++ready;
      ASSERT_EQ(ahead, own) << f->name;
    }
    ASSERT_EQ(f_mtime(f, 0), own) << f->name;
  }
  EXPECT_GT(ready, 0);
  for (struct file *f : left) EXPECT_EQ(prefetched_mtime(f), mtime_unknown) << f->name;

  // Once stopped, a file changed afterwards is read again.
  prefetch_stop();
  make_dated("pf_1", 1700000000, 0);
  EXPECT_EQ(prefetched_mtime(plain[1]), mtime_unknown);
  EXPECT_EQ(f_mtime(plain[1], 0), file_timestamp_cons(0, 1700000000, 0));
}

}  // namespace
