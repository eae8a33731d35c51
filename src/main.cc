// Program entry: the top-level sequence of a run, the orderly exit, the
// directory announcements and the remaking of makefiles.
#include <locale.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "explain.h"
#include "job.h"
#include "output.h"
#include "prefetch.h"
#include "read.h"
#include "recipe_log.h"
#include "rule.h"
#include "switches.h"
#include "variable.h"

extern char **environ;

const char *program = "make";
unsigned int makelevel;
int db_level;
char *starting_directory;
sigset_t fatal_signal_set;
struct rlimit stack_limit;
struct variable shell_var;
struct file *default_file;
struct variable *default_goal_var;
int rebuilding_makefiles;
int clock_skew_detected;
int posix_pedantic;
int second_expansion;
int one_shell;
int not_parallel;

// The working directory at start-up, before any -C; null when unknown.
static char *directory_before_chdir;
// The working directory after the -C changes; CURDIR and starting_directory.
static char current_directory[1024];
// How many --eval texts came from MAKEFLAGS in the environment; they are
// the first ones of the list.
static unsigned int env_eval_strings;
// How many times this build has executed itself again.
static unsigned int restarts;
// The temporary copy of a makefile read from standard input, or null.
static char *stdin_nm;

// Raises the stack limit to its maximum; the old limit is kept for children.
static void raise_stack_limit(void) {
  if (getrlimit(RLIMIT_STACK, &stack_limit) == 0 && stack_limit.rlim_cur > 0 &&
      stack_limit.rlim_cur < stack_limit.rlim_max) {
    struct rlimit raised = stack_limit;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_STACK, &raised);
  } else {
    stack_limit.rlim_cur = 0;
  }
}

static void set_handler(int sig, void (*handler)(int), struct sigaction *old) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, old);
}

// Set while the copy of standard input exists and is this run's to remove.
static volatile sig_atomic_t stdin_copy_owned;

// A fatal signal also removes the copy of standard input, which no later step
// of the run would then remove.
static void fatal_signal(int sig) {
  if (stdin_copy_owned) unlink(stdin_nm);
  fatal_error_signal(sig);
}

// Catches the fatal signals; one that was ignored when we started stays ignored.
static void install_fatal_signal_handlers(void) {
  static const int fatal_signals[] = {SIGHUP, SIGQUIT, SIGINT, SIGTERM, SIGXCPU, SIGXFSZ};
  sigemptyset(&fatal_signal_set);
  for (int sig : fatal_signals) {
    struct sigaction old;
    set_handler(sig, fatal_signal, &old);
    if (old.sa_handler == SIG_IGN)
      set_handler(sig, SIG_IGN, 0);
    else
      sigaddset(&fatal_signal_set, sig);
  }
  set_handler(SIGCHLD, SIG_DFL, 0);
}

static const char *program_name(const char *argv0) {
  if (argv0[0] == '\0') return "make";
  const char *slash = strrchr(argv0, '/');
  return slash != 0 ? slash + 1 : argv0;
}

static void initialize_global_hash_tables(void) {
  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();
}

static std::string last_switch_value(const struct stringlist *sl) {
  return sl != 0 && sl->idx > 0 ? sl->list[sl->idx - 1] : "";
}

// Reads the working directory; false (after saying why) when it cannot be had.
static bool read_current_directory(void) {
  if (getcwd(current_directory, sizeof current_directory) != 0) return true;
  perror_with_name("getcwd", "");
  current_directory[0] = '\0';
  return false;
}

static void define_special_variables(void) {
  define_variable_cname(".VARIABLES", "", o_default, 0)->special = 1;
  define_variable_cname(".RECIPEPREFIX", "", o_default, 0)->special = 1;
  define_variable_cname(".SHELLFLAGS", "-c", o_default, 0);
  define_variable_cname(".FEATURES",
                        "target-specific order-only second-expansion else-if shortest-stem "
                        "undefine archives jobserver output-sync check-symlink oneshell",
                        o_default, 0);
}

// Names, for a restarted run, the copy of standard input it must remove; the
// name cannot be set from a shell and never becomes a variable.
static const char stdin_copy_env[] = "-*-stdin-makefile-*-";

// Every environment entry becomes a variable passed on to children, except
// SHELL (children get the environment's own) and MAKE_RESTARTS (ours alone).
static void import_environment(char **envp) {
  for (char **ep = envp; *ep != 0; ++ep) {
    const char *entry = *ep;
    const char *eq = strchr(entry, '=');
    if (eq == 0) continue;
    unsigned int len = eq - entry;
    if (len == sizeof stdin_copy_env - 1 && strncmp(entry, stdin_copy_env, len) == 0) {
      stdin_nm = xstrdup(eq + 1);
      continue;
    }
    struct variable *v = define_variable(entry, len, eq + 1, o_env, 1);
    v->export_ = v_export;
    if (len == 5 && strncmp(entry, "SHELL", 5) == 0) {
      v->export_ = v_noexport;
      shell_var.name = xstrdup("SHELL");
      shell_var.length = 5;
      shell_var.value = xstrdup(eq + 1);
    } else if (len == 13 && strncmp(entry, "MAKE_RESTARTS", 13) == 0) {
      v->export_ = v_noexport;
      restarts = (unsigned int)strtoul(eq + 1, 0, 10);
    }
  }
  if (stdin_nm != 0) unsetenv(stdin_copy_env);
}

// A relative program path with a directory in it would break after -C, so it
// is made absolute; a bare name was found through PATH and stays as it is.
static void define_make_command(char **argv) {
  if (current_directory[0] != '\0' && argv[0][0] != '/' && strchr(argv[0], '/') != 0) {
    std::string path = std::string(current_directory) + "/" + argv[0];
    argv[0] = xstrdup(path.c_str());
  }
  define_variable_cname("MAKE_COMMAND", argv[0], o_default, 0);
  define_variable_cname("MAKE", "$(MAKE_COMMAND)", o_default, 1);
}

// The command-line assignments, escaped for MAKEFLAGS; sub-invocations get
// them through MAKEOVERRIDES.
static std::string command_variables_text;

static void define_command_variables_text(void) {
  if (command_variables == 0) return;
  std::string &text = command_variables_text;
  for (struct command_variable *cv = command_variables; cv != 0; cv = cv->next) {
    const struct variable *v = cv->variable;
    if (!text.empty()) text += ' ';
    append_quoted_for_env(text, v->name);
    if (v->recursive) {
      text += '=';
      append_quoted_for_env(text, v->value);
      continue;
    }
    // A sub-invocation expands the value once more when it defines it with
    // ":=", so a "$" in it must survive that too.
    std::string value;
    for (const char *p = v->value; *p != '\0'; ++p) {
      if (*p == '$') value += '$';
      value += *p;
    }
    text += ":=";
    append_quoted_for_env(text, value.c_str());
  }
  define_variable_cname("-*-command-variables-*-", text.c_str(), o_automatic, 0);
  define_variable_cname("MAKEOVERRIDES", "${-*-command-variables-*-}", o_env, 1);
}

static void change_directories(void) {
  if (directories == 0) return;
  for (unsigned int i = 0; i < directories->idx; ++i)
    if (chdir(directories->list[i]) < 0) pfatal_with_name(directories->list[i]);
}

static unsigned int read_makelevel(void) {
  struct variable *v = lookup_variable(STRING_SIZE_TUPLE("MAKELEVEL"));
  if (v == 0 || v->value[0] == '\0' || v->value[0] == '-') return 0;
  return (unsigned int)strtoul(v->value, 0, 10);
}

// Directory announcements are on for -C and sub-invocations unless -s, and
// always off with --no-print-directory.
static void decide_print_directory(void) {
  if (!silent_flag && (directories != 0 || makelevel > 0)) print_directory_flag = 1;
  if (inhibit_print_directory_flag) print_directory_flag = 0;
}

// An unreadable working directory is announced as unknown, not as "`'".
static void set_starting_directory(void) {
  if (directories != 0) read_current_directory();
  starting_directory = current_directory[0] != '\0' ? current_directory : 0;
}

static bool is_makefile_argument(const char *name) {
  if (makefiles != 0)
    for (unsigned int i = 0; i < makefiles->idx; ++i)
      if (strcmp(makefiles->list[i], name) == 0) return true;
  return false;
}

static FILE *open_tmpfile(char **name, const char *template_) {
  *name = xstrdup(template_);
  int fd = mkstemp(*name);
  if (fd < 0) return 0;
  FILE *f = fdopen(fd, "w");
  if (f == 0) close(fd);
  return f;
}

// Copies standard input into a temporary file that then stands for "-" in
// the -f list; it is read like any other makefile and never remade.
static void copy_stdin_makefile(unsigned int i) {
  if (stdin_nm != 0) fatal(NILF, _("Makefile from standard input specified twice."));

  const char *tmpdir = getenv("TMPDIR");
  std::string templ = tmpdir != 0 && tmpdir[0] != '\0' ? tmpdir : "/var/tmp/";
  if (templ.back() != '/') templ += '/';
  templ += "QzXXXXXX";

  FILE *out = open_tmpfile(&stdin_nm, templ.c_str());
  if (out == 0) pfatal_with_name(_("fopen (temporary file)"));
  stdin_copy_owned = 1;
  // Named at once, so that a run that dies from here on removes the copy.
  makefiles->list[i] = strcache_add(stdin_nm);
  char buf[2048];
  while (!feof(stdin) && !ferror(stdin)) {
    size_t n = fread(buf, 1, sizeof buf, stdin);
    if (n > 0 && fwrite(buf, 1, n, out) != n) pfatal_with_name(_("fwrite (temporary file)"));
  }
  fclose(out);

  struct file *f = enter_file(makefiles->list[i]);
  f->updated = 1;
  f->update_status = us_success;
  f->command_state = cs_finished;
  f->intermediate = 0;
  f->dontcare = 0;
}

static void copy_stdin_makefiles(void) {
  if (makefiles == 0) return;
  // A restarted run removes the copy its predecessor made.
  if (stdin_nm != 0 && is_makefile_argument(stdin_nm)) stdin_copy_owned = 1;
  for (unsigned int i = 0; i < makefiles->idx; ++i)
    if (strcmp(makefiles->list[i], "-") == 0) copy_stdin_makefile(i);
}

// Only a copy this run reads as a makefile is removed, whatever the
// environment claimed; it is removed once, before the goals or by a run that
// dies before it gets there.
static void remove_stdin_makefile(void) {
  if (stdin_nm == 0 || !is_makefile_argument(stdin_nm)) return;
  stdin_copy_owned = 0;
  if (unlink(stdin_nm) < 0 && errno != ENOENT)
    perror_with_name(_("unlink (temporary file): "), stdin_nm);
  stdin_nm = 0;
}

static void debug_signal_handler(int) {
  db_level = db_level ? db_none : db_basic;
}

static void install_job_signal_handlers(void) {
  set_handler(SIGCHLD, child_handler, 0);
  set_handler(SIGUSR1, debug_signal_handler, 0);
}

static void define_builtins(void) {
  set_default_suffixes();
  install_default_suffix_rules();
  define_automatic_variables();
  define_makeflags(0, 0);
  define_default_variables();
  default_file = enter_file(strcache_add(".DEFAULT"));
  default_goal_var = define_variable_cname(".DEFAULT_GOAL", "", o_file, 0);
}

// Evaluates the --eval texts and records them for sub-invocations.
static void evaluate_eval_strings(void) {
  if (eval_strings == 0) return;
  std::string flags;
  for (unsigned int i = 0; i < eval_strings->idx; ++i) {
    std::string text(eval_strings->list[i]);
    eval_buffer(text.data());
    if (i > 0) flags += ' ';
    flags += "--eval=";
    append_quoted_for_env(flags, eval_strings->list[i]);
  }
  define_variable_cname("-*-eval-flags-*-", flags.c_str(), o_automatic, 0);
}

static void complete_rule_base(void) {
  snap_deps();
  convert_to_pattern();
  install_default_implicit_rules();
  count_implicit_rule_limits();
  build_vpath_lists();
}

// -o files are very old and already up to date.
static void mark_old_files(void) {
  if (old_files == 0) return;
  for (unsigned int i = 0; i < old_files->idx; ++i) {
    struct file *f = enter_file(old_files->list[i]);
    f->last_mtime = f->mtime_before_update = mtime_old;
    f->updated = 1;
    f->update_status = us_success;
    f->command_state = cs_finished;
  }
}

// -W files are infinitely new.
static void mark_new_files(void) {
  if (new_files == 0) return;
  for (unsigned int i = 0; i < new_files->idx; ++i) {
    struct file *f = enter_file(new_files->list[i]);
    f->last_mtime = f->mtime_before_update = mtime_new;
  }
}

// Makes ARGV name the makefiles as they were read, so that a makefile that
// came from standard input is read from its temporary copy.
static void rewrite_makefile_arguments(char **argv) {
  for (size_t j = 0; j < makefile_args.size(); ++j) {
    const makefile_arg &a = makefile_args[j];
    std::string word = std::string(argv[a.word], a.offset) + makefiles->list[j];
    argv[a.word] = xstrdup(word.c_str());
  }
}

// Sets NAME=VALUE in the process environment, replacing an existing entry.
static void set_environment_count(const char *name, unsigned int value, bool add) {
  std::string entry = std::string(name) + "=" + std::to_string(value);
  size_t len = strlen(name);
  bool found = false;
  for (char **ep = environ; *ep != 0; ++ep) {
    if (strncmp(*ep, name, len) == 0 && (*ep)[len] == '=') {
      *ep = xstrdup(entry.c_str());
      found = true;
    }
  }
  if (!found && add) putenv(xstrdup(entry.c_str()));
}

// MAKEFLAGS for the new image, which must run with the same switches even
// where they did not come from its command line: -n, -q and -t stay in (a
// sub-make of "make -n" must not start running recipes after a restart),
// and since a master has torn its pipe down and the new image builds its
// own from its -jN, the count is passed on too.
static std::string reexec_makeflags(unsigned int master_slots) {
  std::string flags = define_makeflags(1, 0);
  // The assignments are written out: the variable that MAKEFLAGS refers to
  // for them is not in the new image's environment (nor, once a makefile has
  // emptied it, what this run was given).
  std::string ref = posix_pedantic ? "$(-*-command-variables-*-)" : "$(MAKEOVERRIDES)";
  if (command_variables != 0 && flags.size() >= ref.size() &&
      flags.compare(flags.size() - ref.size(), ref.size(), ref) == 0)
    flags.replace(flags.size() - ref.size(), ref.size(), command_variables_text);
  // Only the --eval texts that came from the environment are written out;
  // those of the command line come back with it.
  static const char eval_ref[] = "$(-*-eval-flags-*-)";
  size_t at = flags.find(eval_ref);
  if (at != std::string::npos) {
    std::string evals;
    for (unsigned int i = 0; i < env_eval_strings; ++i) {
      if (i > 0) evals += ' ';
      evals += "--eval=";
      append_quoted_for_env(evals, eval_strings->list[i]);
    }
    flags.replace(at, sizeof eval_ref - 1, evals);
  }
  if (master_slots <= 1) return flags;
  std::string jobs = "-j" + std::to_string(master_slots);
  if (flags.empty()) return jobs;
  // Bare letters start the text without their dash.
  return jobs + (isalpha((unsigned char)flags[0]) ? " -" : " ") + flags;
}

// Runs the program again from the start after a makefile was remade, with
// the same arguments and the restart count raised by one.
[[noreturn]] static void reexecute(char **argv) {
  remove_intermediates(0);
  if (print_data_base_flag) print_data_base();
  log_working_directory(0);
  unsigned int master_slots = master_job_slots;
  clean_jobserver(0);

  rewrite_makefile_arguments(argv);
  std::vector<char *> nargv;
  for (char **ap = argv; *ap != 0; ++ap) nargv.push_back(*ap);
  // The new image must neither remake the copy of standard input nor leave
  // it behind.
  if (stdin_nm != 0) {
    nargv.push_back(xstrdup((std::string("-o") + stdin_nm).c_str()));
    putenv(xstrdup((std::string(stdin_copy_env) + "=" + stdin_nm).c_str()));
  }
  // A seed drawn by this run must not be drawn afresh from a bare --shuffle.
  if (const char *replay = shuffle_replay_switch()) nargv.push_back(const_cast<char *>(replay));
  nargv.push_back(0);

  if (directories != 0 && (directory_before_chdir == 0 || chdir(directory_before_chdir) < 0)) {
    if (directory_before_chdir != 0) perror_with_name("chdir", "");
    fatal(NILF, _("Couldn't change back to original directory."));
  }

  ++restarts;
  std::string makeflags = "MAKEFLAGS=" + reexec_makeflags(master_slots);
  putenv(xstrdup(makeflags.c_str()));

  if (ISDB(db_basic)) {
    printf(_("Re-executing[%u]:"), restarts);
    for (char **ap = nargv.data(); *ap != 0; ++ap) printf(" %s", *ap);
    putchar('\n');
  }

  set_environment_count("MAKELEVEL", makelevel, false);
  set_environment_count("MAKE_RESTARTS", restarts, true);

  fflush(stdout);
  fflush(stderr);
  if (job_rfd >= 0) {
    close(job_rfd);
    job_rfd = -1;
  }
  exec_command(nargv.data(), environ);
}

// A double-colon rule for a makefile with a recipe and no prerequisites would
// remake it, and so re-execute, on every run.
static struct file *looping_makefile_rule(struct file *f) {
  if (f->double_colon == 0) return 0;
  for (struct file *e = f->double_colon; e != 0; e = e->prev)
    if (e->deps == 0 && e->cmds != 0) return e;
  return 0;
}

// Drops the makefiles that might loop; returns each remaining one's time.
static std::vector<file_timestamp> keep_remakable_makefiles(struct dep **read_makefiles) {
  std::vector<file_timestamp> mtimes;
  struct dep **link = read_makefiles;
  while (*link != 0) {
    struct dep *d = *link;
    if (struct file *loop = looping_makefile_rule(d->file)) {
      DB(db_verbose, (_("Makefile `%s' might loop; not remaking it.\n"), loop->name));
      *link = d->next;
      free(d);
      continue;
    }
    mtimes.push_back(known_mtime_no_search(d->file));
    link = &d->next;
  }
  return mtimes;
}

// After a failed pass: says which makefiles are missing or failed; returns
// whether one changed anyway, and dies when one that was essential is missing.
static bool analyse_makefile_failure(struct dep **read_makefiles,
                                     const std::vector<file_timestamp> &mtimes,
                                     int *makefile_status) {
  bool any_remade = false, missing = false;
  unsigned int i = 0;
  for (struct dep *d = *read_makefiles; d != 0; d = d->next, ++i) {
    struct file *f = d->file;
    bool dont_care = d->changed & read_dont_care;
    f->considered = 0;
    if (f->updated) {
      if (f->update_status == us_success) {
        any_remade |= known_mtime(f) != mtimes[i];
      } else if (!dont_care) {
        error(NILF, _("Failed to remake makefile `%s'."), f->name);
        file_timestamp mtime = known_mtime(f);
        any_remade |= mtime != mtime_nonexistent && mtime != mtimes[i];
        *makefile_status = 2;
      }
    } else if (!dont_care) {
      if (d->changed & read_search_path) {
        error(NILF, _("Included makefile `%s' was not found."), dep_name(d));
      } else {
        error(NILF, _("Makefile `%s' was not found"), dep_name(d));
        missing = true;
      }
    }
  }
  free_dep_chain(*read_makefiles);
  *read_makefiles = 0;
  if (!any_remade && missing) die(2);
  return any_remade;
}

// Brings the makefiles themselves up to date; re-executes the program when
// one of them changed.
static void remake_makefiles(struct dep **read_makefiles, char **argv, int *makefile_status) {
  int orig_db_level = db_level;
  if (!ISDB(db_makefiles)) db_level = db_none;
  DB(db_basic, (_("Updating makefiles....\n")));

  std::vector<file_timestamp> mtimes = keep_remakable_makefiles(read_makefiles);
  define_makeflags(1, 1);

  rebuilding_makefiles = 1;
  int status = update_goal_chain(*read_makefiles);
  rebuilding_makefiles = 0;

  switch (status) {
    case -1:
    case 1:
      break;
    case 0:
      reexecute(argv);
    case 2:
      if (analyse_makefile_failure(read_makefiles, mtimes, makefile_status)) reexecute(argv);
      break;
    default:
      abort();
  }
  db_level = orig_db_level;
}

// The goals of the command line, or else the default goal.
static struct dep *choose_goals(struct dep *read_makefiles) {
  if (goals != 0) {
    lastgoal->next = 0;
    return goals;
  }

  struct variable *v = lookup_variable(STRING_SIZE_TUPLE(".DEFAULT_GOAL"));
  std::string name;
  if (v != 0) name = v->recursive ? variable_expand(v->value) : v->value;
  if (!name.empty()) {
    struct file *f = lookup_file(name.c_str());
    if (f == 0) {
      char *p = name.data();
      struct nameseq *ns = PARSE_FILE_SEQ(&p, nameseq, '\0', NULL, 0);
      if (ns != 0) {
        if (ns->next != 0) fatal(NILF, _(".DEFAULT_GOAL contains more than one target"));
        f = enter_file(strcache_add(ns->name));
        free_ns_chain(ns);
      }
    }
    if (f != 0) {
      goals = (struct dep *)xcalloc(sizeof(struct dep));
      goals->file = f;
    }
  }

  if (goals == 0) {
    if (read_makefiles == 0) fatal(NILF, _("No targets specified and no makefile found"));
    fatal(NILF, _("No targets"));
  }
  return goals;
}

static int update_goals(struct dep *goal_chain, int makefile_status) {
  DB(db_basic, (_("Updating goal targets....\n")));
  switch (update_goal_chain(goal_chain)) {
    case -1:
    case 0:
      return makefile_status;
    case 1:
      return 1;
    case 2:
      return 2;
    default:
      abort();
  }
}

int make_main(int argc, char **argv, char **envp) {
  // Containers allocate through operator new: its failures end the run as xmalloc's do.
  std::set_new_handler(out_of_memory);
  raise_stack_limit();
  atexit(close_stdout);
  reading_file = 0;

  setlocale(LC_ALL, "");
  // A domain of our own, so that no other program's catalogue answers for us.
  bindtextdomain(TEXT_DOMAIN, LOCALEDIR);
  textdomain(TEXT_DOMAIN);

  install_fatal_signal_handlers();
#ifdef PR_SET_CHILD_SUBREAPER
  // What a recipe leaves running when its parent ends becomes ours, not init's, so that
  // an interrupt can end it before it writes a target that was deleted.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  static char stdout_buffer[1024];
  setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);

  static char empty_name[] = "";
  static char *no_args[] = {empty_name, 0};
  if (argc < 1 || argv[0] == 0) {
    argc = 1;
    argv = no_args;
  }
  program = program_name(argv[0]);

  // Tables, the environment and the switches.
  user_access();
  initialize_global_hash_tables();
  if (read_current_directory()) directory_before_chdir = xstrdup(current_directory);

  define_special_variables();
  import_environment(envp);

  decode_env_switches(STRING_SIZE_TUPLE("MAKEFLAGS"));
  std::string inherited_trace = last_switch_value(trace_file_option);
  env_eval_strings = eval_strings != 0 ? eval_strings->idx : 0;
  decode_switches(argc, const_cast<const char **>(argv), 0);
  decode_debug_flags();
  output_sync_decode();

  // A restarted run must not remake its freshly remade makefiles again.
  always_make_flag = always_make_set && restarts == 0;
  track_makefile_recipes = restarts == 0;

  if (print_version_flag || print_data_base_flag || db_level) {
    print_version();
    if (print_version_flag) die(0);
  }

  // Where and at what depth we run, and what sub-invocations inherit.
  define_make_command(argv);
  define_command_variables_text();
  change_directories();
  makelevel = read_makelevel();
  // A sub-make or a restarted run takes its seed from the run that drew it.
  bool first_run = makelevel == 0 && restarts == 0;
  shuffle_setup(first_run);
  decide_print_directory();
  if (no_builtin_variables_flag) no_builtin_rules_flag = 1;
  construct_include_path(include_directories_switch ? include_directories_switch->list : 0);
  set_starting_directory();
  define_variable_cname("CURDIR", current_directory, o_file, 0);
  trace_setup(directory_before_chdir, inherited_trace, restarts > 0);
  progress_setup();

  // The makefiles.
  copy_stdin_makefiles();
  install_job_signal_handlers();
  define_builtins();
  evaluate_eval_strings();

  struct dep *read_makefiles = read_all_makefiles(makefiles ? makefiles->list : 0);

  // A makefile may have put switches into MAKEFLAGS.
  decode_env_switches(STRING_SIZE_TUPLE("MAKEFLAGS"));
  output_sync_decode();
  shuffle_setup(first_run);
  jobserver_setup();
  define_makeflags(1, 0);

  // The rule base, then the makefiles and the goals brought up to date.
  complete_rule_base();
  mark_old_files();
  if (restarts == 0) mark_new_files();
  remote_setup();

  int makefile_status = 0;
  if (read_makefiles != 0) remake_makefiles(&read_makefiles, argv, &makefile_status);

  define_makeflags(1, 0);
  always_make_flag = always_make_set;
  if (restarts != 0) mark_new_files();
  remove_stdin_makefile();

  struct dep *goal_chain = choose_goals(read_makefiles);
  shuffle_prerequisites(&goal_chain);
  prefetch_start(goal_chain);
  int status = update_goals(goal_chain, makefile_status);
  if (clock_skew_detected)
    error(NILF, _("warning:  Clock skew detected.  Your build may be incomplete."));
  die(status);
}

void die(int status) {
#ifdef MAKE_FUZZING
  // A fuzzing harness runs many inputs in one process: the end of a run returns to it.
  throw fuzz_exit{status};
#endif
  static bool dying = false;
  if (!dying) {
    dying = true;
    prefetch_stop();
    if (print_version_flag) print_version();
    while (job_slots_used > 0) reap_children(1, status != 0);
    if (explain_flag) explain_summary();
    remote_cleanup();
    remove_stdin_makefile();
    remove_intermediates(0);
    if (print_data_base_flag) print_data_base();
#ifndef NDEBUG
    // A self-check of the interning invariant; it reads every record, so release
    // builds leave it to the checked ones the test suite also runs.
    verify_file_data_base();
#endif
    clean_jobserver(status);
    // Only now: intermediate files were removed by names relative to where
    // we ran. Nothing depends on where we end up, so failure is ignored.
    if (directory_before_chdir != 0) (void)!chdir(directory_before_chdir);
    progress_finish();
    log_working_directory(0);
    trace_finish();
  }
  exit(status);
}

std::string working_directory_line(int entering) {
  char buf[4096 + 256];
  const char *dir = starting_directory;
  if (makelevel == 0) {
    if (dir == 0)
      snprintf(buf, sizeof buf,
               entering ? _("%s: Entering an unknown directory\n")
                        : _("%s: Leaving an unknown directory\n"),
               program);
    else
      snprintf(buf, sizeof buf,
               entering ? _("%s: Entering directory `%s'\n") : _("%s: Leaving directory `%s'\n"),
               program, dir);
  } else {
    if (dir == 0)
      snprintf(buf, sizeof buf,
               entering ? _("%s[%u]: Entering an unknown directory\n")
                        : _("%s[%u]: Leaving an unknown directory\n"),
               program, makelevel);
    else
      snprintf(
          buf, sizeof buf,
          entering ? _("%s[%u]: Entering directory `%s'\n") : _("%s[%u]: Leaving directory `%s'\n"),
          program, makelevel, dir);
  }
  return std::string(print_data_base_flag ? "# " : "") + buf;
}

void log_working_directory(int entering) {
  static int entered = 0;
  // Under -O every block of output carries its own announcements.
  if (!print_directory_flag || entering == entered || output_frames_directory()) return;
  entered = entering;
  fputs(working_directory_line(entering).c_str(), stdout);
  fflush(stdout);
}

const char *expand_command_line_file(char *name) {
  if (name[0] == '\0') fatal(NILF, _("empty string invalid as file name"));

  std::unique_ptr<char, decltype(&free)> expanded(0, free);
  if (name[0] == '~') {
    expanded.reset(tilde_expand(name));
    if (expanded) name = expanded.get();
  }
  // "./foo" and ".//foo" both name foo.
  while (name[0] == '.' && name[1] == '/' && name[2] != '\0') {
    name += 2;
    while (name[0] == '/') ++name;
  }
  return strcache_add(name[0] == '\0' ? "./" : name);
}

void print_data_base(void) {
  time_t when = time(0);
  printf(_("\n# Make data base, printed on %s"), ctime(&when));
  print_variable_data_base();
  print_dir_data_base();
  print_rule_data_base();
  print_file_data_base();
  print_vpath_data_base();
  strcache_print_stats("#");
  when = time(0);
  printf(_("\n# Finished Make data base on %s\n"), ctime(&when));
}
