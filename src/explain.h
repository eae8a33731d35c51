// Why a target is remade, as a value the decision fills in, and the lines
// --explain prints: the reason for every remade target, what was missing
// when no rule could make a name, and the summary of failures under -k.
#pragma once

#include "file.h"

// What made a target out of date; the first cause found wins.
enum remake_why {
  why_none,            // nothing: the target is up to date
  why_missing,         // the target does not exist
  why_phony,           // the target is phony
  why_always_make,     // -B asks for every target
  why_double_colon,    // a double-colon rule without prerequisites
  why_prereq_missing,  // a prerequisite does not exist
  why_prereq_newer,    // a prerequisite is newer than the target
  why_prereq_remade,   // a prerequisite was remade in this run
  why_prereq_phony,    // a prerequisite is phony
  why_prereq_what_if,  // -W takes a prerequisite as new
  why_recipe_changed   // recipe tracking: the recipe is not the one last run
};

// The reason record of one decision; small, as the walk keeps one per level.
struct remake_reason {
  enum remake_why why;        // the cause, why_none while the target is up to date
  const struct file *prereq;  // the deciding prerequisite, for the why_prereq_ causes
  const struct file *via;     // the intermediate file it was seen through, or null
};

// Records the first cause of a decision in R (null: the verdict is not
// wanted, as for an order-only prerequisite); later ones do not replace it.
void reason_set(struct remake_reason *r, enum remake_why why);
// The same for a cause that is the prerequisite P with time PTIME.
void reason_set_prereq(struct remake_reason *r, const struct file *p, file_timestamp ptime);

// The line of a target with time TTIME about to be remade for reason R.
void explain_remake(const struct file *file, file_timestamp ttime, const struct remake_reason *r);
// The lines telling why FILE, about to be reported as having no rule, cannot
// be made: the pattern rules that matched it and what they lacked, and for a
// goal naming no target, the closest target names.
void explain_no_rule(const struct file *file);
// Notes for the summary: a recipe failed, or a target was given up on
// because of a failed prerequisite (CULPRIT, null when not known).
void explain_failed(const struct file *file, int exit_code, int exit_sig);
void explain_given_up(const struct file *file, const struct file *culprit);
// Under -k, the summary of the failures noted; nothing when there were none.
void explain_summary(void);
