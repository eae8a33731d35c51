// What the implicit search and the replay of failed searches share: a failed
// search is recorded while it runs, and later searches of the same shape are
// replayed from the record instead of run.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "file.h"
#include "rule.h"

struct known_stems;

// A name a failed search asked about, as the text around the top stem.
struct asked_name {
  std::string prefix;  // before the stem
  std::string suffix;  // after it
};

// A failed search, told in terms of the stem of the file's name: while the rule
// list is the same and every name it asked about is unknown, a search for
// another stem asks about the same names around that stem, fails the same way
// and marks the same names impossible. Such searches are most of the work of a
// build whose sources have no rule, so they are replayed rather than run.
struct failed_search {
  std::string tail;                    // the file's name after the stem
  std::vector<asked_name> asked;       // each name asked about, once, in the order first asked
  std::vector<unsigned int> marks;     // indexes in asked of the names marked impossible, in order
  bool bad_first[256];                 // a stem starting with such a byte may match some rule
  bool bad_last[256];                  // or one ending with such a byte
  unsigned long serial;                // pattern_rules_serial when recorded
  struct rule *first;                  // the rule list's head then
  struct rule *last;                   // and its tail
  std::unique_ptr<known_stems> known;  // the stems known names give, once indexed
  bool indexed;                        // whether known was built since the recording
  bool recorded;                       // whether the fields above hold a whole failed search
  unsigned long generation;            // counts the recordings, for what was built from one
  unsigned int attempts;               // recordings spoiled so far
  bool met;                            // a search with the tail ran: only a second is recorded
};

// What a search being recorded has asked so far.
struct recording {
  failed_search *result;                               // where the search is written
  const char *stem;                                    // the top stem
  unsigned int stem_len;                               // its length
  std::unordered_map<std::string, unsigned int> seen;  // name asked -> index in asked
  std::vector<bool> marked;                            // by index: marked impossible already
  int next_core;                                       // where the stem sits in a nested name
  bool spoiled;                                        // something a replay cannot repeat
};

// The search being recorded, or null.
extern recording *rec;
// Rules whose prerequisites a search is checking; a nested search skips them.
extern unsigned int rules_in_use;

// The search for FILE's rule with no archive-member fallback: replayed when one
// with the same tail failed before, recorded while none has.
int search_file(struct file *file, unsigned int depth);
