// Implicit rule search. No pattern rules are installed yet, so no file ever
// gains a recipe from one.
#include "rule.h"

int try_implicit_rule(struct file *, unsigned int) { return 0; }
