// Output synchronisation (-O): the output of each job gathered in temporary files and
// copied out whole, so that parallel jobs and sub-invocations do not interleave.
#pragma once

#include <string>
#include <vector>

// What one uninterrupted block of output covers.
enum output_sync_type {
  os_none,    // nothing is gathered: output goes straight where it was going
  os_line,    // one command of a recipe
  os_target,  // one target's whole recipe
  os_recurse  // one target's whole recipe, a recursive invocation included
};

// Where one job's output is gathered while it runs. A command's streams are pipes that the
// program drains into the files, so that a file that cannot take more is noticed here and
// not by the command, whose bytes would be lost.
struct output {
  int out;         // temporary file for standard output, -1 while there is none
  int err;         // temporary file for standard error; equal to out when both streams meet
  int feed[2];     // read ends of the pipes of standard output and error; equal when they meet
  int sink[2];     // their write ends, the command's standard output and error
  bool direct[2];  // the stream's file took no more: what comes now goes straight out
};

extern struct stringlist *output_sync_option;  // the -O values; only the last one counts
extern enum output_sync_type output_sync;      // the kind of block this invocation makes

// Sets output_sync from the -O switch; a type it does not know is fatal.
void output_sync_decode(void);

// An output with no temporary files yet.
inline struct output output_none(void) {
  return {-1, -1, {-1, -1}, {-1, -1}, {false, false}};
}

// Prepares O for a command that is about to start (recursive: it is a line that runs a
// sub-invocation). Returns whether the command's output goes to O's files; what O held
// before is copied out first when it would otherwise come out of order.
bool output_start_command(struct output *o, bool recursive);
// The environment ENVP with the entry (kept in ENTRY) that tells a command whose output
// goes to O's files that this invocation gathers it, in place of any inherited one.
std::vector<char *> output_child_environment(char **envp, const struct output *o,
                                             std::string &entry);
// Moves into O's files what its commands have written so far.
void output_drain(struct output *o);
// Whether O's commands write into pipes that the program must drain while they run.
inline bool output_feeding(const struct output *o) {
  return o->feed[0] >= 0;
}
// Copies out what O holds, as one block, and empties it.
void output_flush(struct output *o);
// Copies out what O holds and closes its files.
void output_close(struct output *o);

// Diagnostics and echoed lines about the job whose output is gathered go into its
// block; while a scope is alive, message and error send their lines there.
struct output_scope {
  explicit output_scope(struct output *o);
  ~output_scope();
  output_scope(const output_scope &) = delete;
  output_scope &operator=(const output_scope &) = delete;
  struct output *saved;  // the scope this one hides
};
// Writes LINE (stream 1 or 2) into the block of the current scope; false when there is
// none and the caller is to write it itself.
bool output_capture_line(int stream, const std::string &line);

// Whether the directory announcements are made around each block instead of once.
bool output_frames_directory(void);
