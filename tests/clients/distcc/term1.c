/*
 * Supplies the constant 1 as the first summand of main's total.
 */
#include "terms.h"
int term1(void) {
  return 1;
}
