/*
 * Supplies the text as a macro, expanded wherever it is used.
 */
#pragma once
#define SHOUT "HELLO"
