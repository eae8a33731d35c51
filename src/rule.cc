// Pattern rules and suffix rules.
//
// The rule list is not built yet: pattern rules read from makefiles are
// accepted and dropped, so only explicit rules take part in a build.
#include "rule.h"

struct rule *pattern_rules;
struct rule *last_pattern_rule;
unsigned int num_pattern_rules;
unsigned int max_pattern_targets;
unsigned int max_pattern_deps;
unsigned int max_pattern_dep_length;
unsigned int maxsuffix;
struct file *suffix_file;

void create_pattern_rule(const char **, const char **, unsigned int, int, struct dep *,
                         struct commands *, int) {}

void install_pattern_rule(struct pspec *, int) {}

int new_pattern_rule(struct rule *, int) { return 0; }

void convert_to_pattern(void) {}

void count_implicit_rule_limits(void) {}

void print_rule_data_base(void) {}
