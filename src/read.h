// The makefile reader: logical lines, statements, conditionals, rules and inclusion.
#pragma once

#include <cstddef>
#include <cstdio>

#include "file.h"
#include "variable.h"

enum make_word_type {
  w_bogus,      // not yet classified
  w_eol,        // end of the line
  w_static,     // a word without variable references
  w_variable,   // a word with a variable reference
  w_colon,      // :
  w_dcolon,     // ::
  w_semicolon,  // ;
  w_varassign   // =, :=, += or ?=
};

// Reading flags, kept in the changed field of the read_makefiles chain.
#define read_no_default_goal 0x0001
#define read_search_path 0x0002
#define read_dont_care 0x0004
#define read_no_tilde 0x0008

// The modifiers written in front of an assignment.
struct vmodifiers {
  unsigned int assign_v : 1;    // the line is an assignment, define or undefine
  unsigned int define_v : 1;    // define
  unsigned int undefine_v : 1;  // undefine
  unsigned int export_v : 1;    // export
  unsigned int override_v : 1;  // override
  unsigned int private_v : 1;   // private
};

extern const struct floc *reading_file;

struct dep *read_all_makefiles(const char **makefiles);
int eval_makefile(const char *filename, int flags);
void eval_buffer(char *buffer);
void construct_include_path(const char **arg_dirs);
char *find_char_unquote(char *string, int stop1, int stop2, int blank, int ignorevars);
char *find_percent(char *pattern);
const char *find_percent_cached(const char **string);
void collapse_continuations(char *line);
enum make_word_type get_next_mword(char *buffer, const char *delim, char **startp,
                                   unsigned int *length);

// Rule recording (read_rules.cc), called by the statement evaluator.
void record_files(struct nameseq *filenames, const char *pattern, const char *pattern_percent,
                  char *depstr, unsigned long cmds_started, const char *commands,
                  size_t commands_idx, int two_colon, const struct floc *flocp);
void record_target_var(struct nameseq *filenames, char *defn, enum variable_origin origin,
                       const struct vmodifiers *vmod, const struct floc *flocp);
