// Reading ahead the times the goal walk will ask for: on a build with little
// to do, the walk's stat calls are most of the run, and the kernel answers
// them in parallel. A few threads stat the names reachable from the goals
// while the walk runs; the walk takes an answer that is ready and asks the
// file system itself for one that is not, so that every result and message
// stays what a walk on its own would produce.
#pragma once

#include "file.h"

// Starts reading ahead the files reachable from GOALS, when the real file
// system is in use and there are enough of them to be worth threads. At most
// once in a run.
void prefetch_start(struct dep *goals);

// The time read ahead for FILE under its current name: an ordinary time or
// mtime_nonexistent; mtime_unknown when there is none to take, the file
// system then has to be asked as usual.
file_timestamp prefetched_mtime(const struct file *file);

// Ends reading ahead for the rest of the run and waits for the threads, unless
// a fatal signal is being handled. Called before anything that can change the
// file system: starting a process, touching, deleting or writing a file. A
// time read before such a change is stale after it.
void prefetch_stop(void);
