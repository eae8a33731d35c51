// The process entry point; the whole run is make_main in main.cc.
#include "misc.h"

int main(int argc, char **argv, char **envp) {
  return make_main(argc, argv, envp);
}
