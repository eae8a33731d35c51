// Bringing goals up to date: the target decision, file times and touching.
#include "file.h"
#include "job.h"

unsigned int commands_started = 0;

int update_goal_chain(struct dep *) { return -1; }
void notice_finished_file(struct file *) {}
file_timestamp f_mtime(struct file *, int) { return mtime_nonexistent; }
const char *library_search(const char *, file_timestamp *) { return 0; }
