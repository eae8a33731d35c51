/*
 * Prints the greeting for "world" on one line and exits with 0.
 */
#include <config.h>
#include <stdio.h>

#include "greet.h"
int main(void) {
  puts(greet("world"));
  return 0;
}
