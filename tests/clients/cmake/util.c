/*
 * Returns a string literal, which callers must neither change nor free.
 */
#include "util.h"
const char *greeting(void) {
  return "hello from util";
}
