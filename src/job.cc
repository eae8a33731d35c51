// Job control: running recipe lines as child processes within the job slots.
#include "job.h"

#include <unistd.h>

#include "switches.h"
#include "variable.h"

struct child *children = 0;
unsigned int job_slots_used = 0;
int job_fds[2] = {-1, -1};
int job_rfd = -1;
unsigned int master_job_slots = 0;
unsigned int jobserver_tokens = 0;

void new_job(struct file *) {}
void reap_children(int, int) {}
void start_waiting_jobs(void) {}
void child_handler(int) {}
void block_sigs(void) {}
void unblock_sigs(void) {}
const char *pid2str(pid_t) { return ""; }
void jobserver_setup(void) {}
void clean_jobserver(int) {}
