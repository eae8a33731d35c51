// The process-wide tables every module test needs, made once per process
// whichever test runs first (making one twice would drop its contents).
#pragma once

#include "file.h"
#include "variable.h"

inline void init_global_tables_once() {
  static bool done = false;
  if (done) return;
  done = true;
  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();
}
