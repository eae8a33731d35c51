// Decodes switches: the input's first line as a MAKEFLAGS value, the rest as command-line
// words separated by newlines.
#include <vector>

#include "harness.h"
#include "switches.h"

// Drops the assignments earlier inputs gave: a value that refers to itself would grow
// from one input to the next without bound, which no single run does.
static void forget_command_variables(void) {
  struct hash_table *table = &current_variable_set_list->set->table;
  std::vector<std::string> names;
  for (unsigned long i = 0; i < table->ht_size; ++i) {
    const struct variable *v = static_cast<const struct variable *>(table->ht_vec[i]);
    if (!HASH_VACANT(v) && v->origin == o_command) names.push_back(v->name);
  }
  for (const std::string &name : names)
    undefine_variable_in_set(name.c_str(), name.size(), o_override, nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  init_global_tables_once();
  std::string text = input_text(data, size);
  size_t newline = text.find('\n');
  std::string flags = text.substr(0, newline);
  std::vector<std::string> words = {"make"};
  for (size_t at = newline; at != std::string::npos && at < text.size();) {
    size_t next = text.find('\n', at + 1);
    words.push_back(text.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  forget_command_variables();
  run_guarded([&] {
    // The goals of earlier inputs would pile up in it.
    undefine_variable_in_set(STRING_SIZE_TUPLE("MAKECMDGOALS"), o_override, nullptr);
    define_variable_cname("MAKEFLAGS", flags.c_str(), o_env, 0);
    decode_env_switches(STRING_SIZE_TUPLE("MAKEFLAGS"));
    decode_switches((int)words.size(), argv.data(), 0);
  });
  return 0;
}
