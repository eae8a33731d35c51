/*
 * Declares greeting, whose result is constant text for the caller to read.
 */
#pragma once
const char *greeting(void);
