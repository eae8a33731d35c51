// Variables, scopes, assignment, expansion and the built-in functions.
#pragma once

#include "hash.h"
#include "misc.h"

struct file;

enum variable_origin {
  o_default,       // built-in defaults and variables the program defines itself
  o_env,           // imported from the environment
  o_file,          // defined in a makefile
  o_env_override,  // imported from the environment under -e
  o_command,       // assigned on the command line or through MAKEFLAGS
  o_override,      // defined with override
  o_automatic,     // automatic variables, call and foreach arguments
  o_invalid        // never given to a variable
};

enum variable_flavor {
  f_bogus,       // not an assignment
  f_simple,      // :=
  f_recursive,   // =
  f_append,      // +=
  f_conditional  // ?=
};

enum variable_export {
  v_export,    // always passed to children
  v_noexport,  // never passed to children
  v_ifset,     // passed unless its origin is o_default
  v_default    // decided by the general export rule
};

struct variable {
  char *name;                    // private copy of the name
  size_t length;                 // bytes in name
  char *value;                   // private copy of the value
  struct floc fileinfo;          // where it was last defined
  unsigned int recursive : 1;    // expanded at each reference
  unsigned int append : 1;       // target-specific +=, joined at expansion
  unsigned int conditional : 1;  // created by ?=
  unsigned int per_target : 1;   // target- or pattern-specific
  unsigned int special : 1;      // lookup or definition has a side effect
  unsigned int exportable : 1;   // name usable in the environment
  unsigned int expanding : 1;    // being expanded now
  unsigned int private_var : 1;  // invisible through parent links
  unsigned int exp_count : 15;   // nested expansions still allowed
  enum variable_flavor flavor;   // assignment operator
  enum variable_origin origin;   // where the value came from
  enum variable_export export_;  // export mode ("export" is a keyword)
};

struct variable_set {
  struct hash_table table;          // items are struct variable pointers
  struct variable_set_list *below;  // if temporary: the first link under its run of them
  char temporary;                   // pushed for the length of one function's expansion
};

struct variable_set_list {
  struct variable_set_list *next;  // enclosing scope, null at the end
  struct variable_set *set;        // this link's set
  int next_is_parent;              // next leads to another file's scope
};

struct pattern_var {
  struct pattern_var *next;  // next in the list (ordered by len)
  const char *suffix;        // text after the % in target
  const char *target;        // the target pattern
  size_t len;                // length of target
  struct variable variable;  // the definition as read
};

extern struct variable_set_list *current_variable_set_list;
extern struct variable *default_goal_var;
extern struct variable shell_var;
extern int export_all_variables;
extern char cmd_prefix;
extern char *variable_buffer;
extern const struct floc **expanding_var;

// Store and scopes.
void init_hash_global_variable_set(void);
struct variable *define_variable_in_set(const char *name, size_t length, const char *value,
                                        enum variable_origin origin, int recursive,
                                        struct variable_set *set, const struct floc *flocp);
void undefine_variable_in_set(const char *name, size_t length, enum variable_origin origin,
                              struct variable_set *set);
struct variable *lookup_variable(const char *name, size_t length);
struct variable *lookup_variable_in_set(const char *name, size_t length,
                                        const struct variable_set *set);
void initialize_file_variables(struct file *file, int reading);
struct variable_set_list *create_new_variable_set(void);
struct variable_set_list *push_new_variable_scope(void);
void pop_variable_scope(void);
void merge_variable_set_lists(struct variable_set_list **setlist0,
                              struct variable_set_list *setlist1);
struct pattern_var *create_pattern_var(const char *target, const char *suffix);
struct pattern_var *lookup_pattern_var(struct pattern_var *start, const char *target);
void free_variable_set(struct variable_set_list *list);
void print_variable_data_base(void);
void print_variable_set(struct variable_set *set, const char *prefix);
void print_file_variables(const struct file *file);

#define define_variable(n, l, v, o, r) \
  define_variable_in_set((n), (l), (v), (o), (r), current_variable_set_list->set, NILF)
#define define_variable_cname(n, v, o, r) \
  define_variable_in_set((n), (sizeof(n) - 1), (v), (o), (r), current_variable_set_list->set, NILF)
#define define_variable_loc(n, l, v, o, r, f) \
  define_variable_in_set((n), (l), (v), (o), (r), current_variable_set_list->set, (f))
#define define_variable_global(n, l, v, o, r, f) \
  define_variable_in_set((n), (l), (v), (o), (r), NULL, (f))
#define define_variable_for_file(n, l, v, o, r, f) \
  define_variable_in_set((n), (l), (v), (o), (r), (f)->variables->set, NILF)
#define undefine_variable_global(n, l, o) undefine_variable_in_set((n), (l), (o), NULL)

// Assignment.
char *parse_variable_definition(const char *p, enum variable_flavor *flavor);
struct variable *assign_variable_definition(struct variable *v, char *line);
struct variable *try_variable_definition(const struct floc *flocp, char *line,
                                         enum variable_origin origin, int target_var);
struct variable *do_variable_definition(const struct floc *flocp, const char *varname,
                                        const char *value, enum variable_origin origin,
                                        enum variable_flavor flavor, int target_var);

// Automatic variables and the child environment.
void define_automatic_variables(void);
char **target_environment(struct file *file);

// Expansion.
char *variable_buffer_output(char *ptr, const char *string, size_t length);
char *initialize_variable_output(void);
void install_variable_buffer(char **bufp, size_t *lenp);
void restore_variable_buffer(char *buf, size_t len);
char *variable_expand_string(char *line, const char *string, long length);
char *variable_expand(const char *line);
char *variable_expand_for_file(const char *line, struct file *file);
char *allocated_variable_expand_for_file(const char *line, struct file *file);
#define allocated_variable_expand(line) allocated_variable_expand_for_file(line, (struct file *)0)
char *expand_argument(const char *str, const char *end);
char *recursively_expand_for_file(struct variable *v, struct file *file);
#define recursively_expand(v) recursively_expand_for_file(v, NULL)

// Functions.
void hash_init_function_table(void);
int handle_function(char **op, const char **stringp);
char *subst_expand(char *o, const char *text, const char *subst, const char *replace, size_t slen,
                   size_t rlen, int by_word);
char *patsubst_expand_pat(char *o, const char *text, const char *pattern, const char *replace,
                          const char *pattern_percent, const char *replace_percent);
char *patsubst_expand(char *o, const char *text, char *pattern, char *replace);
int pattern_matches(const char *pattern, const char *percent, const char *str);
char *abspath(const char *name, char *apath);
