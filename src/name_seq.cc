// Parsing of blank-separated file name lists: quoting, "./" stripping,
// archive groups, "~" and wildcard expansion.
#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "file.h"
#include "read.h"
#include "switches.h"
#include "variable.h"

namespace {
struct free_deleter {
  void operator()(void *p) const { free(p); }
};
}  // namespace
typedef std::unique_ptr<char, free_deleter> malloc_ptr;

// The chain being built by one parse_file_seq call.
struct seq_chain {
  struct nameseq *head;   // first record, null while empty
  struct nameseq **tail;  // where the next record is linked
  unsigned int size;      // bytes of each record
  int intern;             // names go to the string cache, else xstrdup
};

// The prefix in front of NAME, in concat's shared buffer; NAME itself without one, as
// nearly every name has none and a copy of each would cost more than its parse.
static const char *prefixed(const char *prefix, const char *name) {
  return prefix != 0 ? concat(2, prefix, name) : name;
}

static void append_name(seq_chain *c, const char *name) {
  struct nameseq *n = (struct nameseq *)xcalloc(c->size);
  n->name = c->intern ? strcache_add(name) : xstrdup(name);
  *c->tail = n;
  c->tail = &n->next;
}

// Links a chain of member names from an archive glob, putting the prefix in
// front of each name when one is given.
static void append_members(seq_chain *c, struct nameseq *found, const char *prefix) {
  *c->tail = found;
  for (;; found = found->next) {
    if (!c->intern)
      found->name = xstrdup(concat(2, prefix, found->name));
    else if (prefix != 0)
      found->name = strcache_add(concat(2, prefix, found->name));
    if (found->next == 0) break;
  }
  c->tail = &found->next;
}

// Whether a word after position E, before the stop character or the end,
// ends with ")": only then does an element with "(" open an archive group.
static int group_closes_later(const char *e, int stopchar) {
  for (;;) {
    e = next_token(e);
    if (*e == '\0' || *e == stopchar) return 0;
    while (*e != '\0' && *e != stopchar && !ISBLANK(*e)) ++e;
    if (e[-1] == ')') return 1;
  }
}

// Turns the element just copied after BUF's group prefix into a member
// reference; returns 0 when the element yields no name.
static int apply_archive_group(std::string *buf, size_t *prefix_len, const char *rest,
                               int stopchar) {
  if (*prefix_len == 0 && (*buf)[0] != '(' && buf->back() != ')') {
    size_t paren = buf->find('(');
    if (paren != std::string::npos && group_closes_later(rest, stopchar)) {
      *prefix_len = paren + 1;
      if (buf->size() == *prefix_len) return 0;  // just "lib(": members follow
    }
  }
  if (*prefix_len == 0) return 1;
  if (buf->back() == ')') {
    int lone_paren = buf->size() == *prefix_len + 1;
    *prefix_len = 0;
    return !lone_paren;
  }
  *buf += ')';
  return 1;
}

// Appends the N names of LIST, last first; with a member name each one is an
// archive whose matching members are appended instead.
static void append_matches(seq_chain *c, const char *const *list, size_t n, const char *memname,
                           const char *prefix) {
  while (n-- > 0) {
    if (memname == 0) {
      append_name(c, prefixed(prefix, list[n]));
      continue;
    }
    struct nameseq *found = ar_glob(list[n], memname, c->size);
    if (found == 0)
      append_name(c, concat(5, prefix, list[n], "(", memname, ")"));
    else
      append_members(c, found, prefix);
  }
}

// Globs NAME (with its archive member split off, if any) and appends the
// results, the matches of one pattern in the reverse of glob's order.
static void append_globbed(seq_chain *c, const char *name, const char *prefix, int flags,
                           glob_t *gl) {
  malloc_ptr tilde;
  if (name[0] == '~') {
    tilde.reset(tilde_expand(name));
    if (tilde) name = tilde.get();
  }
  malloc_ptr arname;
  const char *memname = 0;
  if (!(flags & seq_no_archive) && ar_name(name)) {
    char *a, *m;
    ar_parse_name(name, &a, &m);
    arname.reset(a);
    memname = m;
    name = a;
  }

  size_t n = 1;
  const char *const *list = &name;
  // A name without wildcards or quoting stands for itself whether or not it
  // exists; only seq_existing_only needs glob's existence check.
  int plain = strpbrk(name, "*?[\\") == 0 && !(flags & seq_existing_only);
  int status = plain ? GLOB_NOMATCH : glob(name, GLOB_NOSORT | GLOB_ALTDIRFUNC, 0, gl);
  switch (status) {
    case GLOB_NOSPACE:
      fatal(NILF, _("virtual memory exhausted"));
    case 0:
      n = gl->gl_pathc;
      list = gl->gl_pathv;
      break;
    case GLOB_NOMATCH:
      if (flags & seq_existing_only) n = 0;
      break;
    default:
      break;
  }

  append_matches(c, list, n, memname, prefix);
  if (!plain) globfree(gl);
}

void *parse_file_seq(char **stringp, unsigned int size, int stopchar, const char *prefix,
                     int flags) {
  seq_chain chain = {0, 0, size, !(flags & seq_no_intern)};
  chain.tail = &chain.head;
  if (chain.size < sizeof(struct nameseq)) chain.size = sizeof(struct nameseq);

  glob_t gl;
  memset(&gl, 0, sizeof gl);
  if (!(flags & seq_no_glob)) dir_setup_glob(&gl);

  // One element at a time is assembled here, after the prefix of an open
  // archive group; it never needs more than the input plus a ")".
  std::string buf;
  buf.reserve(strlen(*stringp) + 2);
  size_t prefix_len = 0;

  char *p = *stringp;
  for (;;) {
    p = next_token(p);
    if (*p == '\0' || *p == stopchar) break;

    char *s = p;
    p = find_char_unquote(p, stopchar, 0, 1, 0);
    if (p == 0) p = s + strlen(s);

    if (!(flags & seq_keep_dot_slash)) {
      while (p - s > 2 && s[0] == '.' && s[1] == '/') {
        s += 2;
        while (*s == '/') ++s;
      }
    }

    buf.resize(prefix_len);
    if (s == p)
      buf += "./";
    else
      buf.append(s, p - s);

    if (!(flags & seq_no_archive) && !apply_archive_group(&buf, &prefix_len, p, stopchar)) continue;

    if (flags & seq_no_glob)
      append_name(&chain, prefixed(prefix, buf.c_str()));
    else
      append_globbed(&chain, buf.c_str(), prefix, flags, &gl);
  }

  *stringp = p;
  return chain.head;
}

// The home directory for "~": $(HOME), else the environment's HOME, else the
// password entry of the login name; null when none is known. EXPANDED keeps
// the expansion of $(HOME).
static const char *home_directory(malloc_ptr *expanded) {
  int save = warn_undefined_variables_flag;
  warn_undefined_variables_flag = 0;
  expanded->reset(allocated_variable_expand("$(HOME)"));
  warn_undefined_variables_flag = save;
  if (expanded->get()[0] != '\0') return expanded->get();

  const char *env = getenv("HOME");
  if (env != 0 && env[0] != '\0') return env;

  const char *login = getlogin();
  struct passwd *pw = login != 0 ? getpwnam(login) : 0;
  return pw != 0 ? pw->pw_dir : 0;
}

char *tilde_expand(const char *name) {
  if (name[1] == '/' || name[1] == '\0') {
    malloc_ptr expanded;
    const char *home = home_directory(&expanded);
    return home != 0 ? xstrdup(concat(2, home, name + 1)) : 0;
  }

  const char *userend = strchr(name + 1, '/');
  std::string user = userend != 0 ? std::string(name + 1, userend) : std::string(name + 1);
  struct passwd *pw = getpwnam(user.c_str());
  if (pw == 0) return 0;
  if (userend == 0) return xstrdup(pw->pw_dir);
  return xstrdup(concat(3, pw->pw_dir, "/", userend + 1));
}
