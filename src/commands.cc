// Recipes: splitting into lines, automatic variables, running and interruption.
#include "job.h"

int handling_fatal_signal = 0;

void chop_commands(struct commands *) {}
void set_file_variables(struct file *) {}
void execute_file_commands(struct file *) {}
void fatal_error_signal(int) {}
void delete_child_targets(struct child *) {}
void print_commands(const struct commands *) {}
