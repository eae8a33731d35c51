// Job control: running recipe lines as child processes within the job slots and the
// load limit, reaping them, and sharing the slots of a whole tree of invocations through
// the jobserver pipe.
#include "job.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "explain.h"
#include "prefetch.h"
#include "recipe_log.h"
#include "switches.h"
#include "variable.h"

struct child *children = 0;
unsigned int job_slots_used = 0;
int job_fds[2] = {-1, -1};
int job_rfd = -1;
unsigned int master_job_slots = 0;
unsigned int jobserver_tokens = 0;

// Jobs held back because the load was too high; newest first.
static struct child *waiting_jobs = 0;

// Children started in the current second, less those reaped since; feeds the load guess.
static unsigned long job_counter = 0;

// Some running child owns the real standard input.
static int good_stdin_used = 0;

// A pipe whose write end is closed: standard input of every other child.
static int bad_stdin = -1;

// Whether .DELETE_ON_ERROR is a target: -1 until the first failure asks.
static int delete_on_error = -1;

// The token byte of the jobserver pipe.
static const char jobserver_token = '+';

const char *pid2str(pid_t pid) {
  static char buf[24];
  snprintf(buf, sizeof buf, "%ld", (long)pid);
  return buf;
}

void block_sigs(void) {
  sigprocmask(SIG_BLOCK, &fatal_signal_set, 0);
}

void unblock_sigs(void) {
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, 0);
}

void child_handler(int) {
  // Closing the descriptor makes a read of a token that has not started yet fail at
  // once, so the reader goes back to reaping instead of sleeping.
  if (job_rfd >= 0) {
    close(job_rfd);
    job_rfd = -1;
  }
}

static void job_noop(int) {}

// Makes SIGCHLD interrupt system calls while a token is read, and while jobs wait on the
// load, wakes the read once a second so that the load is checked again.
static void set_child_handler_action_flags(int set_handler, int set_alarm) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = child_handler;
  sa.sa_flags = set_handler ? 0 : SA_RESTART;
  sigaction(SIGCHLD, &sa, 0);
  if (!set_alarm) return;
  if (set_handler) {
    sa.sa_handler = job_noop;
    sa.sa_flags = 0;
    sigaction(SIGALRM, &sa, 0);
    alarm(1);
  } else {
    alarm(0);
    sa.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &sa, 0);
  }
}

static void release_argv(char **argv) {
  if (argv == 0) return;
  free(argv[0]);
  free(argv);
}

static void child_error(const char *target_name, int exit_code, int exit_sig, int coredump,
                        int ignored) {
  if (ignored && silent_flag) return;
  if (exit_sig != 0)
    error(NILF, "*** [%s] %s%s", target_name, strsignal(exit_sig),
          coredump ? _(" (core dumped)") : "");
  else if (ignored)
    error(NILF, _("[%s] Error %d (ignored)"), target_name, exit_code);
  else
    error(NILF, _("*** [%s] Error %d"), target_name, exit_code);
}

// Writes one token back into the jobserver pipe.
static int write_token(void) {
  ssize_t r;
  do {
    r = write(job_fds[1], &jobserver_token, 1);
  } while (r < 0 && errno == EINTR);
  return r == 1;
}

static void free_child(struct child *child) {
  if (jobserver_tokens == 0)
    fatal(NILF, "INTERNAL: Freeing child %p (%s) but no tokens left!\n", (void *)child,
          child->file->name);
  // The last job of an invocation runs on its free token, which is never written.
  if (job_fds[1] >= 0 && jobserver_tokens > 1) {
    if (!write_token()) pfatal_with_name(_("write jobserver"));
    DB(db_jobs, (_("Released token for child %p (%s).\n"), (void *)child, child->file->name));
  }
  --jobserver_tokens;
  trace_recipe_ended(child);
  progress_recipe_ended(child);
  // Even a job cut short by a signal shows what it printed.
  output_close(&child->output);
  if (handling_fatal_signal) return;  // the program is about to end

  for (unsigned int i = 0; i < child->file->cmds->ncommand_lines; ++i)
    free(child->command_lines[i]);
  free(child->command_lines);
  if (child->environment != 0) {
    for (char **ep = child->environment; *ep != 0; ++ep) free(*ep);
    free(child->environment);
  }
  free(child);
}

// Takes the next non-empty command of the job; 0 when the recipe is exhausted.
static int job_next_command(struct child *child) {
  while (child->command_ptr == 0 || *child->command_ptr == '\0') {
    if (child->command_line == child->file->cmds->ncommand_lines) {
      child->command_ptr = 0;
      return 0;
    }
    child->command_ptr = child->command_lines[child->command_line++];
  }
  return 1;
}

// The one-minute load plus a guess at the load of children started too recently to show.
static int load_too_high(void) {
  static int lossage = -1;  // the error number reported last, -1 for none
  static time_t last_now;
  static double last_second_load;

  if (max_load_average < 0) return 0;

  double load;
  make_access();
  if (getloadavg(&load, 1) != 1) {
    if (lossage == -1 || errno != lossage) {
      if (errno == 0)
        error(NILF, _("cannot enforce load limits on this operating system"));
      else
        perror_with_name(_("cannot enforce load limit: "), "getloadavg");
    }
    lossage = errno;
    load = 0;
  }
  user_access();

  time_t now = time(0);
  if (now > last_now) {
    last_second_load = last_now == now - 1 ? 0.25 * job_counter : 0;
    job_counter = 0;
    last_now = now;
  }
  double guess = load + 0.25 * (job_counter + last_second_load);
  DB(db_jobs, ("Estimated system load = %f (actual = %f) (max requested = %f)\n", guess, load,
               max_load_average));
  return guess >= max_load_average;
}

// Gives the child process standard input: the real one to one child at a time, an empty
// pipe to the others.
static int child_stdin(struct child *child) {
  if (bad_stdin == -1) {
    int pd[2];
    if (pipe(pd) == 0) {
      close(pd[1]);
      bad_stdin = pd[0];
      fcntl(bad_stdin, F_SETFD, FD_CLOEXEC);
    }
  }
  child->good_stdin = !good_stdin_used;
  if (child->good_stdin) good_stdin_used = 1;
  return child->good_stdin ? 0 : bad_stdin;
}

// In the child of vfork, before exec: it shares the parent's memory, so it only changes
// its own signal dispositions, mask and descriptors.
[[noreturn]] static void run_child(int stdin_fd, char **argv, char **envp, bool recursive,
                                   const struct output *out) {
  // The parent's handlers would run on the parent's data: take the defaults (an ignored
  // signal is not in the set and stays ignored).
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&fatal_signal_set, sig) == 1) sigaction(sig, &sa, 0);
  sigaction(SIGCHLD, &sa, 0);
  unblock_sigs();
  if (!recursive && job_fds[0] >= 0) {
    close(job_fds[0]);
    close(job_fds[1]);
  }
  if (job_rfd >= 0) close(job_rfd);
  if (stack_limit.rlim_cur != 0) setrlimit(RLIMIT_STACK, &stack_limit);
  if (out != 0) dup2(out->sink[1], 2);
  child_execute_job(stdin_fd, out != 0 ? out->sink[0] : 1, argv, envp);
}

// Starts a child process for ARGV. The fatal signals stay blocked after a successful
// start until the job is on the chain.
static void fork_command(struct child *child, char **argv, bool recursive, bool gathered) {
  struct file *file = child->file;
  fflush(stdout);
  fflush(stderr);
  int stdin_fd = child_stdin(child);
  child->deleted = 0;
  if (child->environment == 0) child->environment = target_environment(file);

  char **envp = child->environment;
  std::string gathered_entry;
  std::vector<char *> gathered_env;
  if (gathered) {
    gathered_env = output_child_environment(envp, &child->output, gathered_entry);
    envp = gathered_env.data();
  }

  prefetch_stop();
  block_sigs();
  child->remote = 0;
  char **parent_environ = environ;
  child->pid = vfork();
  environ = parent_environ;
  if (child->pid == 0) run_child(stdin_fd, argv, envp, recursive, gathered ? &child->output : 0);
  release_argv(argv);
  if (child->pid < 0) {
    unblock_sigs();
    perror_with_name("vfork", "");
    file->update_status = 2;
    notice_finished_file(file);
    return;
  }
  ++job_counter;
  set_command_state(file, cs_running);
}

// The shell reduced to its no-op ":" needs no process.
static bool shell_noop_p(char **argv) {
  return is_bourne_compatible_shell(argv[0]) && argv[1] != 0 &&
         (strcmp(argv[1], "-c") == 0 || strcmp(argv[1], "-ec") == 0) && argv[2] != 0 &&
         strcmp(argv[2], ":") == 0 && argv[3] == 0;
}

// Runs the job's current command. Returns false when the caller should go on to the next
// command, true when a child runs or the target is finished.
static bool start_current_command(struct child *child) {
  struct file *file = child->file;
  char *line_flags = &file->cmds->lines_flags[child->command_line - 1];
  int flags = file->command_flags | *line_flags;
  child->noerror = (flags & line_noerror) != 0;

  // Prefixes may also come out of the expansion.
  char *p = child->command_ptr;
  for (;; ++p) {
    if (*p == '@')
      flags |= line_silent;
    else if (*p == '+')
      flags |= line_recurse;
    else if (*p == '-')
      child->noerror = 1;
    else if (!ISBLANK(*p))
      break;
  }
  *line_flags |= flags & line_recurse;
  bool recursive = (flags & line_recurse) != 0;

  char *end;
  char **argv = construct_command_argv(p, &end, file, *line_flags, 0);
  if (end == 0) {
    child->command_ptr = 0;
  } else {
    *end = '\0';
    child->command_ptr = end + 1;
  }

  if (question_flag && argv != 0 && !recursive) {
    release_argv(argv);
    file->update_status = 1;
    notice_finished_file(file);
    return true;
  }
  if (touch_flag && !recursive) {
    release_argv(argv);
    argv = 0;
  }
  if (argv == 0) return false;

  std::string announcement;
  if (!child->announced) {
    child->announced = 1;
    trace_recipe_started(child);
    announcement = progress_recipe_started();
  }
  // The echoed line goes with the command's output.
  bool gathered = output_start_command(&child->output, recursive);
  {
    output_scope scope(gathered ? &child->output : 0);
    if (just_print_flag || !((flags & line_silent) || silent_flag))
      message(0, "%s%s", announcement.c_str(), p);
    else if (!announcement.empty())
      progress_silent_recipe(announcement, file->name);
    else
      message(0, 0);  // no text, but the directory announcement is due
  }
  ++commands_started;

  if (shell_noop_p(argv) || (just_print_flag && !recursive)) {
    release_argv(argv);
    return false;
  }
  fork_command(child, argv, recursive, gathered);
  return true;
}

static void start_job_command(struct child *child) {
  for (;;) {
    if (child->command_ptr != 0 && start_current_command(child)) return;
    if (!job_next_command(child)) break;
  }
  // Nothing more to run (every line was empty, or skipped as under -n).
  set_command_state(child->file, cs_running);
  child->file->update_status = 0;
  notice_finished_file(child->file);
}

// Starts the job unless the load is too high, in which case it waits; 0 when it waits.
static int start_waiting_job(struct child *child) {
  struct file *file = child->file;
  child->remote = start_remote_job_p(1);
  if (job_slots_used > 0 && load_too_high()) {
    set_command_state(file, cs_running);
    child->next = waiting_jobs;
    waiting_jobs = child;
    return 0;
  }

  start_job_command(child);
  if (file->command_state == cs_running) {
    child->next = children;
    DB(db_jobs, (_("Putting child %p (%s) PID %s%s on the chain.\n"), (void *)child, file->name,
                 pid2str(child->pid), child->remote ? _(" (remote)") : ""));
    children = child;
    ++job_slots_used;
    unblock_sigs();
  } else {
    // start_job_command has already recorded the finished target.
    free_child(child);
  }
  return 1;
}

void start_waiting_jobs(void) {
  while (waiting_jobs != 0) {
    reap_children(0, 0);
    struct child *job = waiting_jobs;
    waiting_jobs = job->next;
    if (!start_waiting_job(job)) break;
  }
}

// Joins backslash-newlines that lie inside variable or function references, so that the
// functions never see them; the others stay for the echo and the shell. Works in place.
static void collapse_in_references(char *line) {
  char *in = line, *out = line;
  while (*in != '\0') {
    char c = *out++ = *in++;
    if (c != '$') continue;
    if (*in == '$') {  // an escaped dollar starts no reference
      *out++ = *in++;
      continue;
    }
    if (*in != '(' && *in != '{') continue;
    char open = *in, close = open == '(' ? ')' : '}';
    *out++ = *in++;
    char *ref = out;  // the reference's text starts here in the output
    int depth = 0;
    while (*in != '\0' && !(*in == close && --depth < 0)) {
      if (*in == '\\' && in[1] == '\n') {
        bool quoted = false;
        for (char *q = out; q > ref && q[-1] == '\\'; --q) quoted = !quoted;
        if (!quoted) {
          in = next_token(in + 2);
          while (out > ref && ISBLANK(out[-1])) --out;
          *out++ = ' ';
          continue;
        }
      } else if (*in == open) {
        ++depth;
      }
      *out++ = *in++;
    }
  }
  *out = '\0';
}

// While a token is read: the flag, and the byte the read stores. A fatal signal can end
// the program after the read took the byte from the pipe and before the token was
// counted; its handler then writes the byte back (no jobserver's token is a NUL byte).
static volatile sig_atomic_t reading_token = 0;
static char token_read;

void jobserver_give_back_pending_token(void) {
  if (!reading_token || token_read == '\0') return;
  reading_token = 0;
  ssize_t r;
  do r = write(job_fds[1], &token_read, 1);
  while (r < 0 && errno == EINTR);
}

// Reads one token, counting it before the fatal signals can come in again; false when
// the read failed.
static bool read_token(struct child *child, int *read_errno) {
  sigset_t saved;
  token_read = '\0';
  reading_token = 1;
  ssize_t got = read(job_rfd, &token_read, 1);
  *read_errno = errno;
  sigprocmask(SIG_BLOCK, &fatal_signal_set, &saved);
  reading_token = 0;
  if (got == 1) {
    ++jobserver_tokens;
    DB(db_jobs, (_("Obtained token for child %p (%s).\n"), (void *)child, child->file->name));
  } else if (got == 0) {
    // End of file: every writer is gone, which the stale error number would hide.
    *read_errno = EPIPE;
  }
  sigprocmask(SIG_SETMASK, &saved, 0);
  return got == 1;
}

// Whether a running job's output is drained by this invocation.
static bool children_feeding(void) {
  for (struct child *c = children; c != 0; c = c->next)
    if (output_feeding(&c->output)) return true;
  return false;
}

// Drains the jobs' output until one of them may have ended (or TOKEN_FD, unless -1, has a
// token to read, which is returned): SIGCHLD is blocked from the look for a dead child
// until the wait, so that its arrival in between ends the wait.
static bool drain_children(int token_fd) {
  std::vector<struct pollfd> fds;
  std::vector<struct output *> outputs;  // the job whose pipe each entry of fds is
  if (token_fd >= 0) {
    fds.push_back({token_fd, POLLIN, 0});
    outputs.push_back(0);
  }
  for (struct child *c = children; c != 0; c = c->next)
    for (int stream : {0, 1}) {
      int fd = c->output.feed[stream];
      if (fd < 0 || (stream == 1 && fd == c->output.feed[0])) continue;
      fds.push_back({fd, POLLIN, 0});
      outputs.push_back(&c->output);
    }
  sigset_t chld, saved;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &saved);
  siginfo_t info;
  info.si_pid = 0;
  int r = waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | WNOHANG);
  if (r == 0 && info.si_pid == 0) {
    sigset_t during = saved;
    sigdelset(&during, SIGCHLD);
    if (ppoll(fds.data(), fds.size(), 0, &during) <= 0)
      for (struct pollfd &p : fds) p.revents = 0;
  }
  sigprocmask(SIG_SETMASK, &saved, 0);
  bool token = false;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents != 0 && outputs[i] == 0)
      token = true;
    else if (fds[i].revents != 0)
      output_drain(outputs[i]);
  return token;
}

// Waits for a token of the jobserver pipe, reaping meanwhile. Returns true when one was
// read (and counted), false when this invocation's free token is available.
static bool acquire_token(struct child *child) {
  for (;;) {
    DB(db_jobs, ("Need a job token; we %shave children\n", children != 0 ? "" : "don't "));
    if (jobserver_tokens == 0) return false;
    if (job_rfd < 0) {
      DB(db_jobs, ("Duplicate the job FD\n"));
      job_rfd = dup(job_fds[0]);
      // Without a descriptor the read below could never succeed.
      if (job_rfd < 0) pfatal_with_name(_("dup jobserver"));
    }
    reap_children(0, 0);
    start_waiting_jobs();
    if (jobserver_tokens == 0) return false;
    if (children == 0) fatal(NILF, "INTERNAL: no children as we go to sleep on read\n");

    // Jobs whose output is drained here would block on a full pipe while the read waits
    // for a token that only their end can free: they are drained until a token is there,
    // and should another invocation take it first, the read is woken once a second.
    bool feeding = children_feeding();
    if (feeding && !drain_children(job_rfd)) continue;
    int waiting = waiting_jobs != 0 || feeding;
    set_child_handler_action_flags(1, waiting);
    int saved_errno;
    bool got = read_token(child, &saved_errno);
    set_child_handler_action_flags(0, waiting);

    if (got) return true;
    if (saved_errno != EINTR && saved_errno != EBADF) {
      errno = saved_errno;
      pfatal_with_name(_("read jobs pipe"));
    }
    if (saved_errno == EBADF) DB(db_jobs, ("Read returned EBADF.\n"));
  }
}

char **expand_recipe_lines(struct file *file) {
  struct commands *cmds = file->cmds;
  chop_commands(cmds);
  char **lines = static_cast<char **>(xmalloc((cmds->ncommand_lines + 1) * sizeof(char *)));
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i) {
    collapse_in_references(cmds->command_lines[i]);
    lines[i] = allocated_variable_expand_for_file(cmds->command_lines[i], file);
  }
  return lines;
}

void new_job(struct file *file) {
  struct commands *cmds = file->cmds;
  start_waiting_jobs();
  reap_children(0, 0);

  char **lines = track_recipes_flag ? recipe_job_lines(file) : expand_recipe_lines(file);

  struct child *child = static_cast<struct child *>(xcalloc(sizeof(struct child)));
  child->file = file;
  child->command_lines = lines;
  child->dontcare = file->dontcare;
  child->output = output_none();
  job_next_command(child);

  if (job_slots != 0)
    while (job_slots_used == job_slots) reap_children(1, 0);
  // A token from the pipe is counted as it is read.
  if (job_slots != 0 || job_fds[0] < 0 || !acquire_token(child)) ++jobserver_tokens;

  if (cmds->fileinfo.filenm)
    DB(db_basic, (_("Invoking recipe from %s:%lu to update target `%s'.\n"), cmds->fileinfo.filenm,
                  cmds->fileinfo.lineno, file->name));
  else
    DB(db_basic, (_("Invoking builtin recipe to update target `%s'.\n"), file->name));

  start_waiting_job(child);

  // One job at a time: wait for this one before the caller goes on.
  if (job_slots == 1 || not_parallel)
    while (file->command_state == cs_running) reap_children(1, 0);
}

// Waits for any child and collects it; 0 when none has finished (only without BLOCK),
// -1 when the remaining jobs' processes are already gone (only while a fatal signal is
// handled). A collected child is returned with the fatal signals blocked: it is still
// on the chain, and the signal handler must not wait for it.
static pid_t wait_for_child(int block, int *status) {
  siginfo_t info;
  int r;
  // Look first and collect only once the signals are blocked: a signal that comes in
  // between finds the child still there to wait for.
  for (;;) {
    bool feeding = block && children_feeding();
    info.si_pid = 0;
    r = waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | (block && !feeding ? 0 : WNOHANG));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || info.si_pid != 0 || !feeding) break;
    if (!handling_fatal_signal) {
      drain_children(-1);
      continue;
    }
    // Inside the signal handler nothing is allocated: the jobs are drained as they end.
    for (struct child *c = children; c != 0; c = c->next) output_drain(&c->output);
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, 0);
  }
  if (r < 0) {
    // The code a fatal signal interrupted may have left collected jobs on the chain.
    if (errno == ECHILD && handling_fatal_signal) return -1;
    pfatal_with_name("wait");
  }
  if (info.si_pid == 0) return 0;
  block_sigs();
  pid_t pid;
  do {
    pid = waitpid(info.si_pid, status, 0);
  } while (pid < 0 && errno == EINTR);
  if (pid < 0) pfatal_with_name("wait");
  return pid;
}

static struct child *find_child(pid_t pid) {
  for (struct child *c = children; c != 0; c = c->next)
    if (c->pid == pid) return c;
  return 0;
}

static void unlink_child(struct child *child) {
  struct child **pp = &children;
  while (*pp != child) pp = &(*pp)->next;
  *pp = child->next;
}

// Carries a job on after its command ended: reports a failure, or starts the next command.
// Returns true when the job stays on the chain with a new command running.
static bool job_command_ended(struct child *child, int exit_code, int exit_sig, int coredump,
                              bool *failed) {
  struct file *file = child->file;
  // The report of a failure ends the failed job's block.
  output_scope scope(&child->output);
  *failed = exit_sig != 0 || exit_code != 0;
  // An ignored error does not make a recipe that a fatal signal stopped a success.
  if (*failed && ((!child->noerror && !ignore_errors_flag) || handling_fatal_signal)) {
    if (!child->dontcare) child_error(file->name, exit_code, exit_sig, coredump, 0);
    if (!child->dontcare && explain_flag && keep_going_flag)
      explain_failed(file, exit_code, exit_sig);
    file->update_status = 2;
    if (delete_on_error == -1) {
      struct file *f = lookup_file(".DELETE_ON_ERROR");
      delete_on_error = f != 0 && f->is_target;
    }
    // While the program dies, a failure is as likely the signal's doing as a recipe
    // that exits on it with a status of its own.
    if (exit_sig != 0 || delete_on_error || handling_fatal_signal) delete_child_targets(child);
    return false;
  }

  if (*failed) {
    child_error(file->name, exit_code, exit_sig, coredump, 1);
    *failed = false;
  }
  if (!job_next_command(child)) {
    file->update_status = 0;
    return false;
  }
  if (handling_fatal_signal) {
    file->update_status = 2;
  } else {
    child->remote = start_remote_job_p(0);
    start_job_command(child);
    // The job is consistent again once its new command runs; otherwise the signals stay
    // blocked until it has left the chain.
    if (file->command_state == cs_running) {
      unblock_sigs();
      return true;
    }
  }
  if (file->update_status != 0) delete_child_targets(child);
  return false;
}

void reap_children(int block, int err) {
  static bool announced_waiting = false;
  bool reaped = true;  // the previous round found a dead child

  while ((children != 0 || shell_function_pid != 0) && (block || reaped)) {
    if (err && block) {
      fflush(stdout);
      if (!announced_waiting) {
        announced_waiting = true;
        error(NILF, _("*** Waiting for unfinished jobs...."));
      }
    }
    if (ISDB(db_jobs))
      for (struct child *c = children; c != 0; c = c->next)
        DB(db_jobs, (_("Live child %p (%s) PID %s %s\n"), (void *)c, c->file->name, pid2str(c->pid),
                     c->remote ? _(" (remote)") : ""));

    int status;
    pid_t pid = wait_for_child(block, &status);
    if (pid == 0) break;
    if (pid < 0) {
      // Only the interrupted code could have collected them: nothing is left to wait for,
      // but what they printed still goes out.
      for (struct child *c = children; c != 0; c = c->next) output_close(&c->output);
      children = 0;
      job_slots_used = 0;
      break;
    }
    reaped = true;

    int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    int exit_sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    int coredump = WIFSIGNALED(status) && WCOREDUMP(status);
    if (job_counter > 0) --job_counter;

    if (shell_function_pid != 0 && pid == shell_function_pid) {
      shell_function_completed = (WIFEXITED(status) && exit_code == 127) ? -1 : 1;
      unblock_sigs();
      break;
    }

    struct child *c = find_child(pid);
    if (c == 0) {  // a process inherited from whoever started us
      unblock_sigs();
      continue;
    }

    bool failed_now = exit_sig != 0 || exit_code != 0;
    DB(db_jobs, (failed_now ? _("Reaping losing child %p PID %s %s\n")
                            : _("Reaping winning child %p PID %s %s\n"),
                 (void *)c, pid2str(c->pid), c->remote ? _(" (remote)") : ""));
    if (c->good_stdin) good_stdin_used = 0;
    bool dontcare = c->dontcare;

    bool failed;
    if (job_command_ended(c, exit_code, exit_sig, coredump, &failed)) continue;

    // start_job_command records a target it finished itself.
    if (!handling_fatal_signal && c->file->command_state == cs_running)
      notice_finished_file(c->file);

    DB(db_jobs, (_("Removing child %p PID %s%s from chain.\n"), (void *)c, pid2str(c->pid),
                 c->remote ? _(" (remote)") : ""));
    block_sigs();  // again: starting a further command may have unblocked them
    if (job_slots_used > 0) --job_slots_used;
    unlink_child(c);
    free_child(c);
    unblock_sigs();

    if (failed && !err && !dontcare && !keep_going_flag && !handling_fatal_signal) die(2);
    block = 0;
  }
}

// The jobserver.

static void forget_list(struct stringlist **slp) {
  struct stringlist *sl = *slp;
  if (sl == 0) return;
  for (unsigned int i = 0; i < sl->idx; ++i) free(const_cast<char *>(sl->list[i]));
  free(sl->list);
  free(sl);
  *slp = 0;
}

// Drops the --jobserver-fds and --jobserver-auth values so that they are not passed on.
// The lists and their values are allocated as the switch decoder allocates them.
static void forget_jobserver_fds(void) {
  forget_list(&jobserver_fds);
  forget_list(&jobserver_auth);
}

// Reads one descriptor number of a --jobserver-fds value; false unless it is a
// decimal int.
static bool parse_jobserver_fd(const char **p, int *fd) {
  char *end;
  errno = 0;
  long n = strtol(*p, &end, 10);
  if (end == *p || errno != 0 || n < INT_MIN || n > INT_MAX) return false;
  *fd = (int)n;
  *p = end;
  return true;
}

// Reads the descriptor pair of the pipe, or opens the named pipe of "fifo:PATH" (the form
// newer tools announce) once for both ends; a fifo that cannot be opened, or a name that
// is no fifo, leaves -1, which the caller treats as a pipe the parent did not pass on.
static bool parse_jobserver_fds(const char *value) {
  if (strncmp(value, "fifo:", 5) == 0) {
    // Not even opened unless a fifo: opening a device may do anything.
    struct stat st;
    bool fifo = stat(value + 5, &st) == 0 && S_ISFIFO(st.st_mode);
    // Not close-on-exec: sub-invocations inherit it as the pair.
    job_fds[0] = job_fds[1] = fifo ? open(value + 5, O_RDWR) : -1;
    return true;
  }
  return parse_jobserver_fd(&value, &job_fds[0]) && *value++ == ',' &&
         parse_jobserver_fd(&value, &job_fds[1]);
}

// Whether RFD and WFD can be the two ends of the pipe a parent shares its slots through:
// one pipe or named pipe, readable at RFD and writable at WFD. Anything else (numbers the
// parent closed and something since reused, standard streams, a file open one way, a
// regular file or a device open both ways) holds no tokens and is not ours to read,
// write or close: a file's bytes would be taken for tokens and overwritten.
static bool jobserver_pipe_p(int rfd, int wfd) {
  struct stat rst, wst;
  if (fstat(rfd, &rst) < 0 || fstat(wfd, &wst) < 0) return false;
  if (!S_ISFIFO(rst.st_mode) || rst.st_dev != wst.st_dev || rst.st_ino != wst.st_ino) return false;
  int rmode = fcntl(rfd, F_GETFL) & O_ACCMODE, wmode = fcntl(wfd, F_GETFL) & O_ACCMODE;
  return rmode != O_WRONLY && wmode != O_RDONLY;
}

// Names the pipe to sub-invocations, in the same form as a list decoded from the
// switches; MAKEFLAGS gives it in both of its forms.
static void announce_jobserver(void) {
  char value[2 * 24];
  snprintf(value, sizeof value, "%d,%d", job_fds[0], job_fds[1]);
  forget_jobserver_fds();
  struct stringlist *fds = static_cast<struct stringlist *>(xmalloc(sizeof(struct stringlist)));
  fds->max = 2;
  fds->idx = 1;
  fds->list = static_cast<const char **>(xmalloc(fds->max * sizeof(const char *)));
  fds->list[0] = xstrdup(value);
  fds->list[1] = 0;
  jobserver_fds = fds;
}

// The pair a parent announced: old clients read --jobserver-fds, today's
// --jobserver-auth, and a parent may give either or both; every value must agree.
static const char *announced_jobserver(void) {
  const char *value = 0;
  for (const struct stringlist *sl : {jobserver_fds, jobserver_auth})
    for (unsigned int i = 0; sl != 0 && i < sl->idx; ++i) {
      if (value == 0) value = sl->list[i];
      if (strcmp(sl->list[i], value) != 0)
        fatal(NILF, _("internal error: multiple --jobserver-fds options"));
    }
  return value;
}

// Joins the pipe named by --jobserver-fds or --jobserver-auth; falls back to one job at a
// time when the parent did not pass the descriptors on.
static void join_jobserver(const char *value) {
  if (!parse_jobserver_fds(value))
    fatal(NILF, _("internal error: invalid --jobserver-fds string `%s'"), value);
  DB(db_jobs, (_("Jobserver client (fds %d,%d)\n"), job_fds[0], job_fds[1]));

  bool shared_pipe = jobserver_pipe_p(job_fds[0], job_fds[1]);
  if (job_slots > 0) {
    error(NILF, _("warning: -jN forced in submake: disabling jobserver mode."));
  } else if (!shared_pipe) {
    error(NILF, _("warning: jobserver unavailable: using -j1.  Add `+' to parent make rule."));
    job_slots = 1;
  } else if ((job_rfd = dup(job_fds[0])) < 0) {
    pfatal_with_name(_("dup jobserver"));
  }
  if (job_slots > 0) {
    if (shared_pipe) {
      close(job_fds[0]);
      if (job_fds[1] != job_fds[0]) close(job_fds[1]);
    }
    job_fds[0] = job_fds[1] = -1;
    forget_jobserver_fds();
  } else {
    announce_jobserver();  // passed on in both forms, whichever one reached us
  }
}

// How many tokens the pipe at FD takes without the write of a returned token ever
// blocking: the kernel keeps a pipe's bytes in pages, and the page that tokens are read
// from is only reused once it is empty, so one page's worth is kept free. The pipe is
// grown to hold WANTED tokens where the system allows it, up to a size whose filling
// (a write per token) still takes no noticeable time.
static unsigned int jobserver_capacity(int fd, unsigned int wanted) {
#ifdef F_GETPIPE_SZ
  const unsigned int max_growth = 1u << 20;
  int size = fcntl(fd, F_GETPIPE_SZ);
  if (size < PIPE_BUF || (unsigned int)(size - PIPE_BUF) < wanted) {
    unsigned int grow = wanted < max_growth ? wanted : max_growth;
    (void)fcntl(fd, F_SETPIPE_SZ, (int)(grow + PIPE_BUF));
    size = fcntl(fd, F_GETPIPE_SZ);
  }
  if (size >= 2 * PIPE_BUF) return (unsigned int)(size - PIPE_BUF);
#else
  (void)fd;
  (void)wanted;
#endif
  return PIPE_BUF;
}

static void create_jobserver(void) {
  if (pipe(job_fds) < 0 || (job_rfd = dup(job_fds[0])) < 0)
    pfatal_with_name(_("creating jobs pipe"));
  // A count beyond what the pipe holds would block the first write of a token (or
  // a later one, with the fatal signals blocked) for good.
  unsigned int room = jobserver_capacity(job_fds[1], job_slots - 1);
  if (job_slots - 1 > room) {
    error(NILF, _("warning: -j%u is more than the jobserver can share: using -j%u."), job_slots,
          room + 1);
    job_slots = room + 1;
  }
  master_job_slots = job_slots;
  // Every slot but this invocation's free one is a token in the pipe.
  for (; job_slots > 1; --job_slots)
    if (!write_token()) pfatal_with_name(_("init jobserver pipe"));
  job_slots = 0;

  announce_jobserver();
}

void jobserver_setup(void) {
  if (const char *value = announced_jobserver()) join_jobserver(value);
  if (job_slots > 1) create_jobserver();
}

void clean_jobserver(int status) {
  if (job_fds[0] != -1 && jobserver_tokens != 0) {
    if (status != 2) {
      error(NILF, "INTERNAL: Exiting with %u jobserver tokens (should be 0)!", jobserver_tokens);
    } else {
      // Every slot held but the free one goes back, so the others can go on.
      for (; jobserver_tokens > 1; --jobserver_tokens)
        if (!write_token()) perror_with_name("write", "");
    }
  }
  if (master_job_slots == 0) return;

  close(job_fds[1]);
  // Every child has been reaped, so every token that will come back is in the pipe; a
  // process left holding the pipe must not make this wait.
  fcntl(job_fds[0], F_SETFL, O_NONBLOCK);
  unsigned int tokens = 1;
  char token;
  while (read(job_fds[0], &token, 1) == 1) ++tokens;
  if (tokens != master_job_slots)
    error(NILF, "INTERNAL: Exiting with %u jobserver tokens available; should be %u!", tokens,
          master_job_slots);
  close(job_fds[0]);
  if (job_rfd >= 0) close(job_rfd);
  job_fds[0] = job_fds[1] = job_rfd = -1;
  master_job_slots = 0;
  job_slots = default_job_slots;
  forget_jobserver_fds();
}
