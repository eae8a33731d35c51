// Tests of the built-in functions, through the expansion entry points.
#include <gtest/gtest.h>

#include "variable.h"
