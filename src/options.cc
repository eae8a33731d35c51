// Command-line switches: the switch table, decoding of the command line and of
// MAKEFLAGS, the MAKEFLAGS/MFLAGS text for sub-invocations, usage and version.
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "file.h"
#include "output.h"
#include "recipe_log.h"
#include "switches.h"
#include "variable.h"

int always_make_set;
int always_make_flag;
int debug_flag;
int env_overrides;
int print_usage_flag;
int ignore_errors_flag;
int keep_going_flag;
int check_symlink_flag;
int just_print_flag;
int print_data_base_flag;
int question_flag;
int no_builtin_rules_flag;
int no_builtin_variables_flag;
int silent_flag;
int touch_flag;
int print_version_flag;
int print_directory_flag;
int inhibit_print_directory_flag;
int warn_undefined_variables_flag;
int explain_flag;
double max_load_average = -1.0;
double default_load_average = -1.0;
unsigned int job_slots = 1;
unsigned int default_job_slots = 1;

struct stringlist *db_flags;
struct stringlist *directories;
struct stringlist *makefiles;
struct stringlist *include_directories_switch;
struct stringlist *jobserver_fds;
struct stringlist *jobserver_auth;
struct stringlist *old_files;
struct stringlist *new_files;
struct stringlist *verbosity_flags;
struct stringlist *eval_strings;

struct dep *goals;
struct dep *lastgoal;
struct command_variable *command_variables;
std::vector<makefile_arg> makefile_args;

// What kind of value a switch carries.
enum class switch_type {
  flag,          // sets an int to 1
  flag_off,      // sets an int to 0
  string,        // appends the argument to a string list
  filename,      // appends the normalised file name to a string list
  positive_int,  // unsigned integer, at least 1
  floating,      // double
  ignore         // accepted and ignored
};

// One row of the switch table.
struct command_switch {
  int c;                         // short letter, or a code above 127 for long-only switches
  switch_type type;              // kind of value
  void *value_ptr;               // the variable the switch sets
  unsigned int env : 1;          // honoured when it comes from MAKEFLAGS
  unsigned int toenv : 1;        // written into MAKEFLAGS
  unsigned int no_makefile : 1;  // left out of MAKEFLAGS while makefiles are remade
  const void *noarg_value;       // value of an omitted optional argument; null: argument required
  const void *default_value;     // a value not worth passing on
  const char *long_name;         // long option name, or null
  bool last_wins = false;        // a list of which only the last value counts
};

static const unsigned int inf_jobs = 0;
static const int default_keep_going_flag = 0;
static const char *const default_debug_value = "basic";
static const char *const default_output_sync_value = "target";
static const char *const default_shuffle_value = "random";
static const char *const default_progress_value = "[%f/%t] ";

static constexpr command_switch switches[] = {
    {'b', switch_type::ignore, 0, 0, 0, 0, 0, 0, 0},
    {'B', switch_type::flag, &always_make_set, 1, 1, 0, 0, 0, "always-make"},
    {'C', switch_type::filename, &directories, 0, 0, 0, 0, 0, "directory"},
    {'d', switch_type::flag, &debug_flag, 1, 1, 0, 0, 0, 0},
    {128, switch_type::string, &db_flags, 1, 1, 0, &default_debug_value, 0, "debug"},
    {'e', switch_type::flag, &env_overrides, 1, 1, 0, 0, 0, "environment-overrides"},
    {'f', switch_type::filename, &makefiles, 0, 0, 0, 0, 0, "file"},
    {'h', switch_type::flag, &print_usage_flag, 0, 0, 0, 0, 0, "help"},
    {'i', switch_type::flag, &ignore_errors_flag, 1, 1, 0, 0, 0, "ignore-errors"},
    {'I', switch_type::filename, &include_directories_switch, 1, 1, 0, 0, 0, "include-dir"},
    {'j', switch_type::positive_int, &job_slots, 1, 1, 0, &inf_jobs, &default_job_slots, "jobs"},
    // Accepted from parents that announce the pipe only this way; written out next to
    // --jobserver-fds.
    {134, switch_type::string, &jobserver_auth, 1, 0, 0, 0, 0, "jobserver-auth"},
    {129, switch_type::string, &jobserver_fds, 1, 1, 0, 0, 0, "jobserver-fds"},
    {'k', switch_type::flag, &keep_going_flag, 1, 1, 0, 0, &default_keep_going_flag, "keep-going"},
    {'l', switch_type::floating, &max_load_average, 1, 1, 0, &default_load_average,
     &default_load_average, "load-average"},
    {'L', switch_type::flag, &check_symlink_flag, 1, 1, 0, 0, 0, "check-symlink-times"},
    {'m', switch_type::ignore, 0, 0, 0, 0, 0, 0, 0},
    {'n', switch_type::flag, &just_print_flag, 1, 1, 1, 0, 0, "just-print"},
    {'o', switch_type::filename, &old_files, 0, 0, 0, 0, 0, "old-file"},
    {'O', switch_type::string, &output_sync_option, 1, 1, 0, &default_output_sync_value, 0,
     "output-sync", true},
    {'p', switch_type::flag, &print_data_base_flag, 1, 1, 0, 0, 0, "print-data-base"},
    {'q', switch_type::flag, &question_flag, 1, 1, 1, 0, 0, "question"},
    {'r', switch_type::flag, &no_builtin_rules_flag, 1, 1, 0, 0, 0, "no-builtin-rules"},
    {'R', switch_type::flag, &no_builtin_variables_flag, 1, 1, 0, 0, 0, "no-builtin-variables"},
    {'s', switch_type::flag, &silent_flag, 1, 1, 0, 0, 0, "silent"},
    {'S', switch_type::flag_off, &keep_going_flag, 1, 1, 0, 0, &default_keep_going_flag,
     "no-keep-going"},
    {'t', switch_type::flag, &touch_flag, 1, 1, 1, 0, 0, "touch"},
    {160, switch_type::flag, &track_recipes_flag, 1, 1, 0, 0, 0, "track-recipes"},
    {'v', switch_type::flag, &print_version_flag, 1, 1, 0, 0, 0, "version"},
    {130, switch_type::string, &verbosity_flags, 1, 1, 0, 0, 0, "verbosity"},
    {'w', switch_type::flag, &print_directory_flag, 1, 1, 0, 0, 0, "print-directory"},
    {131, switch_type::flag, &inhibit_print_directory_flag, 1, 1, 0, 0, 0, "no-print-directory"},
    {'W', switch_type::filename, &new_files, 0, 0, 0, 0, 0, "what-if"},
    {132, switch_type::flag, &warn_undefined_variables_flag, 1, 1, 0, 0, 0,
     "warn-undefined-variables"},
    {133, switch_type::string, &eval_strings, 1, 0, 0, 0, 0, "eval"},
    {138, switch_type::string, &progress_option, 1, 1, 0, &default_progress_value, 0, "progress",
     true},
    {136, switch_type::string, &trace_file_option, 1, 1, 0, 0, 0, "trace-file", true},
    {135, switch_type::string, &shuffle_option, 1, 1, 0, &default_shuffle_value, 0, "shuffle",
     true},
    {137, switch_type::flag, &explain_flag, 1, 1, 0, 0, 0, "explain"},
    {0, switch_type::ignore, 0, 0, 0, 0, 0, 0, 0}};

// Two rows with one code would make the option parser answer for only one of them.
static constexpr bool switch_codes_unique(void) {
  for (const command_switch *a = switches; a->c != 0; ++a)
    for (const command_switch *b = a + 1; b->c != 0; ++b)
      if (a->c == b->c) return false;
  return true;
}
static_assert(switch_codes_unique(), "two switches share a code");

// Long names accepted besides the table's own.
static const struct option long_option_aliases[] = {{"quiet", no_argument, 0, 's'},
                                                    {"stop", no_argument, 0, 'S'},
                                                    {"new-file", required_argument, 0, 'W'},
                                                    {"assume-new", required_argument, 0, 'W'},
                                                    {"assume-old", required_argument, 0, 'o'},
                                                    {"max-load", optional_argument, 0, 'l'},
                                                    {"dry-run", no_argument, 0, 'n'},
                                                    {"recon", no_argument, 0, 'n'},
                                                    {"makefile", required_argument, 0, 'f'}};

static bool short_option(int c) {
  return c <= 127;
}

static bool takes_argument(const command_switch *cs) {
  return cs->type == switch_type::string || cs->type == switch_type::filename ||
         cs->type == switch_type::positive_int || cs->type == switch_type::floating;
}

static std::string short_options;
static std::vector<struct option> long_options;

// Builds the option parser's tables from the switch table, once.
static void init_switches(void) {
  if (!short_options.empty()) return;
  // The leading "-" makes the parser hand back non-switch words in order.
  short_options = "-";
  for (const command_switch *cs = switches; cs->c != 0; ++cs) {
    if (short_option(cs->c)) {
      short_options += (char)cs->c;
      if (takes_argument(cs)) short_options += cs->noarg_value ? "::" : ":";
    }
    // A row without a long name gets no entry: an empty name would only make
    // odd words such as "--=x" match it.
    if (cs->long_name == 0) continue;
    int has_arg = !takes_argument(cs) ? no_argument
                  : cs->noarg_value   ? optional_argument
                                      : required_argument;
    long_options.push_back({cs->long_name, has_arg, 0, cs->c});
  }
  for (const struct option &alias : long_option_aliases) long_options.push_back(alias);
  long_options.push_back({0, 0, 0, 0});
}

static const command_switch *find_switch(int c) {
  for (const command_switch *cs = switches; cs->c != 0; ++cs)
    if (cs->c == c) return cs;
  return 0;
}

static void stringlist_append(struct stringlist **slp, const char *value) {
  struct stringlist *sl = *slp;
  if (sl == 0) {
    sl = (struct stringlist *)xmalloc(sizeof(struct stringlist));
    sl->max = 5;
    sl->idx = 0;
    sl->list = (const char **)xmalloc(sl->max * sizeof(const char *));
    *slp = sl;
  }
  // Keep room for the terminating null entry.
  if (sl->idx == sl->max - 1) {
    sl->max += 5;
    sl->list = (const char **)xrealloc(sl->list, sl->max * sizeof(const char *));
  }
  sl->list[sl->idx++] = value;
  sl->list[sl->idx] = 0;
}

static bool stringlist_has(const struct stringlist *sl, const char *value) {
  if (sl != 0)
    for (unsigned int i = 0; i < sl->idx; ++i)
      if (strcmp(sl->list[i], value) == 0) return true;
  return false;
}

static bool all_digits(const char *s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (!ISDIGIT(*s)) return false;
  return true;
}

// Goal names not yet in MAKECMDGOALS. The variable is brought up to date only
// where its value can be seen, so that a long list of goals is not copied once
// per goal.
static std::string pending_goal_names;

static void define_makecmdgoals(void) {
  if (pending_goal_names.empty()) return;
  struct variable *gv = lookup_variable(STRING_SIZE_TUPLE("MAKECMDGOALS"));
  std::string value = gv != 0 ? std::string(gv->value) + " " : std::string();
  value += pending_goal_names;
  pending_goal_names.clear();
  define_variable_in_set(STRING_SIZE_TUPLE("MAKECMDGOALS"), value.c_str(), o_default, 0, NULL,
                         NILF);
}

// The variables already on command_variables, so that each is recorded once.
static std::unordered_set<const struct variable *> recorded_command_variables;

// Records a variable assignment or a goal given among the switches.
static void handle_non_switch_argument(const char *arg, int env) {
  if (arg[0] == '-' && arg[1] == '\0') return;

  // An assignment (every operator has "=") may refer to the goals so far.
  if (strchr(arg, '=') != 0) define_makecmdgoals();
  std::string line(arg);
  struct variable *v = try_variable_definition(NILF, line.data(), o_command, 0);
  if (v != 0) {
    if (!recorded_command_variables.insert(v).second) return;
    auto *cv = (struct command_variable *)xmalloc(sizeof(struct command_variable));
    cv->variable = v;
    cv->next = command_variables;
    command_variables = cv;
    return;
  }
  // A goal is never taken from MAKEFLAGS.
  if (env) return;

  std::string name(arg);
  struct file *f = enter_file(expand_command_line_file(name.data()));
  f->cmd_target = 1;
  auto *d = (struct dep *)xcalloc(sizeof(struct dep));
  d->file = f;
  if (goals == 0)
    goals = d;
  else
    lastgoal->next = d;
  lastgoal = d;

  if (!pending_goal_names.empty()) pending_goal_names += ' ';
  pending_goal_names += f->name;
}

static void report_empty_argument(const command_switch *cs) {
  if (short_option(cs->c)) {
    char letter[2] = {(char)cs->c, '\0'};
    error(NILF, _("the `%s%s' option requires a non-empty string argument"), "-", letter);
  } else {
    error(NILF, _("the `%s%s' option requires a non-empty string argument"), "--", cs->long_name);
  }
}

// Reads a -j count: decimal digits only, at least 1, and within range.
static bool parse_positive_int(const char *arg, unsigned int *out) {
  if (!all_digits(arg)) return false;
  errno = 0;
  unsigned long n = strtoul(arg, 0, 10);
  if (errno != 0 || n < 1 || n > UINT_MAX) return false;
  *out = (unsigned int)n;
  return true;
}

// Applies one switch the parser returned. OPTARG is its argument or null; the
// next words may be taken as an optional number. Returns false when the
// switch was used wrongly.
static bool apply_switch(const command_switch *cs, const char *optarg_, int env, int argc,
                         const char **argv) {
  bool doit = !env || cs->env;
  switch (cs->type) {
    case switch_type::ignore:
      return true;
    case switch_type::flag:
    case switch_type::flag_off:
      if (doit) *(int *)cs->value_ptr = cs->type == switch_type::flag;
      return true;
    case switch_type::string:
    case switch_type::filename: {
      if (!doit) return true;
      bool ok = true;
      const char *arg = optarg_;
      if (arg == 0) {
        arg = *(const char *const *)cs->noarg_value;
      } else if (*arg == '\0') {
        report_empty_argument(cs);
        ok = false;
      }
      std::string copy(arg);
      const char *value =
          cs->type == switch_type::filename ? expand_command_line_file(copy.data()) : xstrdup(arg);
      struct stringlist **slp = (struct stringlist **)cs->value_ptr;
      if (cs->last_wins && *slp != 0) {
        for (unsigned int i = 0; i < (*slp)->idx; ++i) free(const_cast<char *>((*slp)->list[i]));
        (*slp)->idx = 0;
      }
      // A switch passed on in MAKEFLAGS reaches a re-executed run both from
      // there and from its command line; one copy keeps it the same run.
      if (cs->env && cs->toenv && stringlist_has(*slp, value)) {
        if (cs->type != switch_type::filename) free(const_cast<char *>(value));
        return ok;
      }
      stringlist_append(slp, value);
      return ok;
    }
    case switch_type::positive_int:
      if (optarg_ == 0 && cs->noarg_value && optind < argc && all_digits(argv[optind]))
        optarg_ = argv[optind++];
      if (!doit) return true;
      if (optarg_ == 0) {
        *(unsigned int *)cs->value_ptr = *(const unsigned int *)cs->noarg_value;
      } else if (!parse_positive_int(optarg_, (unsigned int *)cs->value_ptr)) {
        error(NILF, _("the `-%c' option requires a positive integral argument"), cs->c);
        return false;
      }
      return true;
    case switch_type::floating:
      if (optarg_ == 0 && cs->noarg_value && optind < argc &&
          (ISDIGIT(argv[optind][0]) || argv[optind][0] == '.'))
        optarg_ = argv[optind++];
      if (doit)
        *(double *)cs->value_ptr =
            optarg_ != 0 ? strtod(optarg_, 0) : *(const double *)cs->noarg_value;
      return true;
  }
  return true;
}

// The parser has just taken ARG, a -f name, from WORD (the name follows
// "-f", "--file=" and the like, or is the whole word).
static void note_makefile_arg(const char *arg, const char *word) {
  size_t offset = arg - word;
  if (arg < word || offset > strlen(word)) return;
  makefile_args.push_back({optind - 1, (unsigned int)offset});
}

void decode_switches(int argc, const char **argv, int env) {
  init_switches();
  // The parser's own complaints are only wanted for the command line.
  opterr = !env;
  optind = 0;

  bool bad = false;
  char *const *args = const_cast<char *const *>(argv);
  for (;;) {
    int c = getopt_long(argc, args, short_options.c_str(), long_options.data(), 0);
    if (c == -1) break;
    if (c == 1)
      handle_non_switch_argument(optarg, env);
    else if (c == '?')
      bad = true;
    else if (const command_switch *cs = find_switch(c)) {
      if (c == 'f' && !env) note_makefile_arg(optarg, argv[optind - 1]);
      bad |= !apply_switch(cs, optarg, env, argc, argv);
    }
  }
  // Words after "--" are assignments or goals, whatever they look like.
  while (optind < argc) handle_non_switch_argument(argv[optind++], env);
  define_makecmdgoals();

  if (!env && (bad || print_usage_flag)) {
    print_usage(bad);
    die(bad ? 2 : 0);
  }
}

// Splits a MAKEFLAGS text into words at blanks; a backslash makes the next
// character ordinary.
static std::vector<std::string> split_env_words(const char *p) {
  std::vector<std::string> words;
  while (*p != '\0') {
    std::string word;
    while (*p != '\0' && !ISBLANK(*p)) {
      if (*p == '\\' && p[1] != '\0') ++p;
      word += *p++;
    }
    words.push_back(std::move(word));
    while (ISBLANK(*p)) ++p;
  }
  return words;
}

void decode_env_switches(const char *envar, unsigned int len) {
  std::string ref = "$(" + std::string(envar, len) + ")";
  const char *value = variable_expand(ref.c_str());
  while (ISBLANK(*value)) ++value;
  if (*value == '\0') return;

  // The words are copied out: decoding defines variables, which reuses the
  // expansion buffer the value lives in.
  std::vector<std::string> words = split_env_words(value);
  // A first word of bare letters, as in "ks", holds single-letter switches.
  std::string &first = words.front();
  if (first[0] != '-' && first.find('=') == std::string::npos) first.insert(0, "-");

  std::vector<const char *> argv;
  argv.push_back("");
  for (const std::string &w : words) argv.push_back(w.c_str());
  argv.push_back(0);
  decode_switches((int)words.size() + 1, argv.data(), 1);
}

char *quote_for_env(char *out, const char *in) {
  for (; *in != '\0'; ++in) {
    if (*in == '$')
      *out++ = '$';
    else if (ISBLANK(*in) || *in == '\\')
      *out++ = '\\';
    *out++ = *in;
  }
  return out;
}

void append_quoted_for_env(std::string &out, const char *in) {
  size_t start = out.size();
  out.resize(start + 2 * strlen(in));
  char *end = quote_for_env(&out[start], in);
  out.resize(end - out.data());
}

// A switch to be written into MAKEFLAGS, with its argument: null for none,
// empty for an omitted optional value.
struct flag {
  const command_switch *cs;  // the switch's row
  const char *arg;           // its argument
};

// Collects the switches worth passing on, in the order they are written:
// reverse table order, a list's values in the order given.
static std::vector<flag> collect_flags(int all, int makefile) {
  std::vector<flag> flags;
  const size_t rows = sizeof switches / sizeof switches[0] - 1;
  for (size_t r = rows; r-- > 0;) {
    const command_switch *cs = &switches[r];
    if (!cs->toenv || (makefile && cs->no_makefile)) continue;
    switch (cs->type) {
      case switch_type::ignore:
        break;
      case switch_type::flag:
      case switch_type::flag_off: {
        int v = *(const int *)cs->value_ptr;
        bool on = cs->type == switch_type::flag ? v != 0 : v == 0;
        if (on && (cs->default_value == 0 || v != *(const int *)cs->default_value))
          flags.push_back({cs, 0});
        break;
      }
      case switch_type::positive_int: {
        if (!all) break;
        unsigned int v = *(const unsigned int *)cs->value_ptr;
        if (cs->default_value != 0 && v == *(const unsigned int *)cs->default_value) break;
        if (cs->noarg_value != 0 && v == *(const unsigned int *)cs->noarg_value) {
          flags.push_back({cs, ""});
        } else if (cs->c == 'j') {
          // Sub-invocations never get a count of their own: they either share
          // the jobserver or run one job at a time.
          flags.push_back({cs, "1"});
        } else {
          flags.push_back({cs, strcache_add(std::to_string(v).c_str())});
        }
        break;
      }
      case switch_type::floating: {
        if (!all) break;
        double v = *(const double *)cs->value_ptr;
        if (cs->default_value != 0 && v == *(const double *)cs->default_value) break;
        if (cs->noarg_value != 0 && v == *(const double *)cs->noarg_value) {
          flags.push_back({cs, ""});
        } else {
          char buf[64];
          snprintf(buf, sizeof buf, "%g", v);
          flags.push_back({cs, strcache_add(buf)});
        }
        break;
      }
      case switch_type::string:
      case switch_type::filename: {
        if (!all) break;
        const struct stringlist *sl = *(struct stringlist *const *)cs->value_ptr;
        if (sl != 0)
          for (unsigned int i = 0; i < sl->idx; ++i) flags.push_back({cs, sl->list[i]});
        break;
      }
    }
  }
  return flags;
}

const char *define_makeflags(int all, int makefile) {
  std::vector<flag> flags = collect_flags(all, makefile);

  // Single letters run together after one dash; a switch with a value or a
  // long name ends its word, and " -" opens the next.
  std::string text = "-";
  bool open_dash = false;  // the text ends in the " -" that opens a further word
  for (const flag &fl : flags) {
    if (short_option(fl.cs->c)) {
      text += (char)fl.cs->c;
    } else {
      text += " --";
      text += fl.cs->long_name;
    }
    open_dash = false;
    if (fl.arg != 0 || !short_option(fl.cs->c)) {
      if (fl.arg != 0 && fl.arg[0] != '\0') {
        // An optional text value must be attached to its letter, or it reads as a goal.
        if (!short_option(fl.cs->c))
          text += '=';
        else if (fl.cs->type != switch_type::string || fl.cs->noarg_value == 0)
          text += ' ';
        append_quoted_for_env(text, fl.arg);
        // Old sub-invocations read the first form, today's clients only the second.
        if (fl.cs->value_ptr == &jobserver_fds) {
          text += " --jobserver-auth=";
          append_quoted_for_env(text, fl.arg);
        }
      }
      text += " -";
      open_dash = true;
    }
  }

  // The trailing " -" is tracked rather than read back from the text, since a
  // value may itself end in "-".
  bool no_switches = flags.empty();
  if (no_switches)
    text.clear();
  else if (open_dash)
    text.resize(text.size() - 2);
  define_variable_in_set(STRING_SIZE_TUPLE("MFLAGS"), text.c_str(), o_env, 1, NULL, NILF);

  if (eval_strings != 0) {
    if (no_switches)
      text.clear();
    else
      text += ' ';
    text += "$(-*-eval-flags-*-)";
    no_switches = false;
  }
  if (all && command_variables != 0) {
    if (no_switches)
      text.clear();
    else
      text += " -- ";
    text += posix_pedantic ? "$(-*-command-variables-*-)" : "$(MAKEOVERRIDES)";
  } else if (no_switches) {
    text.clear();
  }

  // Bare letters go without their dash; a text that starts with a long switch
  // keeps the space before it.
  if (text.size() >= 2 && text[0] == '-' && text[1] != '-') text.erase(0, 1);

  struct variable *v =
      define_variable_in_set(STRING_SIZE_TUPLE("MAKEFLAGS"), text.c_str(), o_file, 1, NULL, NILF);
  if (!all) v->export_ = v_export;
  return v->value;
}

void decode_debug_flags(void) {
  if (debug_flag) db_level = db_all;
  if (db_flags == 0) return;
  for (unsigned int i = 0; i < db_flags->idx; ++i) {
    for (const char *p = db_flags->list[i]; *p != '\0';) {
      // Only the first letter of each word counts.
      switch (tolower((unsigned char)*p)) {
        case ',':
        case ' ':
          ++p;
          continue;
        case 'a':
          db_level |= db_all;
          break;
        case 'b':
          db_level |= db_basic;
          break;
        case 'v':
          db_level |= db_basic | db_verbose;
          break;
        case 'i':
          db_level |= db_basic | db_implicit;
          break;
        case 'j':
          db_level |= db_jobs;
          break;
        case 'm':
          db_level |= db_basic | db_makefiles;
          break;
        default:
          fatal(NILF, _("unknown debug level specification `%s'"), p);
      }
      while (*p != '\0' && *p != ',' && *p != ' ') ++p;
    }
  }
}

static const char *const usage[] = {
    N_("Options:\n"),
    N_("  -b, -m                      Ignored for compatibility.\n"),
    N_("  -B, --always-make           Unconditionally make all targets.\n"),
    N_("  -C DIRECTORY, --directory=DIRECTORY\n"
       "                              Change to DIRECTORY before doing anything.\n"),
    N_("  -d                          Print lots of debugging information.\n"),
    N_("  --debug[=FLAGS]             Print various types of debugging information.\n"),
    N_("  -e, --environment-overrides\n"
       "                              Environment variables override makefiles.\n"),
    N_("  --eval=STRING               Evaluate STRING as a makefile statement.\n"),
    N_("  --explain                   Tell on standard error why targets are remade\n"
       "                              or cannot be made.\n"),
    N_("  -f FILE, --file=FILE, --makefile=FILE\n"
       "                              Read FILE as a makefile.\n"),
    N_("  -h, --help                  Print this message and exit.\n"),
    N_("  -i, --ignore-errors         Ignore errors from recipes.\n"),
    N_("  -I DIRECTORY, --include-dir=DIRECTORY\n"
       "                              Search DIRECTORY for included makefiles.\n"),
    N_("  -j [N], --jobs[=N]          Allow N jobs at once; infinite jobs with no arg.\n"),
    N_("  -k, --keep-going            Keep going when some targets can't be made.\n"),
    N_("  -l [N], --load-average[=N], --max-load[=N]\n"
       "                              Don't start multiple jobs unless load is below N.\n"),
    N_("  -L, --check-symlink-times   Use the latest mtime between symlinks and target.\n"),
    N_("  -n, --just-print, --dry-run, --recon\n"
       "                              Don't actually run any recipe; just print them.\n"),
    N_("  -o FILE, --old-file=FILE, --assume-old=FILE\n"
       "                              Consider FILE to be very old and don't remake it.\n"),
    N_("  -O[TYPE], --output-sync[=TYPE]\n"
       "                              Synchronize output of parallel jobs by TYPE.\n"),
    N_("  -p, --print-data-base       Print make's internal database.\n"),
    N_("  --progress[=FORMAT]         Announce each recipe with the build's progress.\n"),
    N_("  -q, --question              Run no recipe; exit status says if up to date.\n"),
    N_("  -r, --no-builtin-rules      Disable the built-in implicit rules.\n"),
    N_("  -R, --no-builtin-variables  Disable the built-in variable settings.\n"),
    N_("  -s, --silent, --quiet       Don't echo recipes.\n"),
    N_("  --shuffle[={SEED|random|reverse|none}]\n"
       "                              Consider prerequisites and goals in a shuffled order.\n"),
    N_("  -S, --no-keep-going, --stop\n"
       "                              Turns off -k.\n"),
    N_("  -t, --touch                 Touch targets instead of remaking them.\n"),
    N_("  --trace-file=FILE           Write a timeline of the recipes to FILE.\n"),
    N_("  --track-recipes             Also remake targets whose recipe changed.\n"),
    N_("  -v, --version               Print the version number of make and exit.\n"),
    N_("  -w, --print-directory       Print the current directory.\n"),
    N_("  --no-print-directory        Turn off -w, even if it was turned on implicitly.\n"),
    N_("  -W FILE, --what-if=FILE, --new-file=FILE, --assume-new=FILE\n"
       "                              Consider FILE to be infinitely new.\n"),
    N_("  --warn-undefined-variables  Warn when an undefined variable is referenced.\n")};

void print_usage(int bad) {
  if (print_version_flag) print_version();
  FILE *out = bad ? stderr : stdout;
  fprintf(out, _("Usage: %s [options] [target] ...\n"), program);
  for (const char *line : usage) fputs(_(line), out);
  fprintf(out, _("\nThis program built for %s\n"), make_host);
  fprintf(out, _("Report bugs to <%s>\n"), make_bug_address);
}

void print_version(void) {
  static bool printed = false;
  if (printed) return;
  printed = true;
  const char *prefix = print_data_base_flag ? "# " : "";
  printf("%sQAV Make %s\n", prefix, version_string);
  printf(_("%sBuilt for %s\n"), prefix, make_host);
  printf("%s%s\n", prefix, _(make_ownership_notice));
  for (const char *line : make_licence_lines) printf("%s%s\n", prefix, _(line));
  fflush(stdout);
}
