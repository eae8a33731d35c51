/*
 * Supplies term2, which returns the constant 2 as terms.h declares.
 */
#include "terms.h"
int term2(void) {
  return 2;
}
