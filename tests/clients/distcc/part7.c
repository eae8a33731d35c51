/*
 * Defines part7, which takes nothing and always returns 7.
 */
#include "parts.h"
int part7(void) { return 7; }
