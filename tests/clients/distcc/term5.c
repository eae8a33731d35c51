/*
 * Supplies term5, which returns the constant 5 as terms.h declares.
 */
#include "terms.h"
int term5(void) {
  return 5;
}
