// Debugging bits and the process-wide switch settings.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#define db_none 0x000
#define db_basic 0x001
#define db_verbose 0x002
#define db_jobs 0x004
#define db_implicit 0x008
#define db_makefiles 0x100
#define db_all 0xfff

extern int db_level;

#define ISDB(_l) ((_l)&db_level)
// Writes debugging output when level _l is on: DB(db_basic, ("fmt", args)).
#define DB(_l, _x)    \
  do {                \
    if (ISDB(_l)) {   \
      printf _x;      \
      fflush(stdout); \
    }                 \
  } while (0)

// A debugging line indented by the walk depth; the arguments are only
// evaluated (and the text only translated) when the level is on.
#define DBW(level, depth, ...) \
  do {                         \
    if (ISDB(level)) {         \
      print_spaces(depth);     \
      printf(__VA_ARGS__);     \
      fflush(stdout);          \
    }                          \
  } while (0)

// A growable list of string switch values, always null-terminated.
struct stringlist {
  const char **list;  // the values in the order given
  unsigned int idx;   // number of values
  unsigned int max;   // capacity
};

// Switch flags.
extern int always_make_set;   // -B given
extern int always_make_flag;  // -B in effect (not in a restarted run's remaking pass)
extern int debug_flag;
extern int env_overrides;
extern int print_usage_flag;
extern int ignore_errors_flag;
extern int keep_going_flag;
extern int check_symlink_flag;
extern int just_print_flag;
extern int print_data_base_flag;
extern int question_flag;
extern int no_builtin_rules_flag;
extern int no_builtin_variables_flag;
extern int silent_flag;
extern int touch_flag;
extern int print_version_flag;
extern int print_directory_flag;
extern int inhibit_print_directory_flag;
extern int warn_undefined_variables_flag;
extern int explain_flag;  // --explain: say why targets are remade or cannot be made
extern double max_load_average;
extern double default_load_average;
extern unsigned int job_slots;
extern unsigned int default_job_slots;

// Values of string and file-name switches.
extern struct stringlist *db_flags;
extern struct stringlist *directories;
extern struct stringlist *makefiles;
extern struct stringlist *include_directories_switch;
extern struct stringlist *jobserver_fds;
extern struct stringlist *jobserver_auth;  // --jobserver-auth, the same pair as jobserver_fds
extern struct stringlist *old_files;
extern struct stringlist *new_files;
extern struct stringlist *verbosity_flags;
extern struct stringlist *eval_strings;
extern struct stringlist *trace_file_option;  // --trace-file: the timeline's file
extern struct stringlist *shuffle_option;
extern struct stringlist *progress_option;  // --progress: the announcement's format     //
                                            // --shuffle: a seed, "random", "reverse" or "none"

// Flags set by special targets while reading.
extern int posix_pedantic;
extern int second_expansion;
extern int one_shell;
extern int not_parallel;

// Driver state read by several modules.
extern int rebuilding_makefiles;
extern int clock_skew_detected;
extern char *starting_directory;
extern const char *version_string;
extern const char *remote_description;
extern const char *make_host;
extern const char *make_bug_address;             // where the usage text sends bug reports
extern const char *make_ownership_notice;        // first line after the version banner
extern const char *const make_licence_lines[3];  // licence lines of the version banner

void decode_switches(int argc, const char **argv, int env);
void decode_env_switches(const char *envar, unsigned int len);
void decode_debug_flags(void);
const char *define_makeflags(int all, int makefile);
char *quote_for_env(char *out, const char *in);
// Appends IN to OUT escaped as quote_for_env does.
void append_quoted_for_env(std::string &out, const char *in);
void print_usage(int bad);
void print_version(void);

// Goals and command-line variables gathered while decoding (options module).
struct dep;
struct variable;
struct command_variable {
  struct command_variable *next;  // the cell of the assignment decoded before this one
  struct variable *variable;      // the variable the assignment defined
};
extern struct dep *goals;                           // goals in command-line order
extern struct dep *lastgoal;                        // tail of goals
extern struct command_variable *command_variables;  // last assignment decoded first

// Where a -f name stands on the command line, so a re-executed run can be
// given the names as they were read.
struct makefile_arg {
  int word;             // index of the argument word holding the name
  unsigned int offset;  // where the name starts in that word
};
extern std::vector<makefile_arg> makefile_args;  // one per -f name, in order

// Main module helpers used by the switch decoder and the dump.
const char *expand_command_line_file(char *name);
void print_data_base(void);
