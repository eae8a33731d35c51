// The makefile reader: logical lines, statements, conditionals, rules and inclusion.
#pragma once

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

extern const struct floc *reading_file;

struct dep *read_all_makefiles(const char **makefiles);
int eval_makefile(const char *filename, int flags);
void eval_buffer(char *buffer);
void construct_include_path(const char **arg_dirs);
char *find_char_unquote(char *string, int stop1, int stop2, int blank, int ignorevars);
char *find_percent(char *pattern);
const char *find_percent_cached(const char **string);
void collapse_continuations(char *line);
