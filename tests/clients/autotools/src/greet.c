/*
 * Formats into one static buffer, so each call overwrites the previous result, and names beyond 56
 * bytes are cut.
 */
#include "greet.h"

#include <stdio.h>
const char *greet(const char *who) {
  static char buf[64];
  snprintf(buf, sizeof buf, "Hello, %s", who);
  return buf;
}
