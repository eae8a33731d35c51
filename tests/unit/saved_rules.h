// Gives one test an empty pattern-rule list and puts the previous list (and
// the .SUFFIXES record) back afterwards.
#pragma once

#include "rule.h"

class saved_rules {
 public:
  saved_rules() : rules_(pattern_rules), last_(last_pattern_rule), suffixes_(suffix_file) {
    pattern_rules = last_pattern_rule = nullptr;
  }
  ~saved_rules() {
    pattern_rules = rules_;
    last_pattern_rule = last_;
    suffix_file = suffixes_;
    count_implicit_rule_limits();
  }
  saved_rules(const saved_rules &) = delete;
  saved_rules &operator=(const saved_rules &) = delete;

 private:
  struct rule *rules_;     // the list before the test
  struct rule *last_;      // its last rule
  struct file *suffixes_;  // the .SUFFIXES record before the test
};
