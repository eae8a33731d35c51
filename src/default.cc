// The built-in suffixes, rules and variables.
//
// The built-in rule base is not installed yet: the program behaves as if -r
// and -R were given, except that .SUFFIXES exists so makefiles can extend it.
#include "rule.h"
#include "variable.h"

void set_default_suffixes(void) {
  suffix_file = enter_file(strcache_add(".SUFFIXES"));
  define_variable_cname("SUFFIXES", "", o_default, 0);
}

void install_default_suffix_rules(void) {}

void install_default_implicit_rules(void) {}

void define_default_variables(void) {}
