// Linked into every harness with --wrap: no input may start a process, so $(shell) and
// recipes see process creation fail, as on a system out of processes.
#include <sys/types.h>

#include <cerrno>

extern "C" pid_t __wrap_vfork(void) {
  errno = EAGAIN;
  return -1;
}

extern "C" pid_t __wrap_fork(void) {
  errno = EAGAIN;
  return -1;
}
