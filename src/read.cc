// The makefile reader: logical lines, statements, conditionals, rules and inclusion.
#include "read.h"

const struct floc *reading_file;

struct dep *read_all_makefiles(const char **) { return nullptr; }

int eval_makefile(const char *, int) { return 0; }

void eval_buffer(char *) {}

void construct_include_path(const char **) {}

char *find_char_unquote(char *, int, int, int, int) { return nullptr; }

char *find_percent(char *) { return nullptr; }

const char *find_percent_cached(const char **) { return nullptr; }

void collapse_continuations(char *) {}
