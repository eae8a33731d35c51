// Recipes and the jobs that run them.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <string>

#include "file.h"
#include "output.h"

#define line_recurse 1
#define line_silent 2
#define line_noerror 4

struct commands {
  struct floc fileinfo;         // where the recipe was defined
  char *commands;               // the recipe text, lines joined by newlines
  unsigned int ncommand_lines;  // number of lines after splitting
  char **command_lines;         // the lines, null until chop_commands
  char *lines_flags;            // flag bits of each line
  int any_recurse;              // some line is recursive
};

struct child {
  struct child *next;           // next job on its chain
  struct file *file;            // the target being remade
  char **environment;           // environment for the child processes
  char **command_lines;         // expanded recipe lines
  unsigned int command_line;    // index of the next line to take
  char *command_ptr;            // rest of the current line still to run
  pid_t pid;                    // the running child process
  unsigned int remote : 1;      // always clear
  unsigned int noerror : 1;     // the current line's failure is ignored
  unsigned int good_stdin : 1;  // owns the real standard input
  unsigned int deleted : 1;     // targets already deleted
  unsigned int dontcare : 1;    // copy of the target's dontcare flag
  struct output output;         // where the job's output is gathered under -O
  unsigned int announced : 1;   // the recipe's start has been recorded
  unsigned int lane;            // the timeline lane (job slot) it runs in, from 1; 0: none
  long long started_us;         // when its first command started, for the timeline
};

extern struct child *children;
extern unsigned int job_slots_used;
extern int handling_fatal_signal;
extern pid_t shell_function_pid;
extern int shell_function_completed;
extern const char *default_shell;
extern sigset_t fatal_signal_set;
extern struct rlimit stack_limit;
extern int job_fds[2];
extern int job_rfd;
extern unsigned int master_job_slots;
extern unsigned int jobserver_tokens;

// Recipes.
void chop_commands(struct commands *cmds);
// Undoes chop_commands, for a recipe that no job uses.
void unchop_commands(struct commands *cmds);
void set_file_variables(struct file *file);
void execute_file_commands(struct file *file);
void fatal_error_signal(int sig);
void delete_child_targets(struct child *child);
void print_commands(const struct commands *cmds);

// Jobs.
// The recipe lines of FILE expanded for running, automatic variables as already set.
char **expand_recipe_lines(struct file *file);
void new_job(struct file *file);
void reap_children(int block, int err);
void start_waiting_jobs(void);
void child_handler(int sig);
void block_sigs(void);
void unblock_sigs(void);
// Both give a vector whose strings share one buffer, its first element; release it with
// free(argv[0]) and free(argv). A null result is an empty command. *RESTP (when given)
// receives the newline that ends the command when more text follows it.
char **construct_command_argv(char *line, char **restp, struct file *file, int cmd_flags,
                              char **batch_file);
char **construct_command_argv_internal(char *line, char **restp, const char *shell,
                                       const char *shellflags, const char *ifs);
[[noreturn]] void child_execute_job(int stdin_fd, int stdout_fd, char **argv, char **envp);
[[noreturn]] void exec_command(char **argv, char **envp);
int is_bourne_compatible_shell(const char *path);
const char *pid2str(pid_t pid);

// The build's timeline (--trace-file).
// Opens the file named by the switch, made absolute against INVOCATION_DIR; a sub-make
// whose name is INHERITED_NAME, the one its parent passed on, appends to the parent's.
void trace_setup(const char *invocation_dir, const std::string &inherited_name, bool restarted);
void trace_recipe_started(struct child *child);
void trace_recipe_ended(struct child *child);
// Ends the file on the way out of the make that began it.
void trace_finish(void);

// Progress of the build (--progress).
struct progress_figures {
  unsigned int started;   // recipes started so far
  unsigned int finished;  // recipes that have ended, whatever their outcome
  bool walk_done;         // no further recipe can start
};
// FMT with its %f, %t, %r, %e, %p and %% replaced by the figures of FIG, ELAPSED seconds
// after the start.
std::string format_progress(const char *fmt, const progress_figures &fig, double elapsed);
void progress_setup(void);
// Counts a recipe that starts; returns what goes in front of its first echoed line, empty
// without --progress.
std::string progress_recipe_started(void);
// Announces the start of a recipe whose first line is not echoed.
void progress_silent_recipe(const std::string &announcement, const char *target);
void progress_recipe_ended(const struct child *child);
// Shows the final figures.
void progress_finish(void);

// Jobserver.
void jobserver_setup(void);
void clean_jobserver(int status);
// For the fatal signal handler: gives back a token whose read it cut short after the
// byte had left the pipe, before the token was counted.
void jobserver_give_back_pending_token(void);

// Remote execution hooks: every job runs locally.
void remote_setup(void);
void remote_cleanup(void);
int start_remote_job_p(int first_p);
int remote_status(int *exit_code_ptr, int *signal_ptr, int *coredump_ptr, int block);
void block_remote_children(void);
void unblock_remote_children(void);
int remote_kill(int id, int sig);
