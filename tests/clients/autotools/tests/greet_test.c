/*
 * Exits with 0 if the greeting matches exactly, otherwise with 1.
 */
#include "../src/greet.h"

#include <string.h>
int main(void) {
  return strcmp(greet("you"), "Hello, you") != 0;
}
