/*
 * Defines part1, which takes nothing and always returns 1.
 */
#include "parts.h"
int part1(void) { return 1; }
