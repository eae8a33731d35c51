/*
 * Defines part2, which takes nothing and always returns 2.
 */
#include "parts.h"
int part2(void) { return 2; }
