// Evaluates arbitrary makefile text: logical lines, conditionals and define blocks,
// assignments, rules, directives, references and function calls.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  init_global_tables_once();
  std::string text = input_text(data, size);
  run_guarded([&] { eval_buffer(text.data()); });
  return 0;
}
