// The built-in functions: recognising a call, splitting and expanding its
// arguments, and the 36 handlers of the function table.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "job.h"
#include "prefetch.h"
#include "read.h"
#include "switches.h"
#include "variable.h"

extern char **environ;

pid_t shell_function_pid = 0;
int shell_function_completed;

// Longest name realpath and abspath accept, and the size of abspath's buffer.
static const unsigned int path_limit = 1024;

typedef char *(*func_handler)(char *o, char **argv, const char *funcname);

// One row of the built-in function table.
struct function_table_entry {
  const char *name;            // the function's name
  unsigned char len;           // length of name
  unsigned char minimum_args;  // fewest arguments accepted
  unsigned char maximum_args;  // the argument that takes the rest of the text; 0: none
  char expand_args;            // 1: arguments are expanded before the call
  func_handler func_ptr;       // the handler
};

namespace {
struct free_deleter {
  void operator()(void *p) const { free(p); }
};
}  // namespace

// A string obtained from malloc, released when it goes out of scope.
typedef std::unique_ptr<char, free_deleter> malloc_string;

static char *output(char *o, std::string_view text) {
  if (text.empty()) return o;
  return variable_buffer_output(o, text.data(), text.size());
}

// Space, tab, newline, vertical tab, form feed or carriage return, whatever
// the locale says.
static bool is_space_class(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text with space-class bytes removed at both ends.
static std::string_view strip_whitespace(std::string_view text) {
  while (!text.empty() && is_space_class(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space_class(text.back())) text.remove_suffix(1);
  return text;
}

// Calls f on each blank-separated word of text, in order.
template <typename F>
static void for_each_word(const char *text, F f) {
  size_t len;
  while (const char *w = find_next_token(&text, &len)) f(std::string_view(w, len));
}

// Drops the separator written after the last word, if any word was written.
static char *drop_last_space(char *o, bool wrote_any) {
  return wrote_any ? o - 1 : o;
}

// Pattern substitution and matching, shared with substitution references,
// static pattern rules and VPATH.

char *subst_expand(char *o, const char *text, const char *subst, const char *replace, size_t slen,
                   size_t rlen, int by_word) {
  const char *t = text;

  if (slen == 0 && !by_word) {
    // An empty search string matches once, at the end.
    o = variable_buffer_output(o, t, strlen(t));
    return variable_buffer_output(o, replace, rlen);
  }

  do {
    const char *p;
    if (by_word && slen == 0)
      p = end_of_token(next_token(t));
    else {
      p = strstr(t, subst);
      if (p == nullptr) return variable_buffer_output(o, t, strlen(t));
    }

    o = variable_buffer_output(o, t, p - t);

    bool partial =
        by_word && ((p > text && !ISBLANK(p[-1])) || (p[slen] != '\0' && !ISBLANK(p[slen])));
    if (partial)
      o = variable_buffer_output(o, subst, slen);
    else
      o = variable_buffer_output(o, replace, rlen);

    t = p + slen;
  } while (*t != '\0');

  return o;
}

char *patsubst_expand_pat(char *o, const char *text, const char *pattern, const char *replace,
                          const char *pattern_percent, const char *replace_percent) {
  if (pattern_percent == nullptr)
    return subst_expand(o, text, pattern, replace, strlen(pattern), strlen(replace), 1);

  std::string_view prefix(pattern, pattern_percent - 1 - pattern);
  std::string_view suffix(pattern_percent);
  std::string_view replace_before = replace_percent
                                        ? std::string_view(replace, replace_percent - 1 - replace)
                                        : std::string_view(replace);
  std::string_view replace_after = replace_percent ? replace_percent : "";

  bool wrote_any = false;
  for_each_word(text, [&](std::string_view word) {
    bool match = word.size() >= prefix.size() + suffix.size() && word.starts_with(prefix) &&
                 word.ends_with(suffix);
    if (!match)
      o = output(o, word);
    else {
      o = output(o, replace_before);
      if (replace_percent) {
        o = output(o, word.substr(prefix.size(), word.size() - prefix.size() - suffix.size()));
        o = output(o, replace_after);
      }
    }
    // A matched word whose replacement is empty vanishes with its separator.
    if (!match || replace_percent || !replace_before.empty()) {
      o = output(o, " ");
      wrote_any = true;
    }
  });
  return drop_last_space(o, wrote_any);
}

char *patsubst_expand(char *o, const char *text, char *pattern, char *replace) {
  const char *pattern_percent = find_percent(pattern);
  const char *replace_percent = find_percent(replace);
  return patsubst_expand_pat(o, text, pattern, replace,
                             pattern_percent ? pattern_percent + 1 : nullptr,
                             replace_percent ? replace_percent + 1 : nullptr);
}

int pattern_matches(const char *pattern, const char *percent, const char *str) {
  std::string copy;
  if (percent == nullptr) {
    copy = pattern;
    percent = find_percent(copy.data());
    if (percent == nullptr) return copy == str;
    pattern = copy.data();
  }

  std::string_view prefix(pattern, percent - pattern);
  std::string_view suffix(percent + 1);
  std::string_view s(str);
  return s.size() >= prefix.size() + suffix.size() && s.starts_with(prefix) && s.ends_with(suffix);
}

// Numeric arguments of word and wordlist.

// Fatal unless text is a number (white space around it allowed; white space
// alone counts as 0). Values beyond the int range are clamped to it.
static int check_numeric(const char *text, const char *msg) {
  std::string_view digits = strip_whitespace(text);
  bool numeric = *text != '\0';
  for (char c : digits) numeric = numeric && ISDIGIT(c);
  if (!numeric) fatal(*expanding_var, "%s: '%s'", msg, text);

  long long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return (int)value;
}

// The text functions.

static char *func_subst(char *o, char **argv, const char *) {
  return subst_expand(o, argv[2], argv[0], argv[1], strlen(argv[0]), strlen(argv[1]), 0);
}

static char *func_patsubst(char *o, char **argv, const char *) {
  return patsubst_expand(o, argv[2], argv[0], argv[1]);
}

static char *func_strip(char *o, char **argv, const char *) {
  const char *p = argv[0];
  bool wrote_any = false;
  for (;;) {
    while (is_space_class(*p)) ++p;
    const char *word = p;
    while (*p != '\0' && !is_space_class(*p)) ++p;
    if (p == word) break;
    o = output(o, std::string_view(word, p - word));
    o = output(o, " ");
    wrote_any = true;
  }
  return drop_last_space(o, wrote_any);
}

static char *func_findstring(char *o, char **argv, const char *) {
  if (strstr(argv[1], argv[0]) != nullptr) o = output(o, argv[0]);
  return o;
}

// A word of the text being filtered.
struct a_word {
  struct a_word *chain;  // the previously inserted word with the same text
  char *str;             // the word, terminated in place
  size_t length;         // bytes in str
  int matched;           // non-zero once some pattern matched
};

// A pattern of a filter.
struct a_pattern {
  char *str;      // the pattern, terminated in place
  char *percent;  // its unquoted "%", or null for a literal pattern
  size_t length;  // bytes in str after unquoting
};

static unsigned long a_word_hash_1(const void *key) {
  return str_hash_1(((const struct a_word *)key)->str);
}

static unsigned long a_word_hash_2(const void *key) {
  return str_hash_2(((const struct a_word *)key)->str);
}

static int a_word_hash_cmp(const void *x, const void *y) {
  const struct a_word *a = (const struct a_word *)x;
  const struct a_word *b = (const struct a_word *)y;
  if (a->length != b->length) return a->length < b->length ? -1 : 1;
  if (a->str == b->str) return 0;
  return strcmp(a->str, b->str);
}

// Cuts text into its blank-separated words, terminating each in place, and
// calls f with the start and length of each.
template <typename F>
static void split_words_in_place(char *text, F f) {
  const char *p = text;
  size_t len;
  while (char *w = find_next_token(&p, &len)) {
    bool last = w[len] == '\0';
    w[len] = '\0';
    f(w, len);
    if (last) break;
    ++p;
  }
}

// Marks the words equal to a literal pattern, through the hash table when
// there is one.
static void mark_literal(const struct a_pattern &pat, std::vector<struct a_word> &words,
                         struct hash_table *table) {
  if (table != nullptr) {
    struct a_word key = {nullptr, pat.str, pat.length, 0};
    for (struct a_word *w = (struct a_word *)hash_find_item(table, &key); w; w = w->chain)
      w->matched = 1;
    return;
  }
  for (struct a_word &w : words)
    if (w.length == pat.length && memcmp(w.str, pat.str, pat.length) == 0) w.matched = 1;
}

static char *func_filter_filterout(char *o, char **argv, const char *funcname) {
  std::vector<struct a_pattern> patterns;
  unsigned long literals = 0;
  split_words_in_place(argv[0], [&](char *w, size_t) {
    char *percent = find_percent(w);
    patterns.push_back({w, percent, strlen(w)});
    literals += percent == nullptr;
  });

  std::vector<struct a_word> words;
  split_words_in_place(argv[1], [&](char *w, size_t len) {
    words.push_back({nullptr, w, len, 0});
  });

  // Many literal patterns against many words: look the words up instead of
  // comparing every pair.
  struct hash_table table;
  bool hashing = literals >= 2 && literals * words.size() >= 10;
  if (hashing) {
    hash_init(&table, words.size(), a_word_hash_1, a_word_hash_2, a_word_hash_cmp);
    for (struct a_word &w : words) w.chain = (struct a_word *)hash_insert(&table, &w);
  }

  if (!words.empty())
    for (const struct a_pattern &pat : patterns) {
      if (pat.percent == nullptr)
        mark_literal(pat, words, hashing ? &table : nullptr);
      else
        for (struct a_word &w : words) w.matched |= pattern_matches(pat.str, pat.percent, w.str);
    }

  bool keep_matched = strcmp(funcname, "filter") == 0;
  bool wrote_any = false;
  for (const struct a_word &w : words)
    if ((w.matched != 0) == keep_matched) {
      o = output(o, std::string_view(w.str, w.length));
      o = output(o, " ");
      wrote_any = true;
    }

  if (hashing) hash_free(&table, 0);
  return drop_last_space(o, wrote_any);
}

static char *func_sort(char *o, char **argv, const char *) {
  std::vector<char *> words;
  split_words_in_place(argv[0], [&](char *w, size_t) { words.push_back(w); });
  if (!words.empty()) qsort(words.data(), words.size(), sizeof(char *), alpha_compare);

  bool wrote_any = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i + 1 < words.size() && strcmp(words[i], words[i + 1]) == 0) continue;
    o = output(o, words[i]);
    o = output(o, " ");
    wrote_any = true;
  }
  return drop_last_space(o, wrote_any);
}

static char *func_word(char *o, char **argv, const char *) {
  int n = check_numeric(argv[0], _("non-numeric first argument to `word' function"));
  if (n == 0)
    fatal(*expanding_var, "%s", _("first argument to `word' function must be greater than 0"));

  const char *p = argv[1];
  size_t len;
  while (const char *w = find_next_token(&p, &len))
    if (--n == 0) return output(o, std::string_view(w, len));
  return o;
}

static char *func_wordlist(char *o, char **argv, const char *) {
  int start = check_numeric(argv[0], _("non-numeric first argument to `wordlist' function"));
  int last = check_numeric(argv[1], _("non-numeric second argument to `wordlist' function"));
  if (start < 1)
    fatal(*expanding_var, "invalid first argument to `wordlist' function: `%d'", start);

  int count = last - start + 1;
  if (count <= 0) return o;

  const char *p = argv[2];
  const char *first = nullptr;
  while ((first = find_next_token(&p, nullptr)) != nullptr && --start > 0) continue;
  if (first == nullptr) return o;
  while (--count > 0 && find_next_token(&p, nullptr) != nullptr) continue;
  return output(o, std::string_view(first, p - first));
}

static char *func_words(char *o, char **argv, const char *) {
  unsigned long n = 0;
  for_each_word(argv[0], [&](std::string_view) { ++n; });
  char buf[24];
  return output(o, std::string_view(buf, snprintf(buf, sizeof buf, "%lu", n)));
}

static char *func_firstword(char *o, char **argv, const char *) {
  const char *p = argv[0];
  size_t len;
  const char *w = find_next_token(&p, &len);
  return w ? output(o, std::string_view(w, len)) : o;
}

static char *func_lastword(char *o, char **argv, const char *) {
  std::string_view last;
  for_each_word(argv[0], [&](std::string_view w) { last = w; });
  return output(o, last);
}

static char *func_join(char *o, char **argv, const char *) {
  const char *list1 = argv[0];
  const char *list2 = argv[1];
  bool wrote_any = false;
  for (;;) {
    size_t len1, len2;
    const char *w1 = find_next_token(&list1, &len1);
    const char *w2 = find_next_token(&list2, &len2);
    if (w1 == nullptr && w2 == nullptr) break;
    if (w1) o = output(o, std::string_view(w1, len1));
    if (w2) o = output(o, std::string_view(w2, len2));
    o = output(o, " ");
    wrote_any = true;
  }
  return drop_last_space(o, wrote_any);
}

// The position of the last "." after the last "/" of a word, or npos.
static size_t suffix_dot(std::string_view word) {
  size_t dot = word.rfind('.');
  size_t slash = word.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
    return std::string_view::npos;
  return dot;
}

static char *func_basename_dir(char *o, char **argv, const char *funcname) {
  bool is_basename = funcname[0] == 'b';
  bool wrote_any = false;
  for_each_word(argv[0], [&](std::string_view word) {
    if (is_basename) {
      o = output(o, word.substr(0, suffix_dot(word)));
    } else {
      size_t slash = word.rfind('/');
      o = output(o, slash == std::string_view::npos ? "./" : word.substr(0, slash + 1));
    }
    o = output(o, " ");
    wrote_any = true;
  });
  return drop_last_space(o, wrote_any);
}

static char *func_notdir_suffix(char *o, char **argv, const char *funcname) {
  bool is_suffix = funcname[0] == 's';
  bool wrote_any = false;
  for_each_word(argv[0], [&](std::string_view word) {
    if (is_suffix) {
      size_t dot = suffix_dot(word);
      if (dot == std::string_view::npos) return;
      o = output(o, word.substr(dot));
    } else {
      size_t slash = word.rfind('/');
      o = output(o, slash == std::string_view::npos ? word : word.substr(slash + 1));
    }
    o = output(o, " ");
    wrote_any = true;
  });
  return drop_last_space(o, wrote_any);
}

static char *func_addsuffix_addprefix(char *o, char **argv, const char *funcname) {
  bool is_prefix = strcmp(funcname, "addprefix") == 0;
  std::string_view fix = argv[0];
  bool wrote_any = false;
  for_each_word(argv[1], [&](std::string_view word) {
    if (is_prefix) o = output(o, fix);
    o = output(o, word);
    if (!is_prefix) o = output(o, fix);
    o = output(o, " ");
    wrote_any = true;
  });
  return drop_last_space(o, wrote_any);
}

static char *func_origin(char *o, char **argv, const char *) {
  static const char *const names[] = {
      "default",      "environment", "file",     "environment override",
      "command line", "override",    "automatic"};
  struct variable *v = lookup_variable(argv[0], strlen(argv[0]));
  if (v == nullptr || v->origin >= o_invalid) return output(o, "undefined");
  return output(o, names[v->origin]);
}

static char *func_flavor(char *o, char **argv, const char *) {
  struct variable *v = lookup_variable(argv[0], strlen(argv[0]));
  if (v == nullptr) return output(o, "undefined");
  return output(o, v->recursive ? "recursive" : "simple");
}

static char *func_value(char *o, char **argv, const char *) {
  struct variable *v = lookup_variable(argv[0], strlen(argv[0]));
  return v ? output(o, v->value) : o;
}

// Control functions.

// Expands the text of an unexpanded argument into a new string.
static malloc_string expand_text(std::string_view text) {
  return malloc_string(expand_argument(text.data(), text.data() + text.size()));
}

static char *func_foreach(char *o, char **argv, const char *) {
  malloc_string varname(expand_argument(argv[0], nullptr));
  malloc_string list(expand_argument(argv[1], nullptr));
  const char *body = argv[2];

  push_new_variable_scope();
  struct variable *var = define_variable(varname.get(), strlen(varname.get()), "", o_automatic, 0);

  bool wrote_any = false;
  for_each_word(list.get(), [&](std::string_view word) {
    free(var->value);
    var->value = xstrndup(word.data(), word.size());
    malloc_string result(allocated_variable_expand(body));
    o = output(o, result.get());
    o = output(o, " ");
    wrote_any = true;
  });

  pop_variable_scope();
  return drop_last_space(o, wrote_any);
}

// Expands an unexpanded condition; one that is empty after stripping is
// false without being expanded.
static malloc_string expand_condition(const char *text) {
  std::string_view cond = strip_whitespace(text);
  if (cond.empty()) return nullptr;
  return expand_text(cond);
}

static char *func_if(char *o, char **argv, const char *) {
  malloc_string cond = expand_condition(argv[0]);
  const char *chosen = cond && *cond.get() != '\0' ? argv[1] : argv[2];
  if (chosen == nullptr) return o;
  malloc_string result(expand_argument(chosen, nullptr));
  return output(o, result.get());
}

static char *func_or(char *o, char **argv, const char *) {
  for (; *argv != nullptr; ++argv) {
    malloc_string value = expand_condition(*argv);
    if (value && *value.get() != '\0') return output(o, value.get());
  }
  return o;
}

static char *func_and(char *o, char **argv, const char *) {
  for (; *argv != nullptr; ++argv) {
    malloc_string value = expand_condition(*argv);
    if (!value || *value.get() == '\0') break;
    if (argv[1] == nullptr) return output(o, value.get());
  }
  return o;
}

static const struct function_table_entry *lookup_function(const char *s);
static char *expand_builtin_function(char *o, int argc, char **argv,
                                     const struct function_table_entry *entry);

// How many numbered variables the innermost active call defined.
static int max_args = 0;

// Defines a numbered argument of a call in the scope in force.
static void define_call_argument(int n, const char *value) {
  char name[16];
  int len = snprintf(name, sizeof name, "%d", n);
  define_variable(name, len, value, o_automatic, 0);
}

// Calls in progress, and the stack address of the outermost one.
static unsigned int call_depth = 0;
static uintptr_t outermost_call_frame;

// The stack a nest of calls may take: half the limit, and no more than a recursion that
// is meant to end ever needs (tens of thousands of levels), so that one that never ends
// stops with a diagnostic while the stack still has room. Frames under AddressSanitizer
// are several times larger; the same depth needs more there.
#ifdef __SANITIZE_ADDRESS__
static const uintptr_t call_stack_most = (uintptr_t)128 << 20;
#else
static const uintptr_t call_stack_most = (uintptr_t)64 << 20;
#endif

// How far the stack may grow below AT before it meets the next mapping. The limit is
// raised after start, when the libraries and the heap are already placed under a stack
// that was given room for the old limit only.
static uintptr_t stack_room(uintptr_t at) {
  FILE *maps = fopen("/proc/self/maps", "re");
  if (maps == nullptr) return UINTPTR_MAX;
  uintptr_t below = 0;
  char *line = nullptr;
  size_t size = 0;
  while (getline(&line, &size, maps) > 0) {
    unsigned long lo, hi;
    if (sscanf(line, "%lx-%lx", &lo, &hi) == 2 && hi <= at && hi > below) below = hi;
  }
  free(line);
  fclose(maps);
  return at - below;
}

static uintptr_t call_stack_budget(uintptr_t at) {
  static uintptr_t budget = 0;
  if (budget == 0) {
    const uintptr_t most = call_stack_most;
    struct rlimit rl;
    uintptr_t limit = getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                          ? (uintptr_t)rl.rlim_cur
                          : most * 2;
    budget = std::min({limit / 2, most, stack_room(at) / 2});
  }
  return budget;
}

// Whether a call made from here would take the stack beyond its budget.
static bool call_stack_exhausted(void) {
  char here;
  uintptr_t at = (uintptr_t)&here;
  if (call_depth == 0) {
    outermost_call_frame = at;
    return false;
  }
  uintptr_t used =
      outermost_call_frame > at ? outermost_call_frame - at : at - outermost_call_frame;
  return used > call_stack_budget(outermost_call_frame);
}

// The bytes of the arguments the calls in progress hold, and how many they may hold: a
// recursion whose arguments keep growing would otherwise fill memory long before the
// stack, while one that ends seldom holds more than a few megabytes.
static size_t call_argument_bytes = 0;
static const size_t call_argument_budget = (size_t)128 << 20;

namespace {
// Counts a call in progress, and the arguments it holds, for as long as its expansion runs.
struct call_nesting {
  size_t bytes;  // the length of the call's arguments
  explicit call_nesting(size_t n) : bytes(n) {
    ++call_depth;
    call_argument_bytes += bytes;
  }
  ~call_nesting() {
    --call_depth;
    call_argument_bytes -= bytes;
  }
};
}  // namespace

static char *func_call(char *o, char **argv, const char *) {
  std::string_view name = strip_whitespace(argv[0]);
  if (name.empty()) return o;
  char *fname = argv[0] + (name.data() - argv[0]);
  fname[name.size()] = '\0';

  if (const struct function_table_entry *entry = lookup_function(fname)) {
    int argc = 0;
    while (argv[argc + 1] != nullptr) ++argc;
    return expand_builtin_function(o, argc, argv + 1, entry);
  }

  struct variable *v = lookup_variable(fname, name.size());
  if (v == nullptr && warn_undefined_variables_flag)
    error(reading_file, _("warning: undefined variable `%.*s'"), (int)name.size(), fname);
  if (v == nullptr || *v->value == '\0') return o;

  std::string body = "$(" + std::string(name) + ")";
  // Every call may expand its variable anew, so only the stack and the memory the
  // arguments take bound a recursion.
  size_t bytes = 0;
  for (char **a = argv + 1; *a != nullptr; ++a) bytes += strlen(*a);
  if (call_stack_exhausted() || bytes > call_argument_budget - call_argument_bytes)
    fatal(*expanding_var, _("Recursive variable `%s' references itself (eventually)"), fname);
  call_nesting nesting(bytes);

  push_new_variable_scope();
  int n = 0;
  define_call_argument(n++, fname);
  for (char **a = argv + 1; *a != nullptr; ++a) define_call_argument(n++, *a);
  // An inner call must not see the extra arguments of an outer one.
  for (; n < max_args; ++n) define_call_argument(n, "");

  int saved_max_args = max_args;
  max_args = n;
  v->exp_count = 32767;
  o = variable_expand_string(o, body.data(), body.size());
  max_args = saved_max_args;
  pop_variable_scope();

  // The call may have undefined the variable; touch it only if it is still
  // the one this name leads to.
  if (lookup_variable(fname, name.size()) == v) v->exp_count = 0;

  return o + strlen(o);
}

static char *func_eval(char *o, char **argv, const char *) {
  char *saved_buffer;
  size_t saved_length;
  install_variable_buffer(&saved_buffer, &saved_length);
  eval_buffer(argv[0]);
  restore_variable_buffer(saved_buffer, saved_length);
  return o;
}

static char *func_error(char *o, char **argv, const char *funcname) {
  switch (funcname[0]) {
    case 'e':
      fatal(reading_file, "%s", argv[0]);
    case 'w':
      error(reading_file, "%s", argv[0]);
      break;
    case 'i':
      printf("%s\n", argv[0]);
      fflush(stdout);
      break;
    default:
      fatal(*expanding_var, "Internal error: func_error: '%s'", funcname);
  }
  return o;
}

// The shell function.

// Drops the carriage return of each CR LF, turns newlines into spaces and
// cuts off the trailing ones.
static void fold_newlines(std::string &text) {
  size_t out = 0;
  size_t kept = 0;  // length up to the last byte that was not a newline
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n')
      text[out++] = ' ';
    else {
      text[out++] = text[i];
      kept = out;
    }
  }
  text.resize(kept);
}

// Everything the descriptor yields until end of file or an error; the
// error's number goes to *error when asked for, 0 there means none.
static std::string read_all(int fd, int *error = nullptr) {
  std::string text(200, '\0');
  size_t used = 0;
  if (error) *error = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    ssize_t n = read(fd, &text[used], text.size() - used);
    if (n > 0)
      used += n;
    else if (n < 0 && errno == EINTR)
      continue;
    else {
      if (n < 0 && error) *error = errno;
      break;
    }
  }
  text.resize(used);
  return text;
}

static char *func_shell(char *o, char **argv, const char *) {
  char **command_argv = construct_command_argv(argv[0], nullptr, nullptr, 0, nullptr);
  if (command_argv == nullptr) return o;

  std::string prefix;
  if (reading_file && reading_file->filenm)
    prefix = std::string(reading_file->filenm) + ":" + std::to_string(reading_file->lineno) + ": ";

  int pipedes[2];
  pid_t pid = -1;
  if (pipe(pipedes) < 0)
    perror_with_name(prefix.c_str(), "pipe");
  else {
    // The command must not inherit our end of the pipe.
    fcntl(pipedes[0], F_SETFD, FD_CLOEXEC);
    prefetch_stop();
    pid = vfork();
    if (pid == 0) child_execute_job(0, pipedes[1], command_argv, environ);
    if (pid < 0) {
      perror_with_name(prefix.c_str(), "fork");
      close(pipedes[0]);
      close(pipedes[1]);
    }
  }
  free(command_argv[0]);
  free(command_argv);
  if (pid < 0) return o;

  shell_function_pid = pid;
  shell_function_completed = 0;
  close(pipedes[1]);
  std::string text = read_all(pipedes[0]);
  close(pipedes[0]);

  while (shell_function_completed == 0) reap_children(1, 0);
  shell_function_pid = 0;

  if (shell_function_completed == -1) {
    // The command could not be run; what it wrote is a diagnostic.
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
    return o;
  }
  fold_newlines(text);
  return output(o, text);
}

// The file function: $(file >NAME,TEXT) writes, $(file >>NAME,TEXT)
// appends, $(file <NAME) reads.

static int open_retry(const char *name, int flags) {
  int fd;
  do fd = open(name, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of text; false, with errno set, when the system refuses.
static bool write_text(int fd, std::string_view text) {
  return write_all(fd, text.data(), text.size()) == text.size();
}

// FORMAT names the failed step, then holds the file's name and the reason.
[[noreturn]] static void file_failure(const char *format, const std::string &name, int error) {
  fatal(reading_file, _(format), name.c_str(), strerror(error));
}

// The contents, less one trailing newline; a missing file reads as empty.
static char *read_file_text(char *o, const std::string &name) {
  int fd = open_retry(name.c_str(), O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return o;
    file_failure(N_("open: %s: %s"), name, errno);
  }
  int error;
  std::string text = read_all(fd, &error);
  close(fd);
  if (error != 0) file_failure(N_("read: %s: %s"), name, error);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return output(o, text);
}

// Without a text the file is only created or emptied; a text gets a final
// newline unless it ends with one.
static void write_file_text(const std::string &name, bool append, const char *text) {
  prefetch_stop();
  int fd = open_retry(name.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) file_failure(N_("open: %s: %s"), name, errno);
  if (text != nullptr) {
    std::string_view t(text);
    if (!write_text(fd, t) || ((t.empty() || t.back() != '\n') && !write_text(fd, "\n"))) {
      int error = errno;
      close(fd);
      file_failure(N_("write: %s: %s"), name, error);
    }
  }
  if (close(fd) != 0) file_failure(N_("close: %s: %s"), name, errno);
}

static char *func_file(char *o, char **argv, const char *) {
  std::string_view op = strip_whitespace(argv[0]);
  bool append = op.starts_with(">>");
  bool writing = append || op.starts_with(">");
  if (!writing && !op.starts_with("<"))
    fatal(reading_file, _("Invalid file operation: %s"), argv[0]);
  op.remove_prefix(append ? 2 : 1);
  std::string name(strip_whitespace(op));
  if (name.empty()) fatal(reading_file, _("file: missing filename"));

  if (writing) {
    write_file_text(name, append, argv[1]);
    return o;
  }
  if (argv[1] != nullptr) fatal(reading_file, _("file: too many arguments"));
  return read_file_text(o, name);
}

// File-name functions.

static char *func_wildcard(char *o, char **argv, const char *) {
  char *p = argv[0];
  struct nameseq *chain = PARSE_FILE_SEQ(&p, nameseq, 0, nullptr,
                                         seq_keep_dot_slash | seq_existing_only | seq_no_intern);
  bool wrote_any = false;
  for (struct nameseq *n = chain; n != nullptr; n = n->next) {
    o = output(o, n->name);
    o = output(o, " ");
    wrote_any = true;
    free((char *)n->name);
  }
  free_ns_chain(chain);
  return drop_last_space(o, wrote_any);
}

static char *func_realpath(char *o, char **argv, const char *) {
  bool wrote_any = false;
  for_each_word(argv[0], [&](std::string_view word) {
    if (word.size() >= path_limit) return;
    std::string name(word);
    malloc_string resolved(realpath(name.c_str(), nullptr));
    if (!resolved) return;
    o = output(o, resolved.get());
    o = output(o, " ");
    wrote_any = true;
  });
  return drop_last_space(o, wrote_any);
}

static char *func_abspath(char *o, char **argv, const char *) {
  bool wrote_any = false;
  for_each_word(argv[0], [&](std::string_view word) {
    if (word.size() >= path_limit) return;
    std::string name(word);
    char apath[path_limit];
    if (abspath(name.c_str(), apath) == nullptr) return;
    o = output(o, apath);
    o = output(o, " ");
    wrote_any = true;
  });
  return drop_last_space(o, wrote_any);
}

char *abspath(const char *name, char *apath) {
  if (name[0] == '\0') return nullptr;

  size_t len;  // bytes of the result so far
  if (name[0] == '/') {
    apath[0] = '/';
    len = 1;
  } else {
    if (starting_directory == nullptr) return nullptr;
    len = strlen(starting_directory);
    if (len >= path_limit) return nullptr;
    memcpy(apath, starting_directory, len);
  }

  for (const char *p = name; *p != '\0';) {
    while (*p == '/') ++p;
    const char *start = p;
    while (*p != '\0' && *p != '/') ++p;
    std::string_view component(start, p - start);

    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // Back to just after the previous "/"; the root stays.
      if (len > 1) {
        --len;
        while (len > 1 && apath[len - 1] != '/') --len;
      }
      continue;
    }
    if (len == 0 || apath[len - 1] != '/') apath[len++] = '/';
    if (len + component.size() >= path_limit) return nullptr;
    memcpy(apath + len, component.data(), component.size());
    len += component.size();
  }

  if (len > 1 && apath[len - 1] == '/') --len;
  apath[len] = '\0';
  return apath;
}

// The function table and call handling.

static struct function_table_entry function_table_init[] = {
    {STRING_SIZE_TUPLE("abspath"), 0, 1, 1, func_abspath},
    {STRING_SIZE_TUPLE("addprefix"), 2, 2, 1, func_addsuffix_addprefix},
    {STRING_SIZE_TUPLE("addsuffix"), 2, 2, 1, func_addsuffix_addprefix},
    {STRING_SIZE_TUPLE("basename"), 0, 1, 1, func_basename_dir},
    {STRING_SIZE_TUPLE("dir"), 0, 1, 1, func_basename_dir},
    {STRING_SIZE_TUPLE("notdir"), 0, 1, 1, func_notdir_suffix},
    {STRING_SIZE_TUPLE("subst"), 3, 3, 1, func_subst},
    {STRING_SIZE_TUPLE("suffix"), 0, 1, 1, func_notdir_suffix},
    {STRING_SIZE_TUPLE("filter"), 2, 2, 1, func_filter_filterout},
    {STRING_SIZE_TUPLE("filter-out"), 2, 2, 1, func_filter_filterout},
    {STRING_SIZE_TUPLE("findstring"), 2, 2, 1, func_findstring},
    {STRING_SIZE_TUPLE("firstword"), 0, 1, 1, func_firstword},
    {STRING_SIZE_TUPLE("flavor"), 0, 1, 1, func_flavor},
    {STRING_SIZE_TUPLE("join"), 2, 2, 1, func_join},
    {STRING_SIZE_TUPLE("lastword"), 0, 1, 1, func_lastword},
    {STRING_SIZE_TUPLE("patsubst"), 3, 3, 1, func_patsubst},
    {STRING_SIZE_TUPLE("realpath"), 0, 1, 1, func_realpath},
    {STRING_SIZE_TUPLE("shell"), 0, 1, 1, func_shell},
    {STRING_SIZE_TUPLE("sort"), 0, 1, 1, func_sort},
    {STRING_SIZE_TUPLE("strip"), 0, 1, 1, func_strip},
    {STRING_SIZE_TUPLE("wildcard"), 0, 1, 1, func_wildcard},
    {STRING_SIZE_TUPLE("word"), 2, 2, 1, func_word},
    {STRING_SIZE_TUPLE("wordlist"), 3, 3, 1, func_wordlist},
    {STRING_SIZE_TUPLE("words"), 0, 1, 1, func_words},
    {STRING_SIZE_TUPLE("origin"), 0, 1, 1, func_origin},
    {STRING_SIZE_TUPLE("foreach"), 3, 3, 0, func_foreach},
    {STRING_SIZE_TUPLE("call"), 1, 0, 1, func_call},
    {STRING_SIZE_TUPLE("info"), 0, 1, 1, func_error},
    {STRING_SIZE_TUPLE("error"), 0, 1, 1, func_error},
    {STRING_SIZE_TUPLE("warning"), 0, 1, 1, func_error},
    {STRING_SIZE_TUPLE("if"), 2, 3, 0, func_if},
    {STRING_SIZE_TUPLE("or"), 1, 0, 0, func_or},
    {STRING_SIZE_TUPLE("and"), 1, 0, 0, func_and},
    {STRING_SIZE_TUPLE("value"), 0, 1, 1, func_value},
    {STRING_SIZE_TUPLE("eval"), 0, 1, 1, func_eval},
    {STRING_SIZE_TUPLE("file"), 1, 2, 1, func_file},
};

static struct hash_table function_table;

static unsigned long function_table_entry_hash_1(const void *key) {
  const struct function_table_entry *e = (const struct function_table_entry *)key;
  return str_hash_1_n(e->name, e->len);
}

static unsigned long function_table_entry_hash_2(const void *key) {
  const struct function_table_entry *e = (const struct function_table_entry *)key;
  return str_hash_2_n(e->name, e->len);
}

static int function_table_entry_hash_cmp(const void *x, const void *y) {
  const struct function_table_entry *a = (const struct function_table_entry *)x;
  const struct function_table_entry *b = (const struct function_table_entry *)y;
  if (a->len != b->len) return a->len - b->len;
  if (a->name == b->name) return 0;
  return strncmp(a->name, b->name, a->len);
}

void hash_init_function_table(void) {
  hash_init(&function_table, 70, function_table_entry_hash_1, function_table_entry_hash_2,
            function_table_entry_hash_cmp);
  hash_load(&function_table, function_table_init,
            sizeof function_table_init / sizeof function_table_init[0],
            sizeof function_table_init[0]);
}

// The table row named by the lower-case run at s, if a blank or the end of
// the text follows it.
static const struct function_table_entry *lookup_function(const char *s) {
  const char *e = s;
  while ((*e >= 'a' && *e <= 'z') || *e == '-') ++e;
  if (e == s || (*e != '\0' && !ISBLANK(*e)) || e - s > UCHAR_MAX) return nullptr;

  struct function_table_entry key = {s, (unsigned char)(e - s), 0, 0, 0, nullptr};
  return (const struct function_table_entry *)hash_find_item(&function_table, &key);
}

static char *expand_builtin_function(char *o, int argc, char **argv,
                                     const struct function_table_entry *entry) {
  if (argc < entry->minimum_args)
    fatal(*expanding_var, _("insufficient number of arguments (%d) to function `%s'"), argc,
          entry->name);
  if (argc == 0) return o;
  if (entry->func_ptr == nullptr)
    fatal(*expanding_var, _("unimplemented on this platform: function `%s'"), entry->name);
  return entry->func_ptr(o, argv, entry->name);
}

// The next comma in [ptr, end) that is not nested inside openers of the
// call's own kind, or null.
static const char *find_next_argument(char startparen, char endparen, const char *ptr,
                                      const char *end) {
  int depth = 0;
  for (; ptr < end; ++ptr) {
    if (*ptr == startparen)
      ++depth;
    else if (*ptr == endparen) {
      if (--depth < 0) return nullptr;
    } else if (*ptr == ',' && depth == 0)
      return ptr;
  }
  return nullptr;
}

// Calls f(start, end) for each argument of the text [beg, end), in order;
// the argument numbered maximum_args takes the rest, commas included.
template <typename F>
static void split_arguments(const struct function_table_entry *entry, char open, char close,
                            const char *beg, const char *end, F f) {
  for (int n = 1;; ++n) {
    const char *next =
        n == entry->maximum_args ? nullptr : find_next_argument(open, close, beg, end);
    if (next == nullptr) next = end;
    f(beg, next);
    if (next == end) break;
    beg = next + 1;
  }
}

int handle_function(char **op, const char **stringp) {
  char open = **stringp;
  char close = open == '(' ? ')' : '}';
  const struct function_table_entry *entry = lookup_function(*stringp + 1);
  if (entry == nullptr) return 0;

  const char *beg = next_token(*stringp + 1 + entry->len);
  const char *end = beg;
  size_t commas = 0;
  for (int depth = 0; *end != '\0'; ++end) {
    if (*end == open)
      ++depth;
    else if (*end == close && --depth < 0)
      break;
    else if (*end == ',')
      ++commas;
  }
  if (*end == '\0')
    fatal(*expanding_var, _("unterminated call to function `%s': missing `%c'"), entry->name,
          close);
  *stringp = end;

  std::vector<char *> argv;
  argv.reserve(commas + 2);
  std::vector<malloc_string> expanded;
  malloc_string copy;
  if (entry->expand_args) {
    split_arguments(entry, open, close, beg, end, [&](const char *s, const char *e) {
      expanded.emplace_back(expand_argument(s, e));
      argv.push_back(expanded.back().get());
    });
  } else {
    // Unexpanded arguments are cut in place in one copy of the text.
    copy.reset(xstrndup(beg, end - beg));
    char *text = copy.get();
    split_arguments(entry, open, close, text, text + (end - beg),
                    [&](const char *s, const char *e) {
                      argv.push_back(text + (s - text));
                      text[e - text] = '\0';
                    });
  }
  int argc = argv.size();
  argv.push_back(nullptr);

  *op = expand_builtin_function(*op, argc, argv.data(), entry);
  return 1;
}
