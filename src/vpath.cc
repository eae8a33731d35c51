// VPATH and vpath search paths. Search paths are not built yet: every file
// is looked for only under its own name.
#include "file.h"

void build_vpath_lists(void) {}

void construct_vpath_list(char *, char *) {}

const char *vpath_search(const char *, file_timestamp *, unsigned int *, unsigned int *) {
  return 0;
}

int gpath_search(const char *, unsigned int) { return 0; }

void print_vpath_data_base(void) {}
