// Program entry and the top-level sequence (being written).
#include <csignal>
#include <cstdlib>

#include "job.h"
#include "switches.h"
#include "variable.h"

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

void die(int status) { exit(status); }
void log_working_directory(int) {}
const char *expand_command_line_file(char *name) { return name; }
void print_data_base(void) {}

int make_main(int, char **, char **) {
  fatal(NILF, _("No targets specified and no makefile found"));
}
