/*
 * Supplies term4, which returns the constant 4 as terms.h declares.
 */
#include "terms.h"
int term4(void) {
  return 4;
}
