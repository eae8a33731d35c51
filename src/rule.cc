// The list of pattern rules: adding rules from makefiles, from suffix rules
// and from the built-in base, the limits implicit search sizes its work by,
// and the rules section of the data base dump.
#include "rule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "job.h"
#include "read.h"

struct rule *pattern_rules;
struct rule *last_pattern_rule;
unsigned int num_pattern_rules;
unsigned int max_pattern_targets;
unsigned int max_pattern_deps;
unsigned int max_pattern_dep_length;
unsigned int maxsuffix;
unsigned long pattern_rules_serial;
struct file *suffix_file;

static void append_rule(struct rule *rule) {
  ++pattern_rules_serial;
  rule->prev = last_pattern_rule;
  if (pattern_rules == nullptr)
    pattern_rules = rule;
  else
    last_pattern_rule->next = rule;
  last_pattern_rule = rule;
}

// Finding a rule's duplicate. A later rule duplicates an earlier one whose every target
// is one of its own targets, with the same prerequisites in the same order; so only rules
// whose targets are all one name can ever be duplicated. Those are found through a table
// keyed by that name and the prerequisite names, each kept with its place in the list.
struct rule_place {
  struct rule *rule;    // the rule
  unsigned long place;  // its position: earlier rules have smaller ones
};
struct rule_index {
  std::unordered_map<std::string, rule_place> by_key;  // rules by target and prerequisites
  unsigned long next_place;                            // the place of the next rule appended
  struct rule *first;    // the list the table was made for: its first rule,
  struct rule *last;     // its last rule,
  unsigned long serial;  // and its count of changes
};
static rule_index &duplicates = *new rule_index{};

// Into KEY, the key of TARGET with RULE's prerequisites: the names, each ended by a byte
// that no name holds.
static void duplicate_key(const struct rule *rule, const char *target, std::string &key) {
  key.assign(target);
  key.push_back('\0');
  for (const struct dep *d = rule->deps; d != nullptr; d = d->next) {
    key.append(dep_name(d));
    key.push_back('\0');
  }
}

static bool has_one_target(const struct rule *rule) {
  for (unsigned int i = 1; i < rule->num; ++i)
    if (rule->lens[i] != rule->lens[0] || strcmp(rule->targets[i], rule->targets[0]) != 0)
      return false;
  return rule->num > 0;
}

static void index_rule(struct rule *rule, unsigned long place) {
  if (!has_one_target(rule)) return;
  std::string key;
  duplicate_key(rule, rule->targets[0], key);
  duplicates.by_key.emplace(std::move(key), rule_place{rule, place});
}

static void unindex_rule(const struct rule *rule) {
  if (!has_one_target(rule)) return;
  std::string key;
  duplicate_key(rule, rule->targets[0], key);
  auto it = duplicates.by_key.find(key);
  if (it != duplicates.by_key.end() && it->second.rule == rule) duplicates.by_key.erase(it);
}

static void note_list(void) {
  duplicates.first = pattern_rules;
  duplicates.last = last_pattern_rule;
  duplicates.serial = pattern_rules_serial;
}

// Makes the table again when the list was changed behind its back (a test swapping it).
static void sync_index(void) {
  if (duplicates.first == pattern_rules && duplicates.last == last_pattern_rule &&
      duplicates.serial == pattern_rules_serial)
    return;
  duplicates.by_key.clear();
  duplicates.next_place = 0;
  struct rule *prev = nullptr;
  for (struct rule *r = pattern_rules; r != nullptr; prev = r, r = r->next) {
    r->prev = prev;
    index_rule(r, duplicates.next_place++);
  }
  note_list();
}

// The earliest rule that RULE duplicates, or null.
static struct rule *find_duplicate(const struct rule *rule) {
  const rule_place *found = nullptr;
  std::string key;
  for (unsigned int i = 0; i < rule->num; ++i) {
    duplicate_key(rule, rule->targets[i], key);
    auto it = duplicates.by_key.find(key);
    if (it != duplicates.by_key.end() && (found == nullptr || it->second.place < found->place))
      found = &it->second;
  }
  return found != nullptr ? found->rule : nullptr;
}

int new_pattern_rule(struct rule *rule, int override) {
  rule->in_use = 0;
  rule->terminal = 0;
  rule->next = nullptr;

  sync_index();
  if (struct rule *old = find_duplicate(rule)) {
    if (!override) {
      // The earlier rule keeps its place.
      freerule(rule, nullptr);
      note_list();
      return 0;
    }
    freerule(old, old->prev);
  }
  append_rule(rule);
  index_rule(rule, duplicates.next_place++);
  note_list();
  return 1;
}

void freerule(struct rule *rule, struct rule *lastrule) {
  ++pattern_rules_serial;
  unindex_rule(rule);
  struct rule *next = rule->next;
  for (struct dep *d = rule->deps; d != nullptr; d = d->next)
    if (d->need_2nd_expansion) free((char *)d->name);
  free_dep_chain(rule->deps);
  free(rule->targets);
  free(rule->suffixes);
  free(rule->lens);

  if (pattern_rules == rule) {
    if (lastrule != nullptr) abort();
    pattern_rules = next;
  } else if (lastrule != nullptr) {
    lastrule->next = next;
  }
  if (next != nullptr) next->prev = lastrule;
  if (last_pattern_rule == rule) last_pattern_rule = lastrule;
  free(rule);
}

void create_pattern_rule(const char **targets, const char **target_percents, unsigned int n,
                         int terminal, struct dep *deps, struct commands *commands, int override) {
  struct rule *r = (struct rule *)xcalloc(sizeof(struct rule));
  r->num = n;
  r->cmds = commands;
  r->deps = deps;
  r->targets = targets;
  // The array of % positions becomes the array of suffixes.
  r->suffixes = target_percents;
  r->lens = (unsigned int *)xmalloc(n * sizeof(unsigned int));
  for (unsigned int i = 0; i < n; ++i) {
    r->lens[i] = strlen(targets[i]);
    if (r->suffixes[i] == nullptr) abort();
    ++r->suffixes[i];
  }
  if (new_pattern_rule(r, override)) r->terminal = terminal;
}

void install_pattern_rule(struct pspec *p, int terminal) {
  struct rule *r = (struct rule *)xcalloc(sizeof(struct rule));
  r->num = 1;
  r->targets = (const char **)xmalloc(sizeof(const char *));
  r->suffixes = (const char **)xmalloc(sizeof(const char *));
  r->lens = (unsigned int *)xmalloc(sizeof(unsigned int));
  r->targets[0] = strcache_add(p->target);
  r->suffixes[0] = find_percent_cached(&r->targets[0]);
  if (r->suffixes[0] == nullptr) abort();
  ++r->suffixes[0];
  r->lens[0] = strlen(r->targets[0]);

  std::string deps(p->dep);
  char *ptr = deps.data();
  r->deps = PARSE_FILE_SEQ(&ptr, dep, '\0', nullptr, 0);

  if (new_pattern_rule(r, 0)) {
    r->terminal = terminal;
    r->cmds = (struct commands *)xcalloc(sizeof(struct commands));
    r->cmds->commands = xstrdup(p->commands);
  }
}

void convert_suffix_rule(const char *target, const char *source, struct commands *cmds) {
  const char **names = (const char **)xmalloc(sizeof(const char *));
  const char **percents = (const char **)xmalloc(sizeof(const char *));
  if (target == nullptr) {
    // A .X.a suffix rule also makes archive members: (%.o): %.X.
    names[0] = strcache_add("(%.o)");
    percents[0] = names[0] + 1;
  } else {
    names[0] = strcache_add((std::string("%") + target).c_str());
    percents[0] = names[0];
  }

  struct dep *deps = nullptr;
  if (source != nullptr) {
    deps = (struct dep *)xcalloc(sizeof(struct dep));
    deps->name = strcache_add((std::string("%") + source).c_str());
  }
  create_pattern_rule(names, percents, 1, 0, deps, cmds, 0);
}

static struct file *suffix_record(const struct dep *d) {
  return d->file != nullptr ? d->file : lookup_file(dep_name(d));
}

// The suffix rules S T for every other known suffix T.
static void convert_two_suffix_rules(const char *s, std::string &rulename) {
  size_t slen = strlen(s);
  for (struct dep *d2 = suffix_file->deps; d2 != nullptr; d2 = d2->next) {
    const char *t = dep_name(d2);
    size_t tlen = strlen(t);
    if (slen == tlen && strcmp(s, t) == 0) continue;

    rulename.assign(s, slen).append(t, tlen);
    struct file *f = lookup_file(rulename.c_str());
    if (f == nullptr || f->cmds == nullptr) continue;

    if (strcmp(t, ".a") == 0) convert_suffix_rule(nullptr, s, f->cmds);
    convert_suffix_rule(t, s, f->cmds);
  }
}

void convert_to_pattern(void) {
  maxsuffix = 0;
  for (struct dep *d = suffix_file->deps; d != nullptr; d = d->next) {
    unsigned int l = strlen(dep_name(d));
    if (l > maxsuffix) maxsuffix = l;
  }
  std::string rulename;
  rulename.reserve(2 * maxsuffix + 1);

  for (struct dep *d = suffix_file->deps; d != nullptr; d = d->next) {
    const char *s = dep_name(d);
    // A rule with no prerequisites and no recipe: it only keeps match-anything
    // rules from names that end in a known suffix.
    convert_suffix_rule(s, nullptr, nullptr);
    struct file *single = suffix_record(d);
    if (single != nullptr && single->cmds != nullptr) convert_suffix_rule("", s, single->cmds);
    convert_two_suffix_rules(s, rulename);
  }
}

// Whether the directory part of a prerequisite pattern is missing. Only a
// directory before the % is fixed; one after it depends on the stem.
static bool in_missing_directory(const char *dname, std::string &dir) {
  const char *slash = strrchr(dname, '/');
  if (slash == nullptr) return false;
  const char *percent = strchr(dname, '%');
  if (percent == nullptr || percent < slash) return false;
  if (slash == dname) ++slash;
  dir.assign(dname, slash - dname);
  return !dir_file_exists_p(dir.c_str(), "");
}

void count_implicit_rule_limits(void) {
  num_pattern_rules = max_pattern_targets = max_pattern_deps = 0;
  max_pattern_dep_length = 0;

  std::string dir;
  for (struct rule *rule = pattern_rules; rule != nullptr; rule = rule->next) {
    ++num_pattern_rules;
    if (rule->num > max_pattern_targets) max_pattern_targets = rule->num;
    unsigned int ndeps = 0;
    for (struct dep *dep = rule->deps; dep != nullptr; dep = dep->next) {
      const char *dname = dep_name(dep);
      unsigned int len = strlen(dname);
      ++ndeps;
      if (len > max_pattern_dep_length) max_pattern_dep_length = len;
      // In a rule's prerequisites, changed means "in a directory that does not exist".
      dep->changed = in_missing_directory(dname, dir);
    }
    if (ndeps > max_pattern_deps) max_pattern_deps = ndeps;
  }
}

static void print_rule(const struct rule *r) {
  for (unsigned int i = 0; i < r->num; ++i) {
    fputs(r->targets[i], stdout);
    putchar(i + 1 == r->num ? ':' : ' ');
  }
  if (r->terminal) putchar(':');
  print_prereqs(r->deps);
  if (r->cmds != nullptr) print_commands(r->cmds);
}

void print_rule_data_base(void) {
  puts(_("\n# Implicit Rules"));

  unsigned int rules = 0, terminal = 0;
  for (const struct rule *r = pattern_rules; r != nullptr; r = r->next) {
    ++rules;
    putchar('\n');
    print_rule(r);
    if (r->terminal) ++terminal;
  }

  if (rules == 0) {
    puts(_("\n# No implicit rules."));
  } else {
    printf(_("\n# %u implicit rules, %u"), rules, terminal);
    printf(" (%.1f%%)", (double)terminal / (double)rules * 100.0);
    puts(_(" terminal."));
  }

  if (num_pattern_rules != 0 && rules != num_pattern_rules)
    fatal(NILF, _("BUG: num_pattern_rules is wrong!  %u != %u"), num_pattern_rules, rules);
}
