// Expands arbitrary text against a fixed set of variables of every flavour.
#include <cstdlib>

#include "harness.h"

static void define_fixed_variables() {
  // SELF calls itself on all words but the first until $(1) is empty, so "x y" comes out reversed.
  static const char *const definitions =
      "LIST := a.c b.o  c.h dir/d.c ../e.o\n"
      "EMPTY :=\n"
      "SPACE := $(EMPTY) $(EMPTY)\n"
      "REC = $(LIST) $(SIMPLE)\n"
      "SIMPLE := x y z\n"
      "PAT = %.o\n"
      "FN = [$(1)|$(2)|$(words $(3))]\n"
      "SELF = $(if $(1),$(call SELF,$(wordlist 2,$(words $(1)),$(1))) $(firstword $(1)))\n"
      "APPEND = one\n"
      "APPEND += two\n";
  // eval_buffer gets a writable copy, since the literals must not be modified.
  std::string text = definitions;
  eval_buffer(text.data());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool defined = false;
  init_global_tables_once();
  if (!defined) {
    // Set before the run, so a fatal error in the definitions does not repeat them for each input.
    defined = true;
    run_guarded(define_fixed_variables);
  }
  std::string text = input_text(data, size);
  run_guarded([&] { free(allocated_variable_expand(text.c_str())); });
  return 0;
}
