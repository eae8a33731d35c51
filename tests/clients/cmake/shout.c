#include <stdio.h>
#include "shout.h"
int main(void) {
  puts(SHOUT);
  return 0;
}
