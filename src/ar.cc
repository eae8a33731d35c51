// Archive members as targets. Archive syntax is not recognised yet: a name
// such as lib.a(x.o) is an ordinary file name.
#include "file.h"

int ar_name(const char *) { return 0; }

void ar_parse_name(const char *name, char **arname_p, char **memname_p) {
  *arname_p = xstrdup(name);
  *memname_p = 0;
}

file_timestamp ar_member_date(const char *) { return mtime_nonexistent; }

int ar_touch(const char *) { return 1; }

struct nameseq *ar_glob(const char *, const char *, unsigned int) { return 0; }
