// What the program reports about itself: version, host and the texts around
// them, fixed when it is built.
#include "misc.h"
#include "switches.h"

const char *version_string = MAKE_VERSION_STRING;
const char *make_host = MAKE_HOST;
const char *make_bug_address = MAKE_BUG_ADDRESS;
const char *make_ownership_notice = N_("Copyright (C) 2026 the QAV Make authors.");
const char *const make_licence_lines[3] = {
    N_("Licensed under the MIT licence; the full text comes with the source code."),
    N_("You may use, copy, change and share this program under that licence."),
    N_("It is provided as is, without any warranty.")};
