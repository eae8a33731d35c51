// The makefile reader: logical lines and scanning, conditionals and define blocks, the
// statement evaluator, and the finding and reading of makefiles.
#include "read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fs.h"
#include "switches.h"

const struct floc *reading_file;

// Frees a block from the allocation wrappers when its owner goes away.
struct free_deleter {
  void operator()(void *p) const { free(p); }
};
typedef std::unique_ptr<char, free_deleter> owned_text;

// One input being evaluated: a makefile or an in-memory text.
struct ebuffer {
  char *buffer;       // start of the current logical line
  char *bufnext;      // text input: where the next line begins
  char *bufstart;     // start of the whole buffer (the owned line buffer, or the text)
  size_t size;        // file: allocated bytes of the line buffer; text: length of the text
  FILE *fp;           // the makefile being read, null for text input
  char *chunk;        // file: the physical line last read from the stream
  size_t chunk_size;  // file: allocated bytes of chunk
  struct floc floc;   // file name and first physical line of the current logical line
};

// One stack of open conditionals.
struct conditionals {
  unsigned int if_cmds;    // number of open conditionals
  unsigned int allocated;  // slots in the two arrays
  char *ignoring;          // per level: 0 read, 1 skipped so far, 2 skipped after a taken branch
  char *seen_else;         // per level: a plain else was seen
};

static struct conditionals toplevel_conditionals;
static struct conditionals *conditionals = &toplevel_conditionals;

// Every makefile tried, found or not, the most recent first.
static struct dep *read_makefiles;

// Directories searched for included makefiles, null-terminated.
static const char *no_include_directories[] = {nullptr};
static const char **include_directories = no_include_directories;

static const char *const default_include_directories[] = {
    INCLUDEDIR, "/usr/qav/include", "/usr/local/include", "/usr/include", nullptr};

static const char *const default_makefiles[] = {"QAVmakefile", "makefile", "Makefile", nullptr};

static void eval(struct ebuffer *ebuf, int set_default);

// Every line is tested against the directives, and most share no first letter with one.
static bool word_is(const char *p, size_t len, const char *word) {
  return len > 0 && p[0] == word[0] && strncmp(p, word, len) == 0 && word[len] == '\0';
}

// Whether P starts with WORD followed by a blank or the end of the text.
static bool keyword_at(const char *p, const char *word) {
  size_t len = strlen(word);
  return strncmp(p, word, len) == 0 && (p[len] == '\0' || ISBLANK(p[len]));
}

// ---------------------------------------------------------------------------------------
// Scanning primitives.

char *find_char_unquote(char *string, int stop1, int stop2, int blank, int ignorevars) {
  // Backslashes that quote a stop character are dropped as the scan goes: IN reads, OUT
  // writes, and the gap between them is closed once before returning, which keeps a
  // line full of quoted characters linear.
  char *in = string;
  char *out = string;
  auto advance_to = [&](char *to) {
    if (out != in) memmove(out, in, to - in);
    out += to - in;
    in = to;
  };
  auto finish = [&](char *result) {
    if (out != in) memmove(out, in, strlen(in) + 1);
    return result;
  };

  // strcspn scans a word at a time, where a test per byte costs more than the parse.
  char stops[6];
  char *last = stops;
  if (stop1 != 0) *last++ = (char)stop1;
  if (stop2 != 0) *last++ = (char)stop2;
  if (blank) {
    *last++ = ' ';
    *last++ = '\t';
  }
  if (ignorevars) *last++ = '$';
  *last = '\0';

  for (;;) {
    advance_to(in + strcspn(in, stops));
    if (*in == '\0') return finish(nullptr);

    if (ignorevars && *in == '$') {
      char open = in[1];
      if (open == '\0') return finish(nullptr);
      if (open != '(' && open != '{') {
        advance_to(in + 2);
        continue;
      }
      char close = open == '(' ? ')' : '}';
      int depth = 0;
      char *p = in + 2;
      for (; *p != '\0'; ++p) {
        if (*p == open)
          ++depth;
        else if (*p == close && depth-- == 0)
          break;
      }
      if (*p == '\0') {
        advance_to(p);
        return finish(nullptr);
      }
      advance_to(p + 1);
      continue;
    }

    size_t n = 0;
    while (out - n > string && out[-(long)n - 1] == '\\') ++n;
    out -= n - n / 2;
    if (n % 2 == 0) return finish(out);
    advance_to(in + 1);
  }
}

char *find_percent(char *pattern) {
  return find_char_unquote(pattern, '%', 0, 0, 0);
}

const char *find_percent_cached(const char **string) {
  const char *p = strchr(*string, '%');
  if (p == nullptr || p == *string || p[-1] != '\\') return p;
  // A quoted "%": unquote a copy, since interned text never changes, and hand back the
  // copy, interned in its turn.
  std::string copy(*string);
  char *percent = find_percent(copy.data());
  const char *unquoted = strcache_add(copy.c_str());
  *string = unquoted;
  return percent ? unquoted + (percent - copy.data()) : nullptr;
}

void collapse_continuations(char *line) {
  char *in = strchr(line, '\n');
  if (in == nullptr) return;
  char *out = in;
  while (*in != '\0') {
    if (*in != '\n') {
      *out++ = *in++;
      continue;
    }
    char *run = out;
    while (run > line && run[-1] == '\\') --run;
    size_t n = out - run;
    out = run + n / 2;
    ++in;
    if (n % 2 == 0) {
      *out++ = '\n';
      continue;
    }
    // An escaped newline and the blanks around it become one space.
    while (out > line && ISBLANK(out[-1])) --out;
    while (ISBLANK(*in)) ++in;
    *out++ = ' ';
  }
  *out = '\0';
}

static void remove_comments(char *line) {
  char *comment = find_char_unquote(line, '#', 0, 0, 0);
  if (comment != nullptr) *comment = '\0';
}

// The operator at P, if any: its type and length. w_bogus when P starts a word.
static enum make_word_type mword_operator(const char *p, const char *delim, unsigned int *len) {
  *len = 1;
  switch (p[0]) {
    case '\0':
      *len = 0;
      return w_eol;
    case ';':
      return w_semicolon;
    case '=':
      return w_varassign;
    case ':':
      if (p[1] == ':' || p[1] == '=') *len = 2;
      return p[1] == ':' ? w_dcolon : p[1] == '=' ? w_varassign : w_colon;
    case '+':
    case '?':
      if (p[1] == '=') {
        *len = 2;
        return w_varassign;
      }
      break;
  }
  return delim != nullptr && strchr(delim, p[0]) != nullptr ? w_static : w_bogus;
}

// The end of the word that starts at P; a variable reference in it makes *TYPE w_variable.
static char *mword_end(char *p, const char *delim, enum make_word_type *type) {
  for (;; ++p) {
    switch (*p) {
      case '\0':
      case ' ':
      case '\t':
      case '=':
      case ':':
        return p;
      case '+':
      case '?':
        if (p[1] == '=') return p;
        break;
      case '$': {
        char open = p[1];
        if (open == '$') {
          ++p;
          break;
        }
        *type = w_variable;
        if (open == '\0') break;
        ++p;
        if (open != '(' && open != '{') break;
        char close = open == '(' ? ')' : '}';
        int depth = 0;
        for (++p; *p != '\0'; ++p) {
          if (*p == open)
            ++depth;
          else if (*p == close && depth-- == 0)
            break;
        }
        if (*p == '\0') return p;
        break;
      }
      case '\\':
        if (p[1] == ':' || p[1] == ';' || p[1] == '=' || p[1] == '\\') ++p;
        break;
      default:
        if (delim != nullptr && strchr(delim, *p) != nullptr) return p;
        break;
    }
  }
}

enum make_word_type get_next_mword(char *buffer, const char *delim, char **startp,
                                   unsigned int *length) {
  char *p = next_token(buffer);
  *startp = p;
  enum make_word_type type = mword_operator(p, delim, length);
  if (type != w_bogus) return type;
  type = w_static;
  *length = mword_end(p, delim, &type) - p;
  return type;
}

// ---------------------------------------------------------------------------------------
// Logical lines.

// Makes room for NEED bytes from offset LEN of a makefile's line buffer.
static void reserve_line_buffer(struct ebuffer *eb, size_t len, size_t need) {
  if (len + need <= eb->size) return;
  size_t size = eb->size;
  while (len + need > size) size *= 2;
  eb->size = size;
  eb->bufstart = eb->buffer = (char *)xrealloc(eb->bufstart, size);
}

// Appends one physical line, with its newline when the input has one, at *LEN of the line
// buffer. A NUL byte hides the rest of its physical line. False at end of input. The line
// comes whole from the stream's buffer, as a byte-by-byte read costs more than the parse.
static bool read_physical_line(struct ebuffer *eb, size_t *len, unsigned long lineno) {
  ssize_t got = getdelim(&eb->chunk, &eb->chunk_size, '\n', eb->fp);
  if (got <= 0) return false;
  size_t take = (size_t)got;
  const char *nul = (const char *)memchr(eb->chunk, '\0', take);
  if (nul != nullptr) {
    struct floc where = {eb->floc.filenm, lineno};
    error(&where, _("warning: NUL character seen; rest of line ignored"));
    take = (size_t)(nul - eb->chunk);
  }
  reserve_line_buffer(eb, *len, take + 2);
  memcpy(eb->bufstart + *len, eb->chunk, take);
  *len += take;
  if (nul != nullptr) eb->bufstart[(*len)++] = '\n';
  eb->bufstart[*len] = '\0';
  return true;
}

// Reads the next logical line of an in-memory text, in place. 0, or -1 at its end.
static long readstring(struct ebuffer *eb) {
  char *end = eb->bufstart + eb->size;
  if (eb->bufnext >= end) return -1;
  eb->buffer = eb->bufnext;
  for (char *p = eb->bufnext;;) {
    char *nl = (char *)memchr(p, '\n', end - p);
    if (nl == nullptr) {
      eb->bufnext = end;
      return 0;
    }
    size_t n = 0;
    while (nl - n > p && nl[-(long)n - 1] == '\\') ++n;
    if (n % 2 == 0) {
      *nl = '\0';
      eb->bufnext = nl + 1;
      return 0;
    }
    p = nl + 1;
  }
}

// Reads the next logical line into the buffer, escaped newlines kept. Returns the number of
// physical lines it took, or -1 at end of input.
static long readline(struct ebuffer *eb) {
  if (eb->fp == nullptr) return readstring(eb);
  eb->buffer = eb->bufstart;
  eb->bufstart[0] = '\0';
  size_t len = 0;
  long nlines = 0;
  while (read_physical_line(eb, &len, eb->floc.lineno + nlines)) {
    ++nlines;
    char *p = eb->bufstart;
    if (p[len - 1] != '\n') break;
    if (len >= 2 && p[len - 2] == '\r') {
      p[len - 2] = '\n';
      p[--len] = '\0';
    }
    size_t n = 0;
    while (n + 1 < len && p[len - 2 - n] == '\\') ++n;
    if (n % 2 == 0) {
      p[--len] = '\0';
      break;
    }
  }
  if (ferror(eb->fp)) pfatal_with_name(eb->floc.filenm);
  return nlines > 0 ? nlines : -1;
}

// ---------------------------------------------------------------------------------------
// Conditionals.

static struct conditionals *install_conditionals(struct conditionals *new_conditionals) {
  struct conditionals *saved = conditionals;
  memset(new_conditionals, 0, sizeof *new_conditionals);
  conditionals = new_conditionals;
  return saved;
}

static void restore_conditionals(struct conditionals *saved) {
  free(conditionals->ignoring);
  free(conditionals->seen_else);
  conditionals = saved;
}

static int any_level_ignoring(void) {
  for (unsigned int i = 0; i < conditionals->if_cmds; ++i)
    if (conditionals->ignoring[i]) return 1;
  return 0;
}

// Opens a new level; returns its index.
static unsigned int push_conditional(void) {
  struct conditionals *c = conditionals;
  if (c->if_cmds == c->allocated) {
    c->allocated += 5;
    c->ignoring = (char *)xrealloc(c->ignoring, c->allocated);
    c->seen_else = (char *)xrealloc(c->seen_else, c->allocated);
  }
  unsigned int o = c->if_cmds++;
  c->ignoring[o] = 0;
  c->seen_else[o] = 0;
  return o;
}

// Whether "ifdef NAME" holds, or -1 when the text is not a single name.
static int ifdef_holds(const char *text) {
  owned_text var(allocated_variable_expand(text));
  char *end = end_of_token(var.get());
  if (*next_token(end) != '\0') return -1;
  struct variable *v = lookup_variable(var.get(), end - var.get());
  return v != nullptr && v->value[0] != '\0';
}

// Splits the two arguments of ifeq/ifneq in place; false on bad syntax. *REST is what
// follows the closing character.
static bool split_ifeq_arguments(char *line, char **s1, char **s2, char **rest) {
  char open = *line;
  if (open != '(' && open != '"' && open != '\'') return false;
  char *p = ++line;
  *s1 = p;
  if (open == '(') {
    for (int depth = 0; *p != '\0'; ++p) {
      if (*p == '(')
        ++depth;
      else if (*p == ')')
        --depth;
      else if (*p == ',' && depth <= 0)
        break;
    }
  } else {
    while (*p != '\0' && *p != open) ++p;
  }
  if (*p == '\0') return false;
  if (open == '(') {
    char *e = p++;
    while (e > *s1 && ISBLANK(e[-1])) --e;
    *e = '\0';
    p = next_token(p);
    *s2 = p;
    for (int depth = 0; *p != '\0'; ++p) {
      if (*p == '(')
        ++depth;
      else if (*p == ')' && depth-- == 0)
        break;
    }
  } else {
    *p++ = '\0';
    p = next_token(p);
    char quote = *p;
    if (quote != '"' && quote != '\'') return false;
    *s2 = ++p;
    while (*p != '\0' && *p != quote) ++p;
  }
  if (*p == '\0') return false;
  *p = '\0';
  *rest = next_token(p + 1);
  return true;
}

// Whether the arguments of "ifeq" are equal, or -1 on bad syntax.
static int ifeq_holds(char *line, const char *keyword, const struct floc *flocp) {
  char *s1, *s2, *rest;
  if (!split_ifeq_arguments(line, &s1, &s2, &rest)) return -1;
  if (*rest != '\0') error(flocp, _("Extraneous text after `%s' directive"), keyword);
  std::string first(variable_expand(s1));
  return first == variable_expand(s2);
}

static int conditional_line(char *line, size_t len, const struct floc *flocp);

// "else", possibly followed by another conditional. LINE is the text after the keyword.
static void else_line(char *line, const struct floc *flocp) {
  struct conditionals *c = conditionals;
  if (c->if_cmds == 0) fatal(flocp, _("extraneous `%s'"), "else");
  unsigned int o = c->if_cmds - 1;
  if (c->seen_else[o]) fatal(flocp, _("only one `else' per conditional"));
  c->ignoring[o] = c->ignoring[o] == 1 ? 0 : 2;
  if (*line == '\0') {
    c->seen_else[o] = 1;
    return;
  }
  char *p = line;
  while (*p != '\0' && !ISSPACE(*p)) ++p;
  size_t wlen = p - line;
  if (word_is(line, wlen, "else") || word_is(line, wlen, "endif")) {
    error(flocp, _("Extraneous text after `%s' directive"), "else");
    return;
  }
  unsigned int depth = c->if_cmds;
  int r = conditional_line(line, wlen, flocp);
  if (r < 0) {
    // The text was not a valid conditional: the else stands alone, and a level the failed
    // condition opened must not linger to unbalance the stack.
    error(flocp, _("Extraneous text after `%s' directive"), "else");
    conditionals->if_cmds = depth;
    return;
  }
  // The nested conditional opened one more level: fold it into this one.
  if (c->ignoring[o] < 2) c->ignoring[o] = c->ignoring[o + 1];
  --c->if_cmds;
}

// Handles a conditional directive. LINE starts at the keyword of LEN bytes. Returns -2 when
// it is not one, -1 on bad syntax, else whether text is now being skipped.
static int conditional_line(char *line, size_t len, const struct floc *flocp) {
  enum { c_ifdef, c_ifndef, c_ifeq, c_ifneq, c_else, c_endif, c_none };
  static const char *const keywords[] = {"ifdef", "ifndef", "ifeq", "ifneq", "else", "endif"};
  int kind = c_ifdef;
  while (kind != c_none && !word_is(line, len, keywords[kind])) ++kind;
  if (kind == c_none) return -2;
  char *rest = next_token(line + len);

  if (kind == c_endif) {
    if (*rest != '\0') error(flocp, _("Extraneous text after `%s' directive"), "endif");
    if (conditionals->if_cmds == 0) fatal(flocp, _("extraneous `%s'"), "endif");
    --conditionals->if_cmds;
    return any_level_ignoring();
  }
  if (kind == c_else) {
    else_line(rest, flocp);
    return any_level_ignoring();
  }

  bool skipping = any_level_ignoring();
  unsigned int o = push_conditional();
  if (skipping) {
    // Inside a skipped branch the condition is not even expanded.
    conditionals->ignoring[o] = 1;
    return 1;
  }
  int holds = kind == c_ifdef || kind == c_ifndef ? ifdef_holds(rest)
                                                  : ifeq_holds(rest, keywords[kind], flocp);
  if (holds < 0) return -1;
  bool negated = kind == c_ifndef || kind == c_ifneq;
  conditionals->ignoring[o] = holds == negated;
  return any_level_ignoring();
}

// ---------------------------------------------------------------------------------------
// define and undefine.

// Reads the body of a define up to its endef and defines the variable. NAME is the text
// after "define"; *NLINES is the physical line count of the line just read.
static struct variable *do_define(char *name, enum variable_origin origin, struct ebuffer *ebuf,
                                  long *nlines) {
  struct floc defstart = ebuf->floc;
  enum variable_flavor flavor;
  char *op_end = parse_variable_definition(name, &flavor);
  if (op_end == nullptr) {
    flavor = f_recursive;
  } else {
    if (*next_token(op_end) != '\0')
      error(&defstart, _("extraneous text after `define' directive"));
    op_end[flavor == f_recursive ? -1 : -2] = '\0';
  }

  owned_text var(allocated_variable_expand(name));
  char *varname = next_token(var.get());
  if (*varname == '\0') fatal(&defstart, _("empty variable name"));
  char *end = varname + strlen(varname);
  while (end > varname && ISBLANK(end[-1])) --end;
  *end = '\0';

  std::string body;
  body.reserve(100);
  for (int nlevels = 1;;) {
    ebuf->floc.lineno += *nlines;
    *nlines = readline(ebuf);
    if (*nlines < 0) fatal(&defstart, _("missing `endef', unterminated `define'"));
    char *line = ebuf->buffer;
    collapse_continuations(line);
    if (line[0] != cmd_prefix) {
      char *word = next_token(line);
      if (keyword_at(word, "define")) {
        ++nlevels;
      } else if (keyword_at(word, "endef")) {
        std::string after(word + 5);
        remove_comments(after.data());
        if (*next_token(after.c_str()) != '\0')
          error(&ebuf->floc, _("extraneous text after `endef' directive"));
        if (--nlevels == 0) break;
      }
    }
    body.append(line);
    body.push_back('\n');
  }
  if (!body.empty()) body.pop_back();
  return do_variable_definition(&defstart, varname, body.c_str(), origin, flavor, 0);
}

static void do_undefine(char *name, enum variable_origin origin, const struct floc *flocp) {
  owned_text var(allocated_variable_expand(name));
  char *varname = next_token(var.get());
  char *end = varname + strlen(varname);
  while (end > varname && ISBLANK(end[-1])) --end;
  if (end == varname) fatal(flocp, _("empty variable name"));
  undefine_variable_global(varname, end - varname, origin);
}

// ---------------------------------------------------------------------------------------
// Statements.

// State of one evaluation run.
struct eval_state {
  struct ebuffer *ebuf;            // the input
  int set_default;                 // rules here may set .DEFAULT_GOAL
  long nlines;                     // physical lines of the current logical line
  std::string collapsed;           // work copy of the current line
  std::string commands;            // recipe text collected for the waiting rule
  unsigned long cmds_started;      // line at which the waiting rule's recipe started
  unsigned long tgts_started;      // line of the waiting rule's rule line
  struct nameseq *filenames;       // targets of the waiting rule, null when none waits
  char *depstr;                    // prerequisite text of the waiting rule (owned), or null
  const char *pattern;             // target pattern of a static pattern rule, or null
  const char *pattern_percent;     // the "%" in pattern
  int two_colon;                   // the waiting rule is double-colon
  int no_targets;                  // the last rule line had no targets
  int ignoring;                    // the conditionals say the text is skipped
  unsigned int in_ignored_define;  // nesting of define bodies met while skipping
};

static void record_waiting_rule(struct eval_state *st) {
  if (st->filenames != nullptr) {
    struct floc fi = {st->ebuf->floc.filenm, st->tgts_started};
    record_files(st->filenames, st->pattern, st->pattern_percent, st->depstr, st->cmds_started,
                 st->commands.data(), st->commands.size(), st->two_colon, &fi);
    st->filenames = nullptr;
    st->depstr = nullptr;
  }
  st->commands.clear();
  st->no_targets = 0;
  st->pattern = nullptr;
}

static char *parse_var_assignment(char *line, struct vmodifiers *vmod) {
  *vmod = {};
  line = next_token(line);
  if (*line == '\0') return line;
  char *p = line;
  for (;;) {
    enum variable_flavor flavor;
    if (parse_variable_definition(p, &flavor) != nullptr) break;
    char *end = end_of_token(p);
    size_t wlen = end - p;
    if (word_is(p, wlen, "export")) {
      vmod->export_v = 1;
    } else if (word_is(p, wlen, "override")) {
      vmod->override_v = 1;
    } else if (word_is(p, wlen, "private")) {
      vmod->private_v = 1;
    } else if (word_is(p, wlen, "define") || word_is(p, wlen, "undefine")) {
      // Nothing may follow define or undefine but the name.
      if (p[0] == 'd')
        vmod->define_v = 1;
      else
        vmod->undefine_v = 1;
      p = next_token(end);
      break;
    } else {
      return line;
    }
    p = next_token(end);
    if (*p == '\0') return line;
  }
  vmod->assign_v = 1;
  return p;
}

// A line that begins with the recipe prefix while a rule waits. False when it must be read
// as an ordinary line instead.
static bool recipe_line(struct eval_state *st, const char *line) {
  if (st->no_targets) return true;
  if (st->filenames == nullptr) return false;
  if (st->ignoring) return true;
  if (st->commands.empty()) st->cmds_started = st->ebuf->floc.lineno;
  // Copied a physical line at a time; the prefix that begins each continued line goes.
  const char *p = line + 1;
  for (const char *nl; (nl = strchr(p, '\n')) != nullptr;) {
    st->commands.append(p, nl + 1 - p);
    p = nl + 1;
    if (*p != '\0' && *p == cmd_prefix) ++p;
  }
  st->commands.append(p);
  st->commands.push_back('\n');
  return true;
}

// A line inside a define body met while skipping: only the nesting is followed, the way
// do_define follows it, so that conditionals inside the body are not obeyed.
static void ignored_define_line(struct eval_state *st, char *line) {
  if (line[0] == cmd_prefix) return;
  collapse_continuations(line);
  char *word = next_token(line);
  if (keyword_at(word, "define"))
    ++st->in_ignored_define;
  else if (keyword_at(word, "endef"))
    --st->in_ignored_define;
}

static void assignment_line(struct eval_state *st, char *text, const struct vmodifiers *vmod) {
  enum variable_origin origin = vmod->override_v ? o_override : o_file;
  if (st->ignoring) {
    if (vmod->define_v) st->in_ignored_define = 1;
    return;
  }
  if (vmod->undefine_v) {
    do_undefine(text, origin, &st->ebuf->floc);
  } else {
    struct variable *v = vmod->define_v ? do_define(text, origin, st->ebuf, &st->nlines)
                                        : try_variable_definition(&st->ebuf->floc, text, origin, 0);
    assert(v != NULL);
    if (vmod->export_v) v->export_ = v_export;
    if (vmod->private_v) v->private_var = 1;
  }
  record_waiting_rule(st);
}

static void export_line(struct eval_state *st, bool exporting, const char *names) {
  if (*names == '\0') {
    export_all_variables = exporting;
  } else {
    owned_text expanded(allocated_variable_expand(names));
    const char *cp = expanded.get();
    size_t len;
    for (const char *name; (name = find_next_token(&cp, &len)) != nullptr;) {
      struct variable *v = lookup_variable(name, len);
      if (v == nullptr) v = define_variable_loc(name, len, "", o_file, 0, &st->ebuf->floc);
      v->export_ = exporting ? v_export : v_noexport;
    }
  }
  record_waiting_rule(st);
}

static void vpath_line(struct eval_state *st, const char *text) {
  const char *cp = variable_expand(text);
  size_t len;
  const char *word = find_next_token(&cp, &len);
  std::string pattern;
  char *dirs = nullptr;
  if (word != nullptr) {
    pattern.assign(word, len);
    dirs = find_next_token(&cp, &len);
  }
  construct_vpath_list(word != nullptr ? pattern.data() : nullptr, dirs);
  record_waiting_rule(st);
}

static void include_line(struct eval_state *st, const char *keyword, const char *text) {
  bool noerror = keyword[0] != 'i';
  owned_text expanded(allocated_variable_expand(text));
  if (expanded.get()[0] == '\0') return;
  char *p = expanded.get();
  struct nameseq *files = PARSE_FILE_SEQ(&p, nameseq, '\0', nullptr, seq_no_archive);

  struct conditionals new_conditionals;
  struct conditionals *saved = install_conditionals(&new_conditionals);
  // The targets read so far choose the default goal before anything included.
  record_waiting_rule(st);
  int flags = read_search_path | read_no_tilde | (noerror ? read_dont_care : 0) |
              (st->set_default ? 0 : read_no_default_goal);
  while (files != nullptr) {
    struct nameseq *next = files->next;
    const char *name = files->name;
    free(files);
    files = next;
    if (!eval_makefile(name, flags) && !noerror)
      error(&st->ebuf->floc, "%s: %s", name, strerror(errno));
  }
  restore_conditionals(saved);
}

// Handles the directives export, unexport, vpath and the include forms. False when WORD
// is none of them.
static bool directive_line(struct eval_state *st, const char *word, size_t wlen, char *rest) {
  if (word_is(word, wlen, "export") || word_is(word, wlen, "unexport"))
    export_line(st, word[0] == 'e', rest);
  else if (word_is(word, wlen, "vpath"))
    vpath_line(st, rest);
  else if (word_is(word, wlen, "include") || word_is(word, wlen, "-include") ||
           word_is(word, wlen, "sinclude"))
    include_line(st, word, rest);
  else
    return false;
  return true;
}

// The global variable set, at the end of the scope in force.
static struct variable_set *global_set(void) {
  struct variable_set_list *l = current_variable_set_list;
  while (l->next != nullptr) l = l->next;
  return l->set;
}

// Whether NAME is a known suffix not beginning with ".", or two known suffixes joined.
static bool suffix_name(const char *name) {
  if (suffix_file == nullptr) return false;
  for (struct dep *d = suffix_file->deps; d != nullptr; d = d->next) {
    const char *s = dep_name(d);
    if (s[0] != '.' && strcmp(name, s) == 0) return true;
    for (struct dep *d2 = suffix_file->deps; d2 != nullptr; d2 = d2->next) {
      const char *s2 = dep_name(d2);
      size_t len = strlen(s2);
      if (strncmp(name, s2, len) == 0 && strcmp(name + len, s) == 0) return true;
    }
  }
  return false;
}

// Makes the first eligible target the default goal, unless one is chosen already.
static void choose_default_goal(const struct nameseq *targets) {
  struct variable *goal = lookup_variable_in_set(STRING_SIZE_TUPLE(".DEFAULT_GOAL"), global_set());
  if (goal != nullptr && goal->value[0] != '\0') return;
  for (const struct nameseq *t = targets; t != nullptr; t = t->next) {
    const char *name = t->name;
    if (strchr(name, '%') != nullptr) return;
    if (name[0] == '.' && strchr(name, '/') == nullptr) continue;
    if (suffix_name(name)) continue;
    define_variable_global(".DEFAULT_GOAL", 13, name, o_file, 0, NILF);
    return;
  }
}

// Expands the words of a rule line one at a time until one's expansion holds an unquoted
// ":". Returns the colon's offset in the expansion buffer, or -1. A ";" met in an expansion
// sets *CMDLEFT to the in-line recipe after it (the rest of the line is expanded at once).
static long expand_to_colon(char **lb_next, unsigned int wlen, char **cmdleft) {
  char *p2 = variable_expand_string(nullptr, *lb_next, wlen);
  for (;;) {
    *lb_next += wlen;
    if (*cmdleft == nullptr) {
      char *semi = find_char_unquote(p2, ';', 0, 0, 0);
      if (semi != nullptr) {
        size_t p2_off = p2 - variable_buffer;
        size_t cmd_off = semi - variable_buffer;
        char *pend = p2 + strlen(p2);
        *semi = '\0';
        variable_expand_string(pend, *lb_next, -1);
        *lb_next += strlen(*lb_next);
        p2 = variable_buffer + p2_off;
        *cmdleft = variable_buffer + cmd_off + 1;
      }
    }
    char *colon = find_char_unquote(p2, ':', 0, 0, 0);
    if (colon != nullptr) return colon - variable_buffer;
    if (get_next_mword(*lb_next, nullptr, lb_next, &wlen) == w_eol) return -1;
    char *space = variable_buffer_output(p2 + strlen(p2), " ", 1);
    p2 = variable_expand_string(space, *lb_next, wlen);
  }
}

// The first ":" of TEXT that no odd run of backslashes quotes, or null.
static char *unquoted_colon(char *text) {
  for (char *p = strchr(text, ':'); p != nullptr; p = strchr(p + 1, ':')) {
    size_t n = 0;
    while (p - n > text && p[-(long)n - 1] == '\\') ++n;
    if (n % 2 == 0) return p;
  }
  return nullptr;
}

// Parses the target pattern of a static pattern rule from *DEPS, leaving *DEPS after its
// colon.
static void static_pattern(struct eval_state *st, char **deps) {
  const struct floc *fstart = &st->ebuf->floc;
  struct nameseq *target = PARSE_FILE_SEQ(deps, nameseq, ':', nullptr, seq_no_glob);
  ++*deps;
  if (target == nullptr) fatal(fstart, _("missing target pattern"));
  if (target->next != nullptr) fatal(fstart, _("multiple target patterns"));
  st->pattern_percent = find_percent_cached(&target->name);
  st->pattern = target->name;
  if (st->pattern_percent == nullptr) fatal(fstart, _("target pattern contains no `%%'"));
  free(target);
}

// The prerequisite text without white space at either end, as an owned copy, or null.
static char *trimmed_copy(const char *text) {
  while (ISSPACE(*text)) ++text;
  const char *end = text + strlen(text);
  while (end > text && ISSPACE(end[-1])) --end;
  return end > text ? xstrndup(text, end - text) : nullptr;
}

// Records 'targets: assignment'. SEMIP, when the line as read had a ";" (cut off at its
// place), is the text after it, which belongs to the value: 'foo: X = a;b' assigns 'a;b'.
static void target_var_line(struct nameseq *filenames, char *assign, const struct vmodifiers *vmod,
                            char *semip, const struct floc *fstart) {
  if (semip != nullptr) {
    size_t assign_off = assign - variable_buffer;
    *--semip = ';';
    collapse_continuations(semip);
    variable_buffer_output(assign + strlen(assign), semip, strlen(semip) + 1);
    assign = variable_buffer + assign_off;
  }
  record_target_var(filenames, assign, vmod->override_v ? o_override : o_file, vmod, fstart);
}

// Makes the rule of the current line the waiting one, with its prerequisite text DEPS (a
// static pattern first taken off it) and its in-line recipe CMDLEFT, if any.
static void wait_for_recipe(struct eval_state *st, struct nameseq *filenames, int two_colon,
                            char *deps, const char *cmdleft) {
  if (unquoted_colon(deps) != nullptr) static_pattern(st, &deps);
  st->depstr = trimmed_copy(deps);
  st->commands.clear();
  if (cmdleft != nullptr) {
    st->cmds_started = st->ebuf->floc.lineno;
    st->commands.assign(cmdleft);
    st->commands.push_back('\n');
  }
  if (st->set_default) choose_default_goal(filenames);
  st->filenames = filenames;
  st->two_colon = two_colon;
}

// A rule line, or a target-specific variable line. LINE is the line as read.
static void rule_line(struct eval_state *st, char *line) {
  const struct floc *fstart = &st->ebuf->floc;
  record_waiting_rule(st);
  st->tgts_started = fstart->lineno;

  // Outside references, a ";" starts the in-line recipe and a "#" a comment.
  char *cmdleft = find_char_unquote(line, ';', '#', 0, 1);
  if (cmdleft != nullptr && *cmdleft == '#') {
    *cmdleft = '\0';
    cmdleft = nullptr;
  } else if (cmdleft != nullptr) {
    *cmdleft++ = '\0';
  }
  char *semip = cmdleft;
  collapse_continuations(line);

  char *lb_next;
  unsigned int wlen;
  enum make_word_type wtype = get_next_mword(line, nullptr, &lb_next, &wlen);
  if (wtype == w_eol) {
    if (cmdleft != nullptr) fatal(fstart, _("missing rule before recipe"));
    return;
  }
  if (wtype == w_colon || wtype == w_dcolon) {
    st->no_targets = 1;
    return;
  }

  long colon_off = expand_to_colon(&lb_next, wlen, &cmdleft);
  if (colon_off < 0) {
    if (*next_token(variable_buffer) != '\0')
      fatal(fstart, _("missing separator%s"),
            cmd_prefix == '\t' && strncmp(line, "        ", 8) != 0
                ? ""
                : _(" (did you mean TAB instead of 8 spaces?)"));
    return;
  }

  variable_buffer[colon_off] = '\0';
  char *targets = next_token(variable_buffer);
  struct nameseq *filenames = PARSE_FILE_SEQ(&targets, nameseq, '\0', nullptr, 0);
  if (filenames == nullptr) {
    st->no_targets = 1;
    return;
  }
  size_t after_off = colon_off + 1;
  int two_colon = variable_buffer[after_off] == ':';
  if (two_colon) ++after_off;

  // Until the text after the colon is known not to be an assignment it must stay
  // unexpanded: append the rest of the line as written.
  size_t plen = strlen(variable_buffer + after_off);
  if (*lb_next != '\0')
    variable_buffer_output(variable_buffer + after_off + plen, lb_next, strlen(lb_next) + 1);
  struct vmodifiers vmod;
  char *assign = parse_var_assignment(variable_buffer + after_off, &vmod);
  if (vmod.assign_v) {
    target_var_line(filenames, assign, &vmod, semip, fstart);
    return;
  }

  find_char_unquote(lb_next, '=', 0, 0, 0);
  st->no_targets = 0;
  char *deps = variable_buffer + after_off;
  if (*lb_next != '\0') {
    variable_expand_string(deps + plen, lb_next, -1);
    deps = variable_buffer + after_off;
    if (cmdleft == nullptr) {
      cmdleft = find_char_unquote(deps, ';', 0, 0, 0);
      if (cmdleft != nullptr) *cmdleft++ = '\0';
    }
  }

  wait_for_recipe(st, filenames, two_colon, deps, cmdleft);
}

// Evaluates the logical line in the buffer.
static void eval_line(struct eval_state *st) {
  struct ebuffer *ebuf = st->ebuf;
  char *line = ebuf->buffer;
  if (line[0] == '\0') return;
  if (st->in_ignored_define) {
    ignored_define_line(st, line);
    return;
  }
  if (line[0] == cmd_prefix && recipe_line(st, line)) return;

  st->collapsed.assign(line);
  char *p = st->collapsed.data();
  collapse_continuations(p);
  remove_comments(p);
  while (ISSPACE(*p)) ++p;

  struct vmodifiers vmod;
  p = parse_var_assignment(p, &vmod);
  if (vmod.assign_v) {
    assignment_line(st, p, &vmod);
    return;
  }
  if (*p == '\0') return;

  char *word_end = end_of_token(p);
  size_t wlen = word_end - p;
  char *rest = next_token(word_end);
  int ignoring = conditional_line(p, wlen, &ebuf->floc);
  if (ignoring != -2) {
    if (ignoring == -1) fatal(&ebuf->floc, _("invalid syntax in conditional"));
    st->ignoring = ignoring;
    return;
  }
  if (st->ignoring) return;
  if (directive_line(st, p, wlen, rest)) return;
  if (line[0] == cmd_prefix) fatal(&ebuf->floc, _("recipe commences before first target"));
  rule_line(st, line);
}

static void eval(struct ebuffer *ebuf, int set_default) {
  struct eval_state st = {};
  st.ebuf = ebuf;
  st.set_default = set_default;
  st.commands.reserve(200);
  for (;;) {
    ebuf->floc.lineno += st.nlines;
    st.nlines = readline(ebuf);
    if (st.nlines < 0) break;
    eval_line(&st);
  }
  if (conditionals->if_cmds != 0) fatal(&ebuf->floc, _("missing `endif'"));
  record_waiting_rule(&st);
}

void eval_buffer(char *buffer) {
  struct ebuffer ebuf = {};
  ebuf.size = strlen(buffer);
  ebuf.buffer = ebuf.bufnext = ebuf.bufstart = buffer;
  if (reading_file != nullptr) ebuf.floc = *reading_file;

  const struct floc *curfile = reading_file;
  reading_file = &ebuf.floc;
  struct conditionals new_conditionals;
  struct conditionals *saved = install_conditionals(&new_conditionals);
  eval(&ebuf, 1);
  restore_conditionals(saved);
  reading_file = curfile;
}

// ---------------------------------------------------------------------------------------
// Finding and reading makefiles.

static void print_reading(const char *filename, int flags) {
  printf(_("Reading makefile `%s'"), filename);
  if (flags & read_no_default_goal) printf(_(" (no default goal)"));
  if (flags & read_search_path) printf(_(" (search path)"));
  if (flags & read_dont_care) printf(_(" (don't care)"));
  if (flags & read_no_tilde) printf(_(" (no ~ expansion)"));
  puts("...");
  fflush(stdout);
}

// Opens NAME, or with READ_SEARCH_PATH a relative NAME in the include directories. *USED
// receives the name that opened (interned); *FIRST_ERRNO the error of the first attempt.
static FILE *open_makefile(const char *name, int flags, const char **used, int *first_errno) {
  *used = name;
  FILE *fp = fopen(name, "r");
  *first_errno = errno;
  if (fp != nullptr || !(flags & read_search_path) || name[0] == '/') return fp;
  for (const char **dir = include_directories; *dir != nullptr; ++dir) {
    const char *included = concat(3, *dir, "/", name);
    fp = fopen(included, "r");
    if (fp != nullptr) {
      *used = included;
      return fp;
    }
  }
  return nullptr;
}

int eval_makefile(const char *filename, int flags) {
  filename = strcache_add(filename);
  struct ebuffer ebuf = {};
  ebuf.floc.filenm = filename;
  ebuf.floc.lineno = 1;
  if (ISDB(db_verbose)) print_reading(filename, flags);

  owned_text expanded;
  const char *name = filename;
  if (!(flags & read_no_tilde) && name[0] == '~') {
    expanded.reset(tilde_expand(name));
    if (expanded) name = expanded.get();
  }
  int makefile_errno;
  ebuf.fp = open_makefile(name, flags, &name, &makefile_errno);

  struct dep *d = (struct dep *)xcalloc(sizeof(struct dep));
  d->next = read_makefiles;
  read_makefiles = d;
  name = strcache_add(name);
  d->file = lookup_file(name);
  if (d->file == nullptr) d->file = enter_file(name);
  name = d->file->name;
  d->changed = flags;
  d->dontcare = (flags & read_dont_care) != 0;
  if (ebuf.fp == nullptr) {
    errno = makefile_errno;
    return 0;
  }

  fcntl(fileno(ebuf.fp), F_SETFD, FD_CLOEXEC);
  do_variable_definition(&ebuf.floc, "MAKEFILE_LIST", name, o_file, f_append, 0);

  ebuf.size = 200;
  ebuf.buffer = ebuf.bufstart = (char *)xmalloc(ebuf.size);
  const struct floc *curfile = reading_file;
  reading_file = &ebuf.floc;
  eval(&ebuf, !(flags & read_no_default_goal));
  reading_file = curfile;
  fclose(ebuf.fp);
  free(ebuf.chunk);
  free(ebuf.bufstart);
  return 1;
}

// Reads the makefiles named by MAKEFILES; they never supply the default goal.
static void read_makefiles_variable(void) {
  int save = warn_undefined_variables_flag;
  warn_undefined_variables_flag = 0;
  owned_text value(allocated_variable_expand("$(MAKEFILES)"));
  warn_undefined_variables_flag = save;

  const char *p = value.get();
  size_t len;
  for (const char *name; (name = find_next_token(&p, &len)) != nullptr;)
    eval_makefile(std::string(name, len).c_str(),
                  read_no_default_goal | read_search_path | read_dont_care);
}

// Whether the default makefile NAME is an entry of the current directory, as the
// directory's listing would say. Before anything read the listing one lstat answers, a
// dangling link being an entry too, so that a run that needs no listing reads none. What
// lstat cannot settle exactly goes to the listing; so does a run that prints the data base,
// whose dump shows the listings read.
static bool default_makefile_exists(const char *name) {
  if (print_data_base_flag || dir_cached_p(".")) return file_exists_p(name);
  struct stat st;
  if (fs->lstat_path(name, &st) != 0) return errno == ENOENT ? false : file_exists_p(name);
  // An unreadable directory lists nothing.
  struct fs_dir *dir = fs->open_dir(".");
  if (dir == nullptr) return file_exists_p(name);
  fs->close_dir(dir);
  return true;
}

// Reads the first default makefile that exists. When none does, all of them join the
// chain as don't-care entries, so that remaking may still create one.
static void read_default_makefile(void) {
  for (const char *const *name = default_makefiles; *name != nullptr; ++name) {
    if (default_makefile_exists(*name)) {
      if (!eval_makefile(*name, 0)) perror_with_name("", *name);
      return;
    }
  }
  struct dep **tail = &read_makefiles;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (const char *const *name = default_makefiles; *name != nullptr; ++name) {
    struct dep *d = (struct dep *)xcalloc(sizeof(struct dep));
    d->file = enter_file(strcache_add(*name));
    d->dontcare = 1;
    d->changed = read_dont_care;
    *tail = d;
    tail = &d->next;
  }
}

struct dep *read_all_makefiles(const char **makefiles) {
  define_variable_cname("MAKEFILE_LIST", "", o_file, 0);
  DB(db_basic, (_("Reading makefiles...\n")));
  read_makefiles_variable();

  if (makefiles == nullptr || *makefiles == nullptr) {
    read_default_makefile();
    return read_makefiles;
  }
  for (; *makefiles != nullptr; ++makefiles) {
    struct dep *before = read_makefiles;
    if (!eval_makefile(*makefiles, 0)) perror_with_name("", *makefiles);
    // The makefile's own entry is the first one added; its includes came after it.
    struct dep *d = read_makefiles;
    while (d->next != before) d = d->next;
    *makefiles = dep_name(d);
  }
  return read_makefiles;
}

// Adds DIR to the include path when it is an existing directory.
static void add_include_directory(const char *dir, const char **dirs, unsigned int *n) {
  struct stat st;
  if (fs->stat_path(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  size_t len = strlen(dir);
  while (len > 1 && dir[len - 1] == '/') --len;
  dirs[(*n)++] = strcache_add_len(dir, len);
}

void construct_include_path(const char **arg_dirs) {
  unsigned int count = sizeof default_include_directories / sizeof *default_include_directories;
  for (const char **d = arg_dirs; d != nullptr && *d != nullptr; ++d) ++count;
  const char **dirs = (const char **)xmalloc(count * sizeof *dirs);
  unsigned int n = 0;

  for (const char **d = arg_dirs; d != nullptr && *d != nullptr; ++d) {
    owned_text expanded((*d)[0] == '~' ? tilde_expand(*d) : nullptr);
    add_include_directory(expanded ? expanded.get() : *d, dirs, &n);
  }
  for (const char *const *d = default_include_directories; *d != nullptr; ++d)
    add_include_directory(*d, dirs, &n);
  dirs[n] = nullptr;

  for (const char **d = dirs; *d != nullptr; ++d)
    do_variable_definition(NILF, ".INCLUDE_DIRS", *d, o_default, f_append, 0);
  include_directories = dirs;
}
