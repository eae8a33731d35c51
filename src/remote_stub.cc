// Remote execution hooks: this program runs every job locally.
#include <cerrno>

#include "job.h"
#include "switches.h"

const char *remote_description = 0;

void remote_setup(void) {}

void remote_cleanup(void) {}

// Every job runs on this machine.
int start_remote_job_p(int) {
  return 0;
}

// There are never remote children to report on.
int remote_status(int *, int *, int *, int) {
  errno = ECHILD;
  return -1;
}

void block_remote_children(void) {}

void unblock_remote_children(void) {}

int remote_kill(int, int) {
  return -1;
}
