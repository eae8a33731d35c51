// Parsing of blank-separated file name lists (being written).
#include "file.h"

void *parse_file_seq(char **, unsigned int, int, const char *, int) { return 0; }
char *tilde_expand(const char *) { return 0; }
