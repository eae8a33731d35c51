// The directory cache (being written).
#include "file.h"

void hash_init_directories(void) {}
const char *dir_name(const char *dir) { return dir; }
int dir_file_exists_p(const char *, const char *) { return 0; }
int file_exists_p(const char *) { return 0; }
int file_impossible_p(const char *) { return 0; }
void file_impossible(const char *) {}
void dir_setup_glob(void *) {}
void print_dir_data_base(void) {}
