// The process entry point; the whole run is make_main in main.cc.
#include <new>
#include <stdexcept>

#include "misc.h"

int main(int argc, char **argv, char **envp) {
  // A container asked for more than it can ever hold is out of memory too.
  try {
    return make_main(argc, argv, envp);
  } catch (const std::length_error &) {
    out_of_memory();
  } catch (const std::bad_alloc &) {
    out_of_memory();
  }
}
