/*
 * Supplies term3, which returns the constant 3 as terms.h declares.
 */
#include "terms.h"
int term3(void) {
  return 3;
}
