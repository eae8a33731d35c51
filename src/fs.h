// The questions the goal walk, the directory cache, the searches and target
// deletion ask of the file system, behind one seam: the real system by
// default, an in-memory file system with its own clock in unit tests.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

// A directory being listed; what it holds belongs to the implementation.
struct fs_dir;

// One implementation of the file system. Every call answers like the system
// call it is named after (0, or -1 with errno set) and retries on EINTR.
struct fs_ops {
  int (*stat_path)(const char *name, struct stat *st);             // stat, following links
  int (*lstat_path)(const char *name, struct stat *st);            // stat of a link itself
  ssize_t (*read_link)(const char *name, char *buf, size_t size);  // bytes read, no NUL added
  struct fs_dir *(*open_dir)(const char *name);  // null with errno when it cannot be listed
  const char *(*read_dir)(struct fs_dir *dir);   // next name; null at the end, errno set on error
  void (*close_dir)(struct fs_dir *dir);         // ends the listing
  // Updates the time of NAME, creating it empty when missing; on failure
  // *STEP names the step that failed, as "touch: open: ".
  int (*touch)(const char *name, const char **step);
  int (*remove)(const char *name);                       // unlink
  void (*now)(struct timespec *ts, int *resolution_ns);  // the clock that dates files
};

// The real file system.
extern const struct fs_ops real_fs;
// The implementation in use; real_fs unless a test put another in.
extern const struct fs_ops *fs;
