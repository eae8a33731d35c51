/*
 * Adds up the results of seven functions and prints the decimal sum.
 */
#include <stdio.h>

#include "terms.h"
int main(void) {
  printf("%d\n", term1() + term2() + term3() + term4() + term5() + term6() + term7());
  return 0;
}
