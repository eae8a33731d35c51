/*
 * Defines part6, which takes nothing and always returns 6.
 */
#include "parts.h"
int part6(void) { return 6; }
