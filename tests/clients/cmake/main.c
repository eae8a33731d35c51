/*
 * Prints the text that greeting returns and exits with 0.
 */
#include <stdio.h>

#include "util.h"
int main(void) {
  puts(greeting());
  return 0;
}
