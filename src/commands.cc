// Recipes: splitting into lines, automatic variables, running and interruption.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fs.h"
#include "job.h"
#include "switches.h"
#include "variable.h"

int handling_fatal_signal = 0;

// Splitting.

// Whether the newline at NL ends the line that starts at START: an odd run
// of backslashes before it escapes it.
static int newline_escaped(const char *start, const char *nl) {
  const char *b = nl;
  while (b > start && b[-1] == '\\') --b;
  return (nl - b) % 2 == 1;
}

// Cuts the recipe text into lines at unescaped newlines; escaped newlines
// stay in the line for the shell.
static std::vector<std::string_view> split_lines(const char *text) {
  std::vector<std::string_view> lines;
  const char *p = text;
  for (;;) {
    const char *end = p;
    for (;;) {
      end = strchr(end, '\n');
      if (end == 0 || !newline_escaped(p, end)) break;
      ++end;
    }
    if (end == 0) end = p + strlen(p);
    lines.emplace_back(p, end - p);
    // A final newline does not start an empty line.
    if (*end == '\0' || end[1] == '\0') break;
    p = end + 1;
  }
  return lines;
}

// The flag bits of one recipe line from its prefix characters.
static char line_flags(const char *line) {
  char flags = 0;
  const char *p = line;
  for (;; ++p) {
    if (*p == '-')
      flags |= line_noerror;
    else if (*p == '@')
      flags |= line_silent;
    else if (*p == '+')
      flags |= line_recurse;
    else if (!ISBLANK(*p))
      break;
  }
  if (!(flags & line_recurse) && (strstr(p, "$(MAKE)") != 0 || strstr(p, "${MAKE}") != 0))
    flags |= line_recurse;
  return flags;
}

void chop_commands(struct commands *cmds) {
  if (cmds == 0 || cmds->command_lines != 0) return;
  const char *text = cmds->commands != 0 ? cmds->commands : "";

  std::vector<std::string_view> lines;
  if (one_shell) {
    std::string_view whole(text);
    if (!whole.empty() && whole.back() == '\n') whole.remove_suffix(1);
    lines.push_back(whole);
  } else {
    lines = split_lines(text);
  }

  unsigned int n = lines.size();
  cmds->ncommand_lines = n;
  cmds->command_lines = (char **)xmalloc(n * sizeof(char *));
  cmds->lines_flags = (char *)xmalloc(n);
  cmds->any_recurse = 0;
  for (unsigned int i = 0; i < n; ++i) {
    cmds->command_lines[i] = xstrndup(lines[i].data(), lines[i].size());
    cmds->lines_flags[i] = line_flags(cmds->command_lines[i]);
    cmds->any_recurse |= cmds->lines_flags[i] & line_recurse;
  }
}

void unchop_commands(struct commands *cmds) {
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i) free(cmds->command_lines[i]);
  free(cmds->command_lines);
  free(cmds->lines_flags);
  cmds->command_lines = 0;
  cmds->lines_flags = 0;
  cmds->ncommand_lines = 0;
  cmds->any_recurse = 0;
}

// Automatic variables.

// The member part of an archive-member name lib(member), or the name.
static std::string_view member_form(const char *name) {
  if (!ar_name(name)) return name;
  std::string_view s(name);
  size_t open = s.find('(');
  return s.substr(open + 1, s.size() - open - 2);
}

// The stem from the known suffixes: the name without the first suffix
// that is strictly shorter than it and ends it.
static const char *suffix_stem(std::string_view name) {
  if (suffix_file != 0)
    for (struct dep *d = suffix_file->deps; d != 0; d = d->next) {
      std::string_view suffix = dep_name(d);
      if (suffix.size() < name.size() && name.ends_with(suffix))
        return strcache_add_len(name.data(), name.size() - suffix.size());
    }
  return strcache_add("");
}

static void define_automatic(const char *name, const char *value, struct file *file) {
  define_variable_for_file(name, strlen(name), value, o_automatic, 0, file);
}

static void append_word(std::string &buf, std::string_view word) {
  if (!buf.empty()) buf += ' ';
  buf += word;
}

// A prerequisite occurring twice, once order-only and once not, is normal
// in both places; returns the table of first occurrences by name.
static void upgrade_duplicates(struct file *file, struct hash_table *seen) {
  for (struct dep *d = file->deps; d != 0; d = d->next) {
    if (d->need_2nd_expansion) continue;
    void **slot = hash_find_slot(seen, d);
    if (HASH_VACANT(*slot)) {
      hash_insert_at(seen, d, slot);
      continue;
    }
    struct dep *first = (struct dep *)*slot;
    if (first->ignore_mtime != d->ignore_mtime) first->ignore_mtime = d->ignore_mtime = 0;
  }
}

// The prerequisite lists $+, $^, $? and $|. Kept between calls so that
// their buffers only grow.
static std::string plus_buf, caret_buf, qmark_buf, bar_buf;

static void set_prereq_variables(struct file *file) {
  plus_buf.clear();
  for (struct dep *d = file->deps; d != 0; d = d->next)
    if (!d->need_2nd_expansion && !d->ignore_mtime) append_word(plus_buf, member_form(dep_name(d)));
  define_automatic("+", plus_buf.c_str(), file);

  // Sized for the list: a fixed large table cost more than the rest of the work for the
  // usual short lists.
  unsigned long ndeps = 0;
  for (struct dep *d = file->deps; d != 0; d = d->next) ++ndeps;
  struct hash_table seen;
  hash_init(&seen, 2 * ndeps + 8, dep_hash_1, dep_hash_2, dep_hash_cmp);
  upgrade_duplicates(file, &seen);

  caret_buf.clear();
  qmark_buf.clear();
  bar_buf.clear();
  for (struct dep *d = file->deps; d != 0; d = d->next) {
    if (d->need_2nd_expansion || hash_find_item(&seen, d) != d) continue;
    std::string_view name = member_form(dep_name(d));
    if (d->ignore_mtime) {
      append_word(bar_buf, name);
      continue;
    }
    append_word(caret_buf, name);
    if (d->changed || always_make_flag) append_word(qmark_buf, name);
  }
  hash_free(&seen, 0);

  define_automatic("^", caret_buf.c_str(), file);
  define_automatic("?", qmark_buf.c_str(), file);
  define_automatic("|", bar_buf.c_str(), file);
}

void set_file_variables(struct file *file) {
  std::string at(file->name), percent;
  if (ar_name(file->name)) {
    char *arname, *memname;
    ar_parse_name(file->name, &arname, &memname);
    at = arname;
    percent = memname;
    free(arname);
  }
  define_automatic("@", at.c_str(), file);
  define_automatic("%", percent.c_str(), file);

  if (file->stem == 0) file->stem = suffix_stem(member_form(file->name));
  define_automatic("*", file->stem, file);

  // The first normal prerequisite; .DEFAULT's recipe gets the target.
  const char *less = "";
  struct dep *first = file->deps;
  while (first != 0 && first->ignore_mtime) first = first->next;
  if (first != 0 && !first->need_2nd_expansion) less = dep_name(first);
  if (default_file != 0 && file->cmds != 0 && file->cmds == default_file->cmds) less = at.c_str();
  define_automatic("<", less, file);

  set_prereq_variables(file);
}

// Running.

void execute_file_commands(struct file *file) {
  const char *p = file->cmds->commands;
  while (*p != '\0' && (ISSPACE(*p) || *p == '-' || *p == '@')) ++p;

  // A recipe of nothing but prefixes and blanks is done at once.
  if (*p == '\0') {
    set_command_state(file, cs_running);
    file->update_status = us_success;
    notice_finished_file(file);
    return;
  }

  initialize_file_variables(file, 0);
  set_file_variables(file);
  new_job(file);
}

// Interruption.

// Deletes a half-made target: one that exists as a regular file whose
// time changed since it was read.
static void delete_target(struct file *file, const char *on_behalf_of) {
  if (file->precious || file->phony) return;

  if (ar_name(file->name)) {
    long long recorded =
        file->last_mtime == mtime_nonexistent ? -1 : (long long)FILE_TIMESTAMP_S(file->last_mtime);
    if ((long long)ar_member_date(file->name) != recorded) {
      if (on_behalf_of)
        error(NILF, _("*** [%s] Archive member `%s' may be bogus; not deleted"), on_behalf_of,
              file->name);
      else
        error(NILF, _("*** Archive member `%s' may be bogus; not deleted"), file->name);
    }
    return;
  }

  struct stat st;
  if (fs->stat_path(file->name, &st) != 0 || !S_ISREG(st.st_mode) ||
      FILE_TIMESTAMP_STAT_MODTIME(file->name, st) == file->last_mtime)
    return;

  if (on_behalf_of)
    error(NILF, _("*** [%s] Deleting file `%s'"), on_behalf_of, file->name);
  else
    error(NILF, _("*** Deleting file `%s'"), file->name);
  if (fs->remove(file->name) < 0 && errno != ENOENT) perror_with_name("unlink: ", file->name);
}

// The jobs whose targets an interrupt deleted: a process they left behind may write a
// target again until it is ended, so the targets are looked at once more after that.
// The handler may have cut malloc short: fixed room only.
static struct child *interrupted_jobs[4096];
static size_t interrupted_count;

void delete_child_targets(struct child *child) {
  if (child->deleted) return;
  delete_target(child->file, 0);
  for (struct dep *d = child->file->also_make; d != 0; d = d->next)
    delete_target(d->file, child->file->name);
  child->deleted = 1;
  // The program ends with the handler, so the record stays valid.
  if (handling_fatal_signal && interrupted_count < sizeof interrupted_jobs / sizeof(void *))
    interrupted_jobs[interrupted_count++] = child;
}

static bool job_pid(pid_t pid) {
  for (struct child *c = children; c != 0; c = c->next)
    if (c->pid == pid) return true;
  return false;
}

// Into PIDS (room for MAX), our live child processes that are not jobs: what the build
// left behind, which the program adopted as its subreaper. Those that ended are collected
// on the way. Without malloc, which the handler may have interrupted.
static size_t leftover_processes(pid_t *pids, size_t max) {
  char path[64], buf[4096];
  snprintf(path, sizeof path, "/proc/self/task/%ld/children", (long)getpid());
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t len = read(fd, buf, sizeof buf - 1);
  close(fd);
  size_t n = 0;
  buf[len > 0 ? len : 0] = '\0';
  for (char *p = buf; *p != '\0' && n < max;) {
    char *end;
    long pid = strtol(p, &end, 10);
    if (end == p) break;
    p = end;
    // Only a job is the reaper's to collect.
    if (!job_pid((pid_t)pid) && waitpid((pid_t)pid, 0, WNOHANG) != (pid_t)pid)
      pids[n++] = (pid_t)pid;
  }
  return n;
}

// Waits for the jobs the signal was passed on to, and ends what they leave behind: a
// target is judged only once nothing writes it, and reaping deletes the targets of the
// jobs that did not run to success. A process left behind gets SIG, and is killed if it
// is still there half a second later; a job is waited for however long it takes.
static void end_build(int sig) {
  struct signalled {
    pid_t pid;           // a process left behind
    unsigned int round;  // the round it was given SIG in
  };
  static signalled sent[512];
  size_t nsent = 0;
  const unsigned int grace = 50;  // rounds of 10 ms
  const struct timespec pause = {0, 10 * 1000 * 1000};
  for (unsigned int round = 0;; ++round) {
    if (job_slots_used > 0) reap_children(0, 0);
    pid_t left[512];
    size_t nleft = leftover_processes(left, sizeof left / sizeof left[0]);
    if (job_slots_used == 0 && nleft == 0) return;
    for (size_t i = 0; i < nleft; ++i) {
      size_t j = 0;
      while (j < nsent && sent[j].pid != left[i]) ++j;
      if (j == nsent && nsent < sizeof sent / sizeof sent[0]) {
        kill(left[i], sig);
        sent[nsent++] = {left[i], round};
      } else if (j == nsent || round - sent[j].round >= grace) {
        kill(left[i], SIGKILL);
      }
    }
    nanosleep(&pause, 0);
  }
}

// Passes SIG on to what still runs. When this program leads its own process group, the
// group is its build (recipes, their descendants, sub-invocations): signalling it reaches
// even the commands of a shell that the shell would leave running when it dies, as the
// terminal's interrupt key does. Otherwise only the children are ours to signal.
static void pass_on_signal(int sig) {
  if (getpgrp() == getpid()) {
    kill(0, sig);
    return;
  }
  // A job between its processes has no pid to signal, and kill would take 0 for our
  // whole group.
  for (struct child *c = children; c != 0; c = c->next)
    if (c->pid <= 0)
      continue;
    else if (c->remote)
      remote_kill(c->pid, sig);
    else
      kill(c->pid, sig);
}

void fatal_error_signal(int sig) {
  handling_fatal_signal = 1;
  jobserver_give_back_pending_token();
  // Ignored until the end, so that the copy passed on to our own group, or one more sent
  // by the user, cannot cut the cleanup short.
  signal(sig, SIG_IGN);

  bool passed_on = sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT;
  if (passed_on) {
    pass_on_signal(sig);
    end_build(sig);
  } else {
    while (job_slots_used > 0) reap_children(1, 1);
  }
  // Jobs whose processes the interrupted code had already collected.
  for (struct child *c = children; c != 0; c = c->next) delete_child_targets(c);
  if (passed_on) {
    // Nothing of the build runs any more: a target written again since it was deleted
    // goes too.
    size_t count = interrupted_count;
    for (size_t i = 0; i < count; ++i) {
      interrupted_jobs[i]->deleted = 0;
      delete_child_targets(interrupted_jobs[i]);
    }
  }

  remove_intermediates(1);
  progress_finish();
  trace_finish();

  if (sig == SIGQUIT) exit(1);

  // The default disposition ends the process once this handler returns and unblocks
  // the signal.
  signal(sig, SIG_DFL);
  if (kill(getpid(), sig) < 0) pfatal_with_name("kill");
}

// The data base dump.

void print_commands(const struct commands *cmds) {
  fputs(_("#  recipe to execute"), stdout);
  if (cmds->fileinfo.filenm == 0)
    puts(_(" (built-in):"));
  else
    printf(_(" (from `%s', line %lu):\n"), cmds->fileinfo.filenm, cmds->fileinfo.lineno);

  const char *s = cmds->commands;
  while (*s != '\0') {
    const char *end = strchr(s, '\n');
    if (end == 0) end = s + strlen(s);
    printf("%c%.*s\n", cmd_prefix, (int)(end - s), s);
    s = *end == '\n' ? end + 1 : end;
  }
}
