// Diagnostics, allocation wrappers and small text utilities.
#include "misc.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file.h"
#include "output.h"

// Formats text into a string.
static std::string vformat(const char *fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? n : 0, '\0');
  if (n > 0) vsnprintf(text.data(), n + 1, fmt, args);
  return text;
}

static std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  return text;
}

// The location prefix of a diagnostic: the makefile line, or else the
// program name with the recursion depth of a sub-invocation.
static std::string prefix_text(const struct floc *flocp) {
  if (flocp != nullptr && flocp->filenm != nullptr)
    return format("%s:%lu: ", flocp->filenm, flocp->lineno);
  if (makelevel == 0) return format("%s: ", program);
  return format("%s[%u]: ", program, makelevel);
}

// Writes a whole line at once and flushes: parallel jobs and sub-invocations
// share the stream, and a line written in pieces could be interleaved.
static void write_line(FILE *out, const std::string &line) {
  progress_clear_status_line();
  fwrite(line.data(), 1, line.size(), out);
  fflush(out);
}

// An error line on standard error, without the directory announcement.
static void write_error_line(const struct floc *flocp, const char *fmt, va_list args) {
  std::string line = prefix_text(flocp) + vformat(fmt, args) + "\n";
  if (!output_capture_line(2, line)) write_line(stderr, line);
}

static void error_unannounced(const struct floc *flocp, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
static void error_unannounced(const struct floc *flocp, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  write_error_line(flocp, fmt, args);
  va_end(args);
}

void message(int prefix, const char *fmt, ...) {
  log_working_directory(1);
  if (fmt == nullptr) {
    fflush(stdout);
    return;
  }
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  std::string line = (prefix ? prefix_text(NILF) : std::string()) + text + "\n";
  if (!output_capture_line(1, line)) write_line(stdout, line);
}

void error(const struct floc *flocp, const char *fmt, ...) {
  log_working_directory(1);
  va_list args;
  va_start(args, fmt);
  write_error_line(flocp, fmt, args);
  va_end(args);
}

void fatal(const struct floc *flocp, const char *fmt, ...) {
  log_working_directory(1);
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  write_line(stderr, prefix_text(flocp) + "*** " + text + _(".  Stop.\n"));
  die(2);
}

void perror_with_name(const char *str, const char *name) {
  error(NILF, _("%s%s: %s"), str, name, strerror(errno));
}

void pfatal_with_name(const char *name) {
  fatal(NILF, _("%s: %s"), name, strerror(errno));
}

void out_of_memory(void) {
  // Reached again while the orderly exit itself ran out: the diagnostic is out already.
  static bool reported = false;
  if (reported) _exit(2);
  reported = true;
  log_working_directory(1);
  // Formatted on the stack: the heap has nothing left to give.
  char line[512];
  if (makelevel == 0)
    snprintf(line, sizeof line, "%s: *** %s%s", program, _("virtual memory exhausted"),
             _(".  Stop.\n"));
  else
    snprintf(line, sizeof line, "%s[%u]: *** %s%s", program, makelevel,
             _("virtual memory exhausted"), _(".  Stop.\n"));
  fputs(line, stderr);
  fflush(stderr);
  die(2);
}

// Memory exhaustion ends the run; no caller has a way to carry on without the block.
static void *checked(void *block) {
  if (block == nullptr) out_of_memory();
  return block;
}

void *xmalloc(size_t size) {
  return checked(malloc(size ? size : 1));
}

void *xcalloc(size_t size) {
  return checked(calloc(size ? size : 1, 1));
}

void *xrealloc(void *ptr, size_t size) {
  if (size == 0) size = 1;
  return checked(ptr ? realloc(ptr, size) : malloc(size));
}

char *xstrdup(const char *ptr) {
  return static_cast<char *>(checked(strdup(ptr)));
}

char *xstrndup(const char *str, size_t length) {
  char *result = static_cast<char *>(xmalloc(length + 1));
  // Copy up to the source's terminator and zero the rest of the block.
  size_t i = strnlen(str, length);
  memcpy(result, str, i);
  memset(result + i, 0, length + 1 - i);
  return result;
}

const char *concat(unsigned int num, ...) {
  static char *result = nullptr;  // the shared buffer
  static size_t rlen = 0;         // its size
  size_t ri = 0;
  va_list args;
  va_start(args, num);
  while (num-- > 0) {
    const char *s = va_arg(args, const char *);
    size_t l = s ? strlen(s) : 0;
    if (l == 0) continue;
    if (ri + l > rlen) {
      rlen = ((rlen ? rlen : 60) + l) * 2;
      result = static_cast<char *>(xrealloc(result, rlen));
    }
    memcpy(result + ri, s, l);
    ri += l;
  }
  va_end(args);
  if (ri == rlen) {
    rlen = (rlen ? rlen : 60) * 2;
    result = static_cast<char *>(xrealloc(result, rlen));
  }
  result[ri] = '\0';
  return result;
}

char *lindex(const char *s, const char *limit, int c) {
  for (; s < limit; s++)
    if (*s == static_cast<char>(c)) return const_cast<char *>(s);
  return nullptr;
}

char *end_of_token(const char *s) {
  while (*s != '\0' && !ISBLANK(*s)) s++;
  return const_cast<char *>(s);
}

char *next_token(const char *s) {
  while (ISBLANK(*s)) s++;
  return const_cast<char *>(s);
}

char *find_next_token(const char **ptr, size_t *lengthptr) {
  const char *p = next_token(*ptr);
  if (*p == '\0') return nullptr;
  *ptr = end_of_token(p);
  if (lengthptr != nullptr) *lengthptr = *ptr - p;
  return const_cast<char *>(p);
}

void print_spaces(unsigned int n) {
  // The trace indents every line: one write a line, not one a space.
  static const char spaces[] = "                                ";
  const unsigned int run = sizeof spaces - 1;
  for (; n > run; n -= run) fwrite(spaces, 1, run, stdout);
  fwrite(spaces, 1, n, stdout);
}

int alpha_compare(const void *v1, const void *v2) {
  const char *s1 = *static_cast<const char *const *>(v1);
  const char *s2 = *static_cast<const char *const *>(v2);
  if (*s1 != *s2) return static_cast<signed char>(*s1) - static_cast<signed char>(*s2);
  return strcmp(s1, s2);
}

struct dep *copy_dep_chain(const struct dep *d) {
  struct dep *firstnew = nullptr;
  struct dep **tail = &firstnew;
  for (; d != nullptr; d = d->next) {
    struct dep *c = static_cast<struct dep *>(xmalloc(sizeof(struct dep)));
    *c = *d;
    // An unexpanded name is private text that its owner may release; an interned
    // name lives for the run and is shared.
    if (c->need_2nd_expansion && c->name != nullptr) c->name = xstrdup(c->name);
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
  }
  return firstnew;
}

void free_dep_chain(struct dep *d) {
  while (d != nullptr) {
    struct dep *next = d->next;
    free(d);
    d = next;
  }
}

void free_ns_chain(struct nameseq *n) {
  while (n != nullptr) {
    struct nameseq *next = n->next;
    free(n);
    n = next;
  }
}

void close_stdout(void) {
  int prev_fail = ferror(stdout);
  int fclose_fail = fclose(stdout);
  if (!prev_fail && !fclose_fail) return;
  // Standard output is closed now, so the report must not go through the
  // directory announcement, which writes there.
  if (fclose_fail)
    error_unannounced(NILF, _("write error: %s"), strerror(errno));
  else
    error_unannounced(NILF, _("write error"));
  exit(1);
}

void user_access(void) {}
void make_access(void) {}
void child_access(void) {}

size_t write_all(int fd, const char *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      errno = ENOSPC;
      break;
    }
    done += (size_t)n;
  }
  return done;
}
