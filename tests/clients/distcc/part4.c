/*
 * Defines part4, which takes nothing and always returns 4.
 */
#include "parts.h"
int part4(void) { return 4; }
