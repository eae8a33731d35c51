// What every fuzzing harness shares: the process-wide tables made once, and a run of the
// program's code that a fatal error ends by returning here instead of exiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../unit/tables.h"
#include "file.h"
#include "misc.h"
#include "read.h"
#include "variable.h"

// Runs F; a fatal error unwinds to here. The state a fatal error leaves behind (the line
// being read, the scope in force) is put back, so that the next input starts clean.
template <typename F>
void run_guarded(F f) {
  struct variable_set_list *scope = current_variable_set_list;
  try {
    f();
  } catch (const fuzz_exit &) {
  }
  reading_file = nullptr;
  expanding_var = &reading_file;
  current_variable_set_list = scope;
}

// The input as terminated text.
inline std::string input_text(const uint8_t *data, size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}
