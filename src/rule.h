// Pattern rules, suffix rules, the built-in rule base and implicit search.
#pragma once

#include "file.h"

struct rule {
  struct rule *next;      // next rule in priority order
  struct rule *prev;      // previous rule in priority order
  const char **targets;   // target patterns, each with one %
  unsigned int *lens;     // lengths of the target patterns
  const char **suffixes;  // for each target, the text after its %
  struct dep *deps;       // prerequisite patterns
  struct commands *cmds;  // the recipe, or null
  unsigned short num;     // number of targets
  char terminal;          // double-colon pattern rule
  char in_use;            // being used by implicit search
};

// One built-in pattern rule.
struct pspec {
  const char *target;    // target pattern
  const char *dep;       // prerequisite patterns, blank-separated
  const char *commands;  // recipe lines separated by newlines
};

extern struct rule *pattern_rules;
extern struct rule *last_pattern_rule;
extern unsigned int num_pattern_rules;
extern unsigned int max_pattern_targets;
extern unsigned int max_pattern_deps;
extern unsigned int max_pattern_dep_length;
extern unsigned int maxsuffix;
// Counts every addition to and removal from the list, so that what is built from
// the list can tell when it is stale.
extern unsigned long pattern_rules_serial;

void create_pattern_rule(const char **targets, const char **target_percents, unsigned int num,
                         int terminal, struct dep *deps, struct commands *commands, int override);
void install_pattern_rule(struct pspec *p, int terminal);
int new_pattern_rule(struct rule *rule, int override);
void freerule(struct rule *rule, struct rule *lastrule);
// TARGET null stands for the archive-member pattern (%.o); SOURCE null for no prerequisite.
void convert_suffix_rule(const char *target, const char *source, struct commands *cmds);
void convert_to_pattern(void);
void count_implicit_rule_limits(void);
void print_rule_data_base(void);

void set_default_suffixes(void);
void install_default_suffix_rules(void);
void install_default_implicit_rules(void);
void define_default_variables(void);

int try_implicit_rule(struct file *file, unsigned int depth);
int pattern_search(struct file *file, int archive, unsigned int depth, unsigned int recursions);
// The next word of a second-expansion prerequisite text, references kept whole.
const char *get_next_word(const char *buffer, unsigned int *length);
