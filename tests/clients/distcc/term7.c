/*
 * Supplies term7, which returns the constant 7 as terms.h declares.
 */
#include "terms.h"
int term7(void) {
  return 7;
}
