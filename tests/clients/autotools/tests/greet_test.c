#include <string.h>
#include "../src/greet.h"
int main(void) { return strcmp(greet("you"), "Hello, you") != 0; }
