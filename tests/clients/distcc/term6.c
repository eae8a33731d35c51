/*
 * Supplies term6, which returns the constant 6 as terms.h declares.
 */
#include "terms.h"
int term6(void) {
  return 6;
}
