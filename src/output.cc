// Output synchronisation: each job's standard output and standard error are gathered in
// temporary files (unlinked at once) and copied out whole when the unit ends, under a
// lock on the shared output so that concurrent invocations do not interleave either.
#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job.h"
#include "misc.h"
#include "prefetch.h"
#include "switches.h"

struct stringlist *output_sync_option;
enum output_sync_type output_sync = os_none;

// The scope whose block diagnostics go to, or null.
static struct output *output_context;

// Standard output and standard error are one file: a job's two streams are gathered in
// one temporary file, which keeps their lines in the order they were written.
static bool streams_meet;

// No temporary file could be made: the warning is given once, and from then on what
// cannot be gathered goes out unsynchronised.
static bool capture_failed;

// Whether descriptors A and B are open on the same file.
static bool same_file(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A parent that gathers a command's whole output (a recursive line under recurse, or one
// it did not recognise as recursive) names the file in the command's environment, as the
// device and inode numbers; gathering again would only copy every byte twice. Only the
// name tells: any program may hand us an unlinked file of its own.
static const char gathered_variable[] = "MAKE_GATHERED_OUTPUT";

static std::string file_identity(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "";
  return std::to_string((unsigned long long)st.st_dev) + ":" +
         std::to_string((unsigned long long)st.st_ino);
}

static bool gathered_by_parent(void) {
  const char *named = getenv(gathered_variable);
  return named != 0 && named[0] != '\0' && file_identity(1) == named;
}

std::vector<char *> output_child_environment(char **envp, const struct output *o,
                                             std::string &entry) {
  entry = std::string(gathered_variable) + "=" + file_identity(o->sink[0]);
  std::vector<char *> env;
  const size_t len = sizeof gathered_variable - 1;
  for (char **ep = envp; *ep != 0; ++ep)
    if (strncmp(*ep, gathered_variable, len) != 0 || (*ep)[len] != '=') env.push_back(*ep);
  env.push_back(entry.data());
  env.push_back(0);
  return env;
}

void output_sync_decode(void) {
  if (output_sync_option == 0 || output_sync_option->idx == 0) return;
  const char *type = output_sync_option->list[output_sync_option->idx - 1];
  static const struct {
    const char *name;            // the TYPE word of -O
    enum output_sync_type type;  // what it selects
  } types[] = {
      {"none", os_none}, {"line", os_line}, {"target", os_target}, {"recurse", os_recurse}};
  output_sync = os_none;
  bool known = false;
  for (const auto &t : types)
    if (strcmp(type, t.name) == 0) {
      output_sync = t.type;
      known = true;
    }
  if (!known) fatal(NILF, _("unknown output-sync type `%s'"), type);
  if (output_sync != os_none && gathered_by_parent()) output_sync = os_none;
  streams_meet = same_file(1, 2);
}

// A new temporary file in TMPDIR, unlinked, not inherited by children; -1 on failure.
static int temporary_file(void) {
  const char *dir = getenv("TMPDIR");
  std::string templ = dir != 0 && dir[0] != '\0' ? dir : P_tmpdir;
  if (templ.back() != '/') templ += '/';
  templ += "QoXXXXXX";
  int fd = mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(templ.c_str());
  // With less room than a job commonly prints, gathering would soon give up: the output
  // is not gathered at all.
  const unsigned long long least_room = 1 << 20;
  struct statvfs vfs;
  if (fstatvfs(fd, &vfs) == 0 && (unsigned long long)vfs.f_bavail * vfs.f_frsize < least_room) {
    close(fd);
    errno = ENOSPC;
    return -1;
  }
  return fd;
}

static void warn_unsynchronized(int errnum) {
  if (capture_failed) return;
  capture_failed = true;
  error(NILF,
        _("warning: cannot create a temporary file to gather output (%s): output is not "
          "synchronized."),
        strerror(errnum));
}

// A pipe for one of a command's streams: its read end, which never blocks, in FEED and its
// write end in SINK, neither inherited; false on failure.
static bool feed_pipe(int *feed, int *sink) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  *feed = fds[0];
  *sink = fds[1];
  return true;
}

// A process that a job left running in the background may still write to FEED, whose
// write ends the program has closed. Once the job's block is out, what it writes was never
// shown; it must not die of a closed pipe either, so a process of its own, holding no other
// descriptor, reads it to the end.
static void outlive_writers(int feed) {
  struct pollfd p = {feed, POLLIN, 0};
  bool writers = poll(&p, 1, 0) != 1 || (p.revents & POLLHUP) == 0;
  if (!writers || handling_fatal_signal) return;
  prefetch_stop();
  if (fork() != 0) return;
  // The program's handlers would act on its behalf.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&fatal_signal_set, sig) == 1) sigaction(sig, &dfl, 0);
  sigprocmask(SIG_UNBLOCK, &fatal_signal_set, 0);
  if (feed > 0) close_range(0, (unsigned int)feed - 1, 0);
  close_range((unsigned int)feed + 1, ~0U, 0);
  char buf[4096];
  for (;;) {
    ssize_t n = read(feed, buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) n = poll(&p, 1, -1);  // the pipe never blocks a read
    if (n == 0 || (n < 0 && errno != EINTR)) _exit(0);
  }
}

static void close_output(struct output *o) {
  // Where both streams meet, the second of each pair is the first.
  if (o->err >= 0 && o->err != o->out) close(o->err);
  if (o->sink[1] >= 0 && o->sink[1] != o->sink[0]) close(o->sink[1]);
  for (int fd : {o->sink[0], o->out})
    if (fd >= 0) close(fd);
  for (int stream : {0, 1}) {
    int fd = o->feed[stream];
    if (fd < 0 || (stream == 1 && fd == o->feed[0])) continue;
    outlive_writers(fd);
    close(fd);
  }
  *o = output_none();
}

// Gives O its temporary files and pipes; false (after the warning, the first time) when
// they cannot be made.
static bool open_output(struct output *o) {
  if (o->out >= 0) return true;
  o->out = temporary_file();
  bool made = o->out >= 0 && feed_pipe(&o->feed[0], &o->sink[0]);
  if (made && streams_meet) {
    o->err = o->out;
    o->feed[1] = o->feed[0];
    o->sink[1] = o->sink[0];
  } else if (made) {
    o->err = temporary_file();
    made = o->err >= 0 && feed_pipe(&o->feed[1], &o->sink[1]);
  }
  if (made) return true;
  int saved_errno = errno;
  close_output(o);
  warn_unsynchronized(saved_errno);
  return false;
}

bool output_start_command(struct output *o, bool recursive) {
  bool gather = output_sync == os_recurse || (output_sync != os_none && !recursive);
  // One block per command, and whatever was gathered comes before an ungathered command.
  if (output_sync == os_line || !gather) output_flush(o);
  return gather && open_output(o);
}

// Writes to a standard stream what was gathered. A reader that stops reading must not
// keep the program from stopping, so the fatal signals may come in meanwhile (their
// handler ends the program). While one is handled, nothing waits for the reader: what
// the stream does not take at once is dropped.
static void write_gathered(int fd, const char *buf, size_t len) {
  if (!handling_fatal_signal) {
    sigset_t saved;
    sigprocmask(SIG_UNBLOCK, &fatal_signal_set, &saved);
    write_all(fd, buf, len);
    sigprocmask(SIG_SETMASK, &saved, 0);
    return;
  }
  while (len > 0) {
    struct pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    // A pipe that polls writable takes this much without blocking.
    ssize_t n = write(fd, buf, len < PIPE_BUF ? len : PIPE_BUF);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buf += n;
    len -= (size_t)n;
  }
}

// Copies the whole of temporary file FROM to descriptor TO, then empties FROM.
static void copy_out(int from, int to) {
  char buf[8192];
  if (lseek(from, 0, SEEK_SET) < 0) return;
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    write_gathered(to, buf, (size_t)n);
  }
  // What is gathered next starts the file again.
  if (ftruncate(from, 0) == 0) lseek(from, 0, SEEK_SET);
}

static bool empty_file(int fd) {
  struct stat st;
  return fstat(fd, &st) != 0 || st.st_size == 0;
}

// A record lock of TYPE (or its release, F_UNLCK) covering a whole file.
static struct flock whole_file(short type) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

// The descriptor the blocks are locked on: the first standard stream that takes record
// locks (a terminal, a pipe and a file all do), or -1. A lock on the shared output itself
// serialises every invocation writing there, and needs no file of its own.
static int lock_descriptor(void) {
  static int fd = -2;  // -2 until the first block asks
  if (fd == -2) {
    fd = -1;
    for (int candidate : {1, 2}) {
      struct flock fl = whole_file(F_WRLCK);
      if (fcntl(candidate, F_GETLK, &fl) == 0) {
        fd = candidate;
        break;
      }
    }
  }
  return fd;
}

// Takes (LOCK) or drops the lock that keeps the blocks of concurrent invocations apart.
static void output_lock(bool lock) {
  int fd = lock_descriptor();
  if (fd < 0) return;
  struct flock fl = whole_file(lock ? F_WRLCK : F_UNLCK);
  int r;
  do r = fcntl(fd, lock ? F_SETLKW : F_SETLK, &fl);
  while (r < 0 && errno == EINTR);
}

static void write_directory_line(int entering) {
  std::string line = working_directory_line(entering);
  write_gathered(1, line.data(), line.size());
}

// Puts LEN bytes of STREAM (0 for standard output, 1 for standard error) into O's file
// for it. A file that cannot take them all (its file system is full) gets no more: what
// it holds goes out first, then the rest and all that follows straight to the stream.
static void gather(struct output *o, int stream, const char *buf, size_t len) {
  int file = stream == 0 ? o->out : o->err;
  // Where both streams meet, they go out together on standard output.
  int to = file == o->out ? 1 : 2;
  if (!o->direct[stream]) {
    size_t done = write_all(file, buf, len);
    if (done == len) return;
    warn_unsynchronized(errno);
    buf += done;
    len -= done;
    fflush(stdout);
    fflush(stderr);
    output_lock(true);
    copy_out(file, to);
    output_lock(false);
    o->direct[stream] = true;
    if (file == o->out && file == o->err) o->direct[1 - stream] = true;
  }
  write_gathered(to, buf, len);
}

void output_drain(struct output *o) {
  char buf[65536];
  for (int stream : {0, 1}) {
    if (o->feed[stream] < 0 || (stream == 1 && o->feed[1] == o->feed[0])) continue;
    for (;;) {
      ssize_t n = read(o->feed[stream], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      gather(o, stream, buf, (size_t)n);
    }
  }
}

void output_flush(struct output *o) {
  if (o->out < 0) return;
  output_drain(o);
  bool out_empty = empty_file(o->out), err_empty = o->err == o->out || empty_file(o->err);
  if (out_empty && err_empty) return;
  // What the program itself has buffered was written before this block.
  fflush(stdout);
  fflush(stderr);
  output_lock(true);
  bool frame = output_frames_directory();
  if (frame) write_directory_line(1);
  if (!out_empty) copy_out(o->out, 1);
  if (!err_empty) copy_out(o->err, 2);
  if (frame) write_directory_line(0);
  output_lock(false);
}

void output_close(struct output *o) {
  output_flush(o);
  close_output(o);
}

output_scope::output_scope(struct output *o) : saved(output_context) {
  output_context = o;
}

output_scope::~output_scope() {
  output_context = saved;
}

bool output_capture_line(int stream, const std::string &line) {
  struct output *o = output_context;
  if (o == 0 || o->out < 0) return false;
  // What the job wrote before comes first.
  output_drain(o);
  gather(o, stream == 2 ? 1 : 0, line.data(), line.size());
  return true;
}

bool output_frames_directory(void) {
  return output_sync != os_none && print_directory_flag && !capture_failed;
}
