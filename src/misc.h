// Diagnostics, allocation wrappers and small text utilities shared by every module.
#pragma once

#include <libintl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#define _(msgid) gettext(msgid)
#define N_(msgid) msgid

// A string literal and its length, for calls that take both.
#define STRING_SIZE_TUPLE(s) (s), (sizeof(s) - 1)

#define ISBLANK(c) ((c) == ' ' || (c) == '\t')
#define ISSPACE(c) (isspace((unsigned char)(c)))
#define ISDIGIT(c) ((unsigned)(c) - '0' <= 9)

// A makefile location.
struct floc {
  const char *filenm;    // makefile name, null when there is no file
  unsigned long lineno;  // line number, from 1
};
#define NILF ((struct floc *)0)

struct dep;
struct nameseq;

// The name the program reports itself under, and its recursion depth.
extern const char *program;
extern unsigned int makelevel;

void message(int prefix, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Erases the status line that --progress keeps on a terminal, so that the next message
// starts a line of its own (progress module).
void progress_clear_status_line(void);
void error(const struct floc *flocp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fatal(const struct floc *flocp, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void perror_with_name(const char *str, const char *name);
[[noreturn]] void pfatal_with_name(const char *name);

// Ends the run with the diagnostic of memory exhaustion, whichever allocation failed.
[[noreturn]] void out_of_memory(void);
void *xmalloc(size_t size);
void *xcalloc(size_t size);
void *xrealloc(void *ptr, size_t size);
char *xstrdup(const char *ptr);
char *xstrndup(const char *str, size_t length);

const char *concat(unsigned int num, ...);
char *lindex(const char *s, const char *limit, int c);
char *end_of_token(const char *s);
char *next_token(const char *s);
char *find_next_token(const char **ptr, size_t *lengthptr);
void print_spaces(unsigned int n);
int alpha_compare(const void *v1, const void *v2);
struct dep *copy_dep_chain(const struct dep *d);
void free_dep_chain(struct dep *d);
void free_ns_chain(struct nameseq *n);
void close_stdout(void);
// Writes LEN bytes at BUF to FD, again after an interruption or a short write; returns
// how many were written, fewer only when the system refused (errno then says why).
size_t write_all(int fd, const char *buf, size_t len);

// Access hooks around privileged operations; they do nothing here.
void user_access(void);
void make_access(void);
void child_access(void);

// Orderly shutdown (main module).
[[noreturn]] void die(int status);
#ifdef MAKE_FUZZING
// What die throws in a fuzzing build, in place of ending the process.
struct fuzz_exit {
  int status;  // the exit status the run would have had
};
#endif
void log_working_directory(int entering);
// The announcement line log_working_directory writes, newline included.
std::string working_directory_line(int entering);

// The top-level sequence of a run (main module); never returns normally.
int make_main(int argc, char **argv, char **envp);
