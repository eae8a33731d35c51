/*
 * Defines part3, which takes nothing and always returns 3.
 */
#include "parts.h"
int part3(void) { return 3; }
