// The real file system behind the seam of fs.h.
#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "prefetch.h"

// Implements the file-system operations with POSIX calls and gathers them in one table, which
// callers reach through a replaceable pointer. The stat, link and directory wrappers repeat a call
// that a signal interrupted, so EINTR doesn't reach the caller. A directory listing is a DIR
// pointer passed around as an opaque fs_dir, from opening through reading to closing.
static int real_stat(const char *name, struct stat *st) {
  int r;
  do r = stat(name, st);
  while (r != 0 && errno == EINTR);
  return r;
}

static int real_lstat(const char *name, struct stat *st) {
  int r;
  do r = lstat(name, st);
  while (r != 0 && errno == EINTR);
  return r;
}

static ssize_t real_read_link(const char *name, char *buf, size_t size) {
  ssize_t n;
  do n = readlink(name, buf, size);
  while (n < 0 && errno == EINTR);
  return n;
}

static struct fs_dir *real_open_dir(const char *name) {
  DIR *d;
  do {
    errno = 0;
    d = opendir(name);
  } while (d == 0 && errno == EINTR);
  return (struct fs_dir *)d;
}

static const char *real_read_dir(struct fs_dir *dir) {
  struct dirent *d;
  do {
    // readdir returns null both at the end and on error; clearing errno first lets the caller tell
    // them apart.
    errno = 0;
    d = readdir((DIR *)dir);
  } while (d == 0 && errno == EINTR);
  return d != 0 ? d->d_name : 0;
}

static void real_close_dir(struct fs_dir *dir) {
  closedir((DIR *)dir);
}

static int touch_fail(const char **step, const char *what, int fd) {
  // close may overwrite errno, so the cause of the failure is saved around it.
  int e = errno;
  *step = what;
  if (fd >= 0) close(fd);
  errno = e;
  return -1;
}

static int real_touch(const char *name, const char **step) {
  int fd = open(name, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return touch_fail(step, "touch: open: ", -1);

  struct stat st;
  int r;
  do r = fstat(fd, &st);
  while (r != 0 && errno == EINTR);
  if (r != 0) return touch_fail(step, "touch: fstat: ", fd);

  // Rewriting the first byte in place updates the time without changing
  // the contents; an empty file gets a byte that is cut off again.
  char buf = 'x';
  // At the end of an empty file read returns 0 and leaves the 'x' in buf; only a negative result
  // is a failure.
  if (read(fd, &buf, 1) < 0) return touch_fail(step, "touch: read: ", fd);
  if (lseek(fd, 0L, SEEK_SET) < 0L) return touch_fail(step, "touch: lseek: ", fd);
  if (write(fd, &buf, 1) < 0) return touch_fail(step, "touch: write: ", fd);

  // st predates the write, so size 0 still identifies a file that was empty or has just been
  // created.
  if (st.st_size == 0) {
    close(fd);
    fd = open(name, O_RDWR | O_TRUNC, 0666);
    if (fd < 0) return touch_fail(step, "touch: open: ", -1);
  }
  close(fd);
  return 0;
}

static int real_remove(const char *name) {
  // Times read ahead would not see the file gone.
  prefetch_stop();
  return unlink(name);
}

static void real_now(struct timespec *ts, int *resolution_ns) {
  if (clock_gettime(CLOCK_REALTIME, ts) == 0) {
    *resolution_ns = 1;
    return;
  }
  struct timeval tv;
  if (gettimeofday(&tv, 0) == 0) {
    ts->tv_sec = tv.tv_sec;
    // Microseconds to nanoseconds: 250000 becomes 250000000.
    ts->tv_nsec = tv.tv_usec * 1000;
    *resolution_ns = 1000;
    return;
  }
  ts->tv_sec = time(0);
  ts->tv_nsec = 0;
  *resolution_ns = 1000000000;
}

// The initializers are positional and must follow the member order of fs_ops.
const struct fs_ops real_fs = {real_stat,     real_lstat,    real_read_link,
                               real_open_dir, real_read_dir, real_close_dir,
                               real_touch,    real_remove,   real_now};

const struct fs_ops *fs = &real_fs;
