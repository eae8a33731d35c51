// The expansion engine: references, substitution references and the output buffer.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "file.h"
#include "job.h"
#include "read.h"
#include "switches.h"
#include "variable.h"

// Expands `$` references in text, building the result in one shared, growing buffer. The main loop
// copies plain text and passes bracketed references on, to be tried first as a function call and
// then as a variable, with or without a substitution. Writers take the current output position and
// return the next one. Any write may move the buffer, so a position kept across one must be an
// offset. Where a result has to outlive the next expansion, the shared buffer is set aside, a
// fresh one is filled and handed out, and the old one is put back.
char *variable_buffer = nullptr;
static size_t variable_buffer_length;
// Points at a pointer, so that outside a variable's expansion messages follow reading_file as it
// changes.
const struct floc **expanding_var = &reading_file;

// PTR must lie in the current buffer, and older pointers into it may dangle after the call. No
// terminator is added; callers write one by passing "" with length 1.
char *variable_buffer_output(char *ptr, const char *string, size_t length) {
  size_t offset = ptr - variable_buffer;
  size_t newlen = offset + length;
  // At least doubling keeps many small writes cheap. With 200 bytes allocated, 10 more at offset
  // 190 give 200 + 5 > 200; 300 is below twice the old size, so 400 is allocated.
  if (newlen + 5 > variable_buffer_length) {
    size_t size = newlen + 100;
    if (size < 2 * variable_buffer_length) size = 2 * variable_buffer_length;
    variable_buffer_length = size;
    variable_buffer = (char *)xrealloc(variable_buffer, size);
    ptr = variable_buffer + offset;
  }
  memcpy(ptr, string, length);
  return ptr + length;
}

// An existing buffer is returned with its old contents, so a new top-level expansion overwrites
// the previous result.
char *initialize_variable_output(void) {
  if (variable_buffer == nullptr) {
    variable_buffer_length = 200;
    variable_buffer = (char *)xmalloc(variable_buffer_length);
    variable_buffer[0] = '\0';
  }
  return variable_buffer;
}

// The caller takes ownership of the old buffer and must keep both values for
// restore_variable_buffer.
void install_variable_buffer(char **bufp, size_t *lenp) {
  *bufp = variable_buffer;
  *lenp = variable_buffer_length;
  // Clearing the pointer first is what makes the next call allocate instead of returning the
  // buffer just handed over.
  variable_buffer = nullptr;
  initialize_variable_output();
}

// Frees whatever was built since the install, so copy any result still needed before calling this.
void restore_variable_buffer(char *buf, size_t len) {
  free(variable_buffer);
  variable_buffer = buf;
  variable_buffer_length = len;
}

static void warn_undefined(const char *name, size_t length) {
  if (warn_undefined_variables_flag)
    error(reading_file, _("warning: undefined variable `%.*s'"), (int)length, name);
}

// Writes the value of the variable NAME (LENGTH bytes, not necessarily terminated).
static char *reference_variable(char *o, const char *name, size_t length) {
  struct variable *v = lookup_variable(name, length);
  if (v == nullptr) warn_undefined(name, length);
  // An appending variable with an empty value of its own still goes on, because enclosing scopes
  // may supply text.
  if (v == nullptr || (v->value[0] == '\0' && !v->append)) return o;
  if (!v->recursive && !v->append) return variable_buffer_output(o, v->value, strlen(v->value));
  char *value = recursively_expand(v);
  o = variable_buffer_output(o, value, strlen(value));
  free(value);
  return o;
}

// Writes the value of NAME with the words matching PATTERN replaced by REPLACE;
// a pattern without "%" acts as if it began with one.
static char *substitution_reference(char *o, const char *name, size_t namelen, const char *pattern,
                                    size_t patlen, const char *replace, size_t replen) {
  struct variable *v = lookup_variable(name, namelen);
  if (v == nullptr) warn_undefined(name, namelen);
  if (v == nullptr || v->value[0] == '\0') return o;

  std::unique_ptr<char, decltype(&free)> expanded(nullptr, &free);
  const char *value = v->value;
  if (v->recursive) {
    expanded.reset(recursively_expand(v));
    value = expanded.get();
  }

  // The extra "%" in front lets one string serve both cases. For `.o=.c` no "%" is found, so the
  // pattern starts at the added one: "%.o" and "%.c". For `a%.o=b%.c` the added one is skipped.
  // The percent pointers end up just after the "%", and rpercent stays null if only the
  // replacement lacks one.
  std::string pat = "%" + std::string(pattern, patlen);
  std::string rep = "%" + std::string(replace, replen);
  char *pbeg = pat.data() + 1;
  char *rbeg = rep.data() + 1;
  char *ppercent = find_percent(pbeg);
  char *rpercent;
  if (ppercent) {
    ++ppercent;
    rpercent = find_percent(rbeg);
    if (rpercent) ++rpercent;
  } else {
    ppercent = pbeg;
    rpercent = rbeg;
    pbeg = pat.data();
    rbeg = rep.data();
  }
  return patsubst_expand_pat(o, value, pbeg, rbeg, ppercent, rpercent);
}

// Expands the reference or call whose opener *PP points at; leaves *PP at its
// closing character, or at the end of the text when the name is unbalanced.
static char *expand_reference(char *o, const char **pp) {
  const char *p = *pp;
  char openparen = *p;
  char closeparen = openparen == '(' ? ')' : '}';

  const char *begp = p;
  if (handle_function(&o, &begp)) {
    *pp = begp;
    return o;
  }

  const char *beg = p + 1;
  // This first closer is right only for a name without nested references; otherwise the scan below
  // replaces it.
  const char *end = strchr(beg, closeparen);
  if (end == nullptr) fatal(*expanding_var, _("unterminated variable reference"));

  std::unique_ptr<char, decltype(&free)> expanded_name(nullptr, &free);
  if (memchr(beg, '$', end - beg) != nullptr) {
    // The name holds references: find the matching closer and expand it all.
    int count = 0;
    // Only brackets of the opener's kind count. In `$(a$(b))` the count goes 1, 0, -1, so the scan
    // stops at the last closer and `a$(b)` is expanded. If the text runs out first, the unexpanded
    // name up to the first closer is used.
    for (p = beg; *p != '\0'; ++p) {
      if (*p == openparen)
        ++count;
      else if (*p == closeparen && --count < 0)
        break;
    }
    if (count < 0) {
      expanded_name.reset(expand_argument(beg, p));
      beg = expanded_name.get();
      end = beg + strlen(beg);
    }
  } else {
    p = end;
  }
  *pp = p;

  // Both ":" and a later "=" are required. `src:.c=.o` splits into src, .c and .o, while `a:b` is
  // looked up whole as a name. The search runs after expansion, so these characters may come from
  // a nested reference.
  const char *colon = (const char *)memchr(beg, ':', end - beg);
  const char *equals = colon ? (const char *)memchr(colon + 1, '=', end - colon - 1) : nullptr;
  if (equals == nullptr) return reference_variable(o, beg, end - beg);
  return substitution_reference(o, beg, colon - beg, colon + 1, equals - colon - 1, equals + 1,
                                end - equals - 1);
}

// std::less gives a total order even for pointers into unrelated objects, which the built-in
// operators do not promise.
static int within_buffer(const char *s) {
  std::less_equal<const char *> le;
  std::less<const char *> lt;
  return variable_buffer && le(variable_buffer, s) &&
         lt(s, variable_buffer + variable_buffer_length);
}

// A null LINE starts at the front of the buffer; otherwise LINE must point into it. Negative
// LENGTH means up to the terminator, and zero means empty text. Returns the start of the
// terminated result, not its end.
char *variable_expand_string(char *line, const char *string, long length) {
  if (line == nullptr) line = initialize_variable_output();
  unsigned long line_offset = line - variable_buffer;
  char *o = line;

  if (length == 0) {
    variable_buffer_output(o, "", 1);
    return variable_buffer + line_offset;
  }

  // A counted text without a reference is its own expansion; it needs no private copy
  // unless it lies in the buffer that the output may move.
  if (length > 0 && !within_buffer(string)) {
    size_t n = strnlen(string, length);
    if (memchr(string, '$', n) == nullptr) {
      o = variable_buffer_output(o, string, n);
      variable_buffer_output(o, "", 1);
      return variable_buffer + line_offset;
    }
  }

  // Work on a terminated private copy when the text is not terminated at
  // LENGTH or lies in the buffer that the output may move.
  std::string copy;
  if ((length > 0 && string[length] != '\0') || within_buffer(string)) {
    copy.assign(string, length > 0 ? (size_t)length : strlen(string));
    string = copy.c_str();
  }

  const char *p = string;
  for (;;) {
    const char *dollar = strchr(p, '$');
    if (dollar == nullptr) {
      o = variable_buffer_output(o, p, strlen(p));
      break;
    }
    o = variable_buffer_output(o, p, dollar - p);
    p = dollar + 1;

    // `$$` yields one dollar, and an unbracketed reference takes a one-character name. A dollar at
    // the end of the text writes nothing, so "a$$b$" becomes "a$b".
    if (*p == '$')
      o = variable_buffer_output(o, p, 1);
    else if (*p == '(' || *p == '{')
      o = expand_reference(o, &p);
    else if (*p != '\0')
      o = reference_variable(o, p, 1);

    // A trailing dollar or an unbalanced name leaves P on the terminator; stepping over it would
    // read past the text.
    if (*p == '\0') break;
    ++p;
  }

  variable_buffer_output(o, "", 1);
  return variable_buffer + line_offset;
}

// The result lives in the shared buffer: it must not be freed, and it lasts only until the next
// expansion there.
char *variable_expand(const char *line) {
  return variable_expand_string(nullptr, line, -1);
}

char *variable_expand_for_file(const char *line, struct file *file) {
  if (file == nullptr || file->variables == nullptr) return variable_expand(line);
  struct variable_set_list *saved_scope = current_variable_set_list;
  const struct floc *saved_reading = reading_file;
  current_variable_set_list = file->variables;
  // Without a known location for the commands this becomes null, which lets
  // recursively_expand_for_file report the variable's own location instead.
  reading_file = file->cmds && file->cmds->fileinfo.filenm ? &file->cmds->fileinfo : nullptr;
  char *result = variable_expand(line);
  current_variable_set_list = saved_scope;
  reading_file = saved_reading;
  return result;
}

char *allocated_variable_expand_for_file(const char *line, struct file *file) {
  char *saved_buffer = variable_buffer;
  size_t saved_length = variable_buffer_length;
  // A null pointer forces a new allocation, which the caller then owns and frees. Output
  // half-written in the saved buffer stays where it was.
  variable_buffer = nullptr;
  char *value = variable_expand_for_file(line, file);
  variable_buffer = saved_buffer;
  variable_buffer_length = saved_length;
  return value;
}

char *expand_argument(const char *str, const char *end) {
  // Even an empty argument is allocated, so callers can free every result alike.
  if (str == end) return xstrdup("");
  if (end == nullptr || *end == '\0') return allocated_variable_expand(str);

  size_t len = end - str;
  // Kept small: this frame is on the stack once for every level of nested calls.
  char small[128];
  std::string large;
  char *copy = small;
  // Up to 127 characters plus the terminator fit in the array; from 128 on the string supplies the
  // space, including room for its terminator.
  if (len + 1 > sizeof small) {
    large.resize(len);
    copy = large.data();
  }
  memcpy(copy, str, len);
  copy[len] = '\0';
  return allocated_variable_expand(copy);
}

// Writes, from the buffer start, the value NAME has along the chain from SETLIST:
// an appending variable's own value after the value of the enclosing scopes.
static char *variable_append(const char *name, size_t length,
                             const struct variable_set_list *setlist) {
  struct variable *v = nullptr;
  for (; setlist; setlist = setlist->next) {
    v = lookup_variable_in_set(name, length, setlist->set);
    if (v) break;
  }
  if (v == nullptr) return initialize_variable_output();

  // Recursion reaches the outermost needed value first, stopping at a definition that does not
  // append. An outer "a" and an inner appended "b" give "a b".
  char *buf =
      v->append ? variable_append(name, length, setlist->next) : initialize_variable_output();
  // The space is added only if something has been written, so empty outer values leave no leading
  // blank.
  if (buf > variable_buffer) buf = variable_buffer_output(buf, " ", 1);
  if (!v->recursive) return variable_buffer_output(buf, v->value, strlen(v->value));
  buf = variable_expand_string(buf, v->value, -1);
  // The expansion returns its start, but this function's callers need the position to append at.
  return buf + strlen(buf);
}

static char *allocated_variable_append(const struct variable *v) {
  char *saved_buffer = variable_buffer;
  size_t saved_length = variable_buffer_length;
  variable_buffer = nullptr;
  char *end = variable_append(v->name, v->length, current_variable_set_list);
  // A value copied without expansion has no terminator yet.
  variable_buffer_output(end, "", 1);
  char *value = variable_buffer;
  variable_buffer = saved_buffer;
  variable_buffer_length = saved_length;
  return value;
}

char *recursively_expand_for_file(struct variable *v, struct file *file) {
  const struct floc **saved_expanding = expanding_var;
  const struct floc *this_var = &v->fileinfo;
  // This points at a local variable, so expanding_var must be restored before returning.
  if (v->fileinfo.filenm) expanding_var = &this_var;

  int set_reading = reading_file == nullptr;
  if (set_reading) reading_file = &v->fileinfo;

  // Re-entry means the value refers to itself, as in `A = $(A)`. Each re-entry uses up one from
  // exp_count: with 2, two are let through and the third is fatal.
  if (v->expanding) {
    if (v->exp_count == 0)
      fatal(*expanding_var, _("Recursive variable `%s' references itself (eventually)"), v->name);
    --v->exp_count;
  }

  struct variable_set_list *saved_scope = current_variable_set_list;
  if (file && file->variables) current_variable_set_list = file->variables;

  v->expanding = 1;
  char *value = v->append ? allocated_variable_append(v) : allocated_variable_expand(v->value);
  v->expanding = 0;

  if (set_reading) reading_file = nullptr;
  current_variable_set_list = saved_scope;
  expanding_var = saved_expanding;
  return value;
}
