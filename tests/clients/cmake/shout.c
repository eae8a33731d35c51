/*
 * Prints the SHOUT macro, so new text in shout.h needs a recompile.
 */
#include "shout.h"

#include <stdio.h>
int main(void) {
  puts(SHOUT);
  return 0;
}
