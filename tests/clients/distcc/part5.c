/*
 * Defines part5, which takes nothing and always returns 5.
 */
#include "parts.h"
int part5(void) { return 5; }
