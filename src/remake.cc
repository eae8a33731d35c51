// Bringing goals up to date: the target decision, file times and touching.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "explain.h"
#include "file.h"
#include "fs.h"
#include "job.h"
#include "prefetch.h"
#include "read.h"
#include "recipe_log.h"
#include "rule.h"
#include "switches.h"
#include "variable.h"

unsigned int commands_started = 0;

// The number of the current walk from the goals: a file whose considered
// field equals it was visited in this walk. A toggle would take a file that
// the previous walk skipped (an intermediate looked through, the rest of a
// double-colon chain) for one already visited; every walk of every pass
// gets a fresh number instead, and 0 means "never visited".
static unsigned int considered;

static void next_walk(void) {
  if (++considered == 0) ++considered;
}

static int update_file(struct file *file, unsigned int depth);
static void complain(struct file *file);

static struct file *chain_head(struct file *f) {
  return f->double_colon ? f->double_colon : f;
}

// Whether a dependant of the file must wait: some rule of its double-colon
// chain is at work, or was reached in this walk and left to wait without
// being finished. The latter is a later rule held back by an earlier one
// (the earlier may already have ended, while a job slot was awaited), or
// an intermediate file that a look through its chain set back after its
// visit: a revisit in this walk is pruned, so nothing else would start it.
static int chain_pending(struct file *f) {
  for (f = chain_head(f); f != 0; f = f->prev) {
    if (f->updated) continue;
    if (f->command_state == cs_running || f->command_state == cs_deps_running) return 1;
    if (f->command_state == cs_not_started && f->considered == considered) return 1;
  }
  return 0;
}

// Statuses of several prerequisites combine to the worst of them, so that
// a failure (2) and an out-of-date file under -q (1) give 2, never 3.
static int worse_status(int a, int b) {
  return a > b ? a : b;
}

static int same_name(const char *a, const char *b) {
  return a == b || strcmp(a, b) == 0;
}

// True when every line of an already split recipe is recursive.
static int all_lines_recursive(const struct commands *cmds) {
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i)
    if (!(cmds->lines_flags[i] & line_recurse)) return 0;
  return 1;
}

// The goal loop.

// The switches that makefile remaking turns off for a makefile that is not
// also a goal.
struct mode_flags {
  int touch;       // -t
  int question;    // -q
  int just_print;  // -n
};

static void set_mode_flags(const struct mode_flags *m) {
  touch_flag = m->touch;
  question_flag = m->question;
  just_print_flag = m->just_print;
}

// Updates one chain of the goal G; sets *stop when the pass must end and
// returns whether some record of the chain is not finished yet.
static int update_goal(struct dep *g, int *status, int *stop, const struct mode_flags *saved) {
  int any_not_updated = 0;
  for (struct file *f = chain_head(g->file); f != 0; f = f->prev) {
    f->dontcare = g->dontcare;
    f = follow_renamed(f);
    if (rebuilding_makefiles) {
      // A makefile is really remade even under -t, -q or -n, unless it was
      // also named as a goal.
      const struct mode_flags off = {0, 0, 0};
      set_mode_flags(f->cmd_target ? saved : &off);
    }

    unsigned int started_before = commands_started;
    int x = update_file(f, rebuilding_makefiles ? 1 : 0);
    f = follow_renamed(f);
    if (commands_started > started_before) g->changed = 1;

    *stop = 0;
    if ((x != 0 || f->updated) && *status < 1) {
      if (f->update_status != 0) {
        *status = f->update_status;
        *stop = question_flag && !keep_going_flag && !rebuilding_makefiles;
      } else {
        file_timestamp mtime = rebuilding_makefiles ? known_mtime_no_search(f) : known_mtime(f);
        f = follow_renamed(f);
        if (f->updated && g->changed && mtime != f->mtime_before_update) {
          // A makefile whose recipe only ran under -n or -q is not remade.
          if (!rebuilding_makefiles || (!just_print_flag && !question_flag)) *status = 0;
          if (rebuilding_makefiles && f->dontcare) *stop = 1;
        }
      }
    }

    any_not_updated |= !f->updated;
    f->dontcare = 0;
    if (*stop) break;
    // Without -k the walk gave up on the chain at this failure: its later records are
    // never tried, so waiting for them would never end. Under -q one failure already
    // decides the answer, even when an earlier goal set the status.
    if (x != 0 && !keep_going_flag) {
      *stop = question_flag && !rebuilding_makefiles;
      break;
    }
  }
  return any_not_updated;
}

static void report_goal_finished(struct dep *g) {
  struct file *file = follow_renamed(g->file);
  if (rebuilding_makefiles || file->update_status != 0 || g->changed || silent_flag ||
      question_flag)
    return;
  if (file->phony || file->cmds == 0)
    message(1, _("Nothing to be done for `%s'."), file->name);
  else
    message(1, _("`%s' is up to date."), file->name);
}

int update_goal_chain(struct dep *goals) {
  const struct mode_flags saved = {touch_flag, question_flag, just_print_flag};
  int status = -1;

  struct dep *chain = copy_dep_chain(goals);
  for (struct dep *g = chain; g != 0; g = g->next) g->changed = 0;
  next_walk();

  while (chain != 0) {
    start_waiting_jobs();
    reap_children(1, 0);

    struct dep *lastgoal = 0;
    struct dep *g = chain;
    while (g != 0) {
      int stop = 0;
      int any_not_updated = update_goal(g, &status, &stop, &saved);
      if (!stop && any_not_updated) {
        lastgoal = g;
        g = g->next;
        continue;
      }
      report_goal_finished(g);
      struct dep *next = g->next;
      if (lastgoal == 0)
        chain = next;
      else
        lastgoal->next = next;
      free(g);
      g = next;
      if (stop) break;
    }
    if (g == 0) next_walk();
  }

  if (rebuilding_makefiles) set_mode_flags(&saved);
  return status;
}

// One file and its double-colon chain.

static int update_file_1(struct file *file, unsigned int depth);

// The outcome so far of a chain visited in this walk: the worst status of
// its finished rules. A later double-colon rule may have failed where the
// first succeeded, and a dependant must then give up as it would have on
// the visit that saw the failure. The updated flag, not the recipe's state,
// tells a finished rule: a look through an intermediate file sets even a
// failed one back to not started.
static int finished_status(struct file *f) {
  int status = 0;
  for (; f != 0; f = f->prev)
    if (f->updated) status = worse_status(status, f->update_status);
  return status;
}

static int update_file(struct file *file, unsigned int depth) {
  struct file *f = chain_head(file);

  // A quiet failure still owes its diagnostic, so it is not pruned.
  if (f->considered == considered &&
      !(f->updated && f->update_status > 0 && !f->dontcare && f->no_diag)) {
    DBW(db_verbose, depth, _("Pruning file `%s'.\n"), file->name);
    return finished_status(f);
  }

  int status = 0;
  for (; f != 0; f = f->prev) {
    f->considered = considered;
    status = worse_status(status, update_file_1(f, depth));
    f = follow_renamed(f);
    if (status != 0 && !keep_going_flag) return status;
    if (f->command_state == cs_running || f->command_state == cs_deps_running) {
      // The later double-colon rules wait until this one's recipe ends.
      status = 0;
      break;
    }
  }

  // Start the prerequisites of the waiting double-colon rules early. An
  // intermediate one is left alone: only the rule's own decision may make it,
  // as in a build that runs one job at a time.
  if (file->double_colon)
    for (; f != 0; f = f->prev) {
      f->considered = considered;
      for (struct dep *d = f->deps; d != 0; d = d->next) {
        if (d->file->intermediate && !d->file->phony) continue;
        // As when the rule itself asks, a failure names the rule's target.
        d->file->parent = f;
        status = worse_status(status, update_file(d->file, depth + 1));
      }
    }
  return status;
}

// Implicit search and .DEFAULT for a file without a recipe.
static void find_recipe(struct file *file, unsigned int depth, const char *default_msg) {
  if (!file->phony && file->cmds == 0 && !file->tried_implicit) {
    if (try_implicit_rule(file, depth))
      DBW(db_implicit, depth, _("Found an implicit rule for `%s'.\n"), file->name);
    else
      DBW(db_implicit, depth, _("No implicit rule found for `%s'.\n"), file->name);
    file->tried_implicit = 1;
  }
  if (file->cmds == 0 && !file->is_target && default_file != 0 && default_file->cmds != 0) {
    DBW(db_implicit, depth, _(default_msg), file->name);
    file->cmds = default_file->cmds;
  }
}

static int check_dep(struct file *file, unsigned int depth, file_timestamp this_mtime,
                     struct remake_reason *reason);

// The state of one target decision shared by its steps.
struct decision {
  struct file *file;            // the target
  unsigned int depth;           // nesting depth of its prerequisites
  file_timestamp this_mtime;    // the target's time
  int noexist;                  // the target does not exist
  struct remake_reason reason;  // why the target is out of date; why_none while it is not
  int dep_status;               // OR of the prerequisites' statuses
  int running;                  // some prerequisite is still being made
};

static int must_make(const struct decision *dc) {
  return dc->reason.why != why_none;
}

// Updates one prerequisite list (the target's or an also-made file's).
static void update_prereq_list(struct decision *dc, struct dep **list) {
  struct file *file = dc->file;
  struct dep **lp = list;
  while (*lp != 0) {
    struct dep *d = *lp;
    d->file = follow_renamed(d->file);
    file_timestamp mtime = known_mtime(d->file);
    d->file = follow_renamed(d->file);

    if (chain_head(d->file)->updating) {
      error(NILF, _("Circular %s <- %s dependency dropped."), file->name, d->file->name);
      *lp = d->next;
      continue;
    }

    struct file *df = d->file;
    df->parent = file;
    // An order-only prerequisite is brought up to date, but its verdict is not wanted.
    int saved_dontcare = df->dontcare;
    if (rebuilding_makefiles) df->dontcare = file->dontcare;
    dc->dep_status = worse_status(dc->dep_status, check_dep(df, dc->depth, dc->this_mtime,
                                                            d->ignore_mtime ? 0 : &dc->reason));
    if (rebuilding_makefiles) df->dontcare = saved_dontcare;

    d->file = follow_renamed(d->file);
    dc->running |= chain_pending(d->file);
    if (dc->dep_status != 0 && !keep_going_flag) break;
    if (!dc->running) d->changed = known_mtime(d->file) != mtime || mtime == mtime_nonexistent;
    lp = &d->next;
  }
}

// Intermediate prerequisites are only made when the target must be made.
static void update_intermediates(struct decision *dc) {
  struct file *file = dc->file;
  for (struct dep *d = file->deps; d != 0; d = d->next) {
    if (!d->file->intermediate) continue;
    file_timestamp mtime = known_mtime(d->file);
    d->file = follow_renamed(d->file);
    struct file *df = d->file;
    df->parent = file;
    int saved_dontcare = df->dontcare;
    if (rebuilding_makefiles) df->dontcare = file->dontcare;
    dc->dep_status = worse_status(dc->dep_status, update_file(df, dc->depth));
    if (rebuilding_makefiles) df->dontcare = saved_dontcare;
    d->file = follow_renamed(d->file);
    dc->running |= chain_pending(d->file);
    if (dc->dep_status != 0 && !keep_going_flag) break;
    if (!dc->running)
      d->changed = (file->phony && file->cmds != 0) || known_mtime(d->file) != mtime;
  }
}

// Compares the target's time with its prerequisites'; returns whether a
// normal prerequisite changed in this run.
static int compare_prereq_times(struct decision *dc) {
  struct file *file = dc->file;
  int deps_changed = 0;
  for (struct dep *d = file->deps; d != 0; d = d->next) {
    file_timestamp d_mtime = known_mtime(d->file);
    d->file = follow_renamed(d->file);
    if (!d->ignore_mtime) {
      if (d_mtime == mtime_nonexistent && !d->file->intermediate)
        reason_set_prereq(&dc->reason, d->file, d_mtime);
      deps_changed |= d->changed;
    }
    d->changed |= dc->noexist || d_mtime > dc->this_mtime;

    if (dc->noexist || !ISDB(db_basic | db_verbose)) continue;
    const char *dn = dep_name_of(d);
    if (d->ignore_mtime)
      DBW(db_verbose, dc->depth, _("Prerequisite `%s' is order-only for target `%s'.\n"), dn,
          file->name);
    else if (d_mtime == mtime_nonexistent)
      DBW(db_basic, dc->depth, _("Prerequisite `%s' of target `%s' does not exist.\n"), dn,
          file->name);
    else if (d->changed)
      DBW(db_basic, dc->depth, _("Prerequisite `%s' is newer than target `%s'.\n"), dn, file->name);
    else
      DBW(db_verbose, dc->depth, _("Prerequisite `%s' is older than target `%s'.\n"), dn,
          file->name);
  }
  return deps_changed;
}

// The last corrections of the decision, first match wins.
static void adjust_must_make(struct decision *dc, int deps_changed, unsigned int depth) {
  struct file *file = dc->file;
  if (file->double_colon && file->deps == 0) {
    reason_set(&dc->reason, why_double_colon);
    DBW(db_basic, depth, _("Target `%s' is double-colon and has no prerequisites.\n"), file->name);
  } else if (!dc->noexist && file->is_target && !deps_changed && file->cmds == 0 &&
             !always_make_flag) {
    dc->reason.why = why_none;
    DBW(db_verbose, depth, _("No recipe for `%s' and no prerequisites actually changed.\n"),
        file->name);
  } else if (!must_make(dc) && file->cmds != 0 && always_make_flag) {
    reason_set(&dc->reason, why_always_make);
    DBW(db_verbose, depth, _("Making `%s' due to always-make flag.\n"), file->name);
  }
}

// Reads the target's own time, widening a low-resolution time to the end
// of its second.
static void read_target_time(struct decision *dc) {
  struct file *file = dc->file;
  dc->this_mtime = known_mtime(file);
  dc->file = file = follow_renamed(file);
  dc->noexist = dc->this_mtime == mtime_nonexistent;
  if (dc->noexist) {
    reason_set(&dc->reason, file->phony ? why_phony : why_missing);
    DBW(db_basic, dc->depth, _("File `%s' does not exist.\n"), file->name);
  } else if (mtime_ordinary_min <= dc->this_mtime && dc->this_mtime <= mtime_ordinary_max &&
             file->low_resolution_time) {
    int ns = FILE_TIMESTAMP_NS(dc->this_mtime);
    if (ns != 0)
      error(NILF, _("*** Warning: .LOW_RESOLUTION_TIME file `%s' has a high resolution time stamp"),
            file->name);
    dc->this_mtime += 999999999 - ns;
  }
}

static void remake_file(struct file *file);

// The file needs nothing: it is used under the name VPATH found for it.
static int no_need_to_remake(struct file *file, unsigned int depth) {
  if (ISDB(db_verbose)) {
    print_spaces(depth);
    printf(_("No need to remake target `%s'"), file->name);
    if (!same_name(file->name, file->hname)) printf(_("; using VPATH name `%s'"), file->hname);
    puts(".");
    fflush(stdout);
  }
  notice_finished_file(file);
  for (struct file *f = file; f != 0; f = f->prev) f->name = f->hname;
  return 0;
}

static int start_remake(struct file *file, unsigned int depth, file_timestamp ttime,
                        const struct remake_reason *reason) {
  DBW(db_basic, depth, _("Must remake target `%s'.\n"), file->name);
  // A name without any rule gets its explanation with the error instead.
  if (explain_flag && (file->cmds != 0 || file->is_target)) explain_remake(file, ttime, reason);
  if (!same_name(file->name, file->hname)) {
    DB(db_basic, (_("  Ignoring VPATH name `%s'.\n"), file->hname));
    file->ignore_vpath = 1;
  }

  remake_file(file);
  if (file->command_state != cs_finished) {
    DBW(db_verbose, depth, _("Recipe of `%s' is being run.\n"), file->name);
    return 0;
  }

  switch (file->update_status) {
    case us_failed:
      DBW(db_basic, depth, _("Failed to remake target file `%s'.\n"), file->name);
      break;
    case us_success:
      DBW(db_basic, depth, _("Successfully remade target file `%s'.\n"), file->name);
      break;
    case us_question:
      DBW(db_basic, depth, _("Target file `%s' needs remade under -q.\n"), file->name);
      break;
    default:
      abort();
  }
  file->updated = 1;
  return file->update_status;
}

// The first prerequisite that failed, for the summary of a -k run.
static const struct file *failed_prereq(const struct file *file) {
  for (const struct dep *d = file->deps; d != 0; d = d->next)
    if (d->file->updated && d->file->update_status > 0) return d->file;
  return 0;
}

// Whether the file's state already decides the answer; sets *result then.
static int already_decided(struct file *file, unsigned int depth, int *result) {
  if (file->updated) {
    if (file->update_status > 0) {
      DBW(db_verbose, depth, _("Recently tried and failed to update file `%s'.\n"), file->name);
      if (file->no_diag && !file->dontcare) complain(file);
      *result = file->update_status;
    } else {
      DBW(db_verbose, depth, _("File `%s' was considered already.\n"), file->name);
      *result = 0;
    }
    return 1;
  }
  switch (file->command_state) {
    case cs_not_started:
    case cs_deps_running:
      return 0;
    case cs_running:
      DBW(db_verbose, depth, _("Still updating file `%s'.\n"), file->name);
      *result = 0;
      return 1;
    case cs_finished:
      DBW(db_verbose, depth, _("Finished updating file `%s'.\n"), file->name);
      *result = file->update_status;
      return 1;
  }
  abort();
}

static int update_file_1(struct file *file, unsigned int depth) {
  DBW(db_verbose, depth, _("Considering target file `%s'.\n"), file->name);
  int result;
  if (already_decided(file, depth, &result)) return result;

  file->no_diag = file->dontcare;
  ++depth;
  chain_head(file)->updating = 1;
  struct file *ofile = file;

  struct decision dc = {file, depth, 0, 0, {why_none, 0, 0}, 0, 0};
  read_target_time(&dc);
  file = dc.file;

  find_recipe(file, depth, N_("Using default recipe for `%s'.\n"));

  update_prereq_list(&dc, &file->deps);
  for (struct dep *am = file->also_make; am != 0; am = am->next)
    update_prereq_list(&dc, &am->file->deps);
  if (must_make(&dc) || always_make_flag) update_intermediates(&dc);

  chain_head(file)->updating = 0;
  chain_head(ofile)->updating = 0;
  DBW(db_verbose, depth, _("Finished prerequisites of target file `%s'.\n"), file->name);

  if (dc.running) {
    set_command_state(file, cs_deps_running);
    --depth;
    DBW(db_verbose, depth, _("The prerequisites of `%s' are being made.\n"), file->name);
    return 0;
  }

  if (dc.dep_status != 0) {
    file->update_status = dc.dep_status;
    notice_finished_file(file);
    --depth;
    DBW(db_verbose, depth, _("Giving up on target file `%s'.\n"), file->name);
    if (depth == 0 && keep_going_flag && !just_print_flag && !question_flag)
      error(NILF, _("Target `%s' not remade because of errors."), file->name);
    if (explain_flag && keep_going_flag) explain_given_up(file, failed_prereq(file));
    return dc.dep_status;
  }

  if (file->command_state == cs_deps_running) set_command_state(file, cs_not_started);

  int deps_changed = compare_prereq_times(&dc);
  --depth;
  adjust_must_make(&dc, deps_changed, depth);
  if (!must_make(&dc) && track_recipes_flag && recipe_changed(file)) {
    reason_set(&dc.reason, why_recipe_changed);
    DBW(db_basic, depth, _("Recipe of target `%s' changed.\n"), file->name);
  }

  if (!must_make(&dc)) return no_need_to_remake(file, depth);
  return start_remake(file, depth, dc.this_mtime, &dc.reason);
}

// Updates one prerequisite of a target and records in *REASON (unless null)
// whether it makes the target out of date. An intermediate file is looked
// through rather than made.
static int check_dep(struct file *file, unsigned int depth, file_timestamp this_mtime,
                     struct remake_reason *reason) {
  ++depth;
  chain_head(file)->updating = 1;
  struct file *ofile = file;
  int dep_status = 0;

  if (file->phony || !file->intermediate) {
    dep_status = update_file(file, depth);
    file = follow_renamed(file);
    file_timestamp mtime = known_mtime(file);
    file = follow_renamed(file);
    if (mtime == mtime_nonexistent || mtime > this_mtime) reason_set_prereq(reason, file, mtime);
  } else {
    find_recipe(file, depth, N_("Using default commands for `%s'.\n"));
    file = follow_renamed(file);
    file_timestamp mtime = known_mtime(file);
    file = follow_renamed(file);
    if (mtime != mtime_nonexistent && mtime > this_mtime) {
      reason_set_prereq(reason, file, mtime);
    } else {
      // A waiting intermediate file is reconsidered.
      int deps_running = 0;
      if (file->command_state != cs_running) set_command_state(file, cs_not_started);
      struct dep **lp = &file->deps;
      while (*lp != 0) {
        struct dep *d = *lp;
        if (chain_head(d->file)->updating) {
          error(NILF, _("Circular %s <- %s dependency dropped."), file->name, d->file->name);
          *lp = d->next;
          free(d);
          continue;
        }
        d->file->parent = file;
        struct remake_reason *r = d->ignore_mtime ? 0 : reason;
        enum remake_why before = r != 0 ? r->why : why_none;
        dep_status = worse_status(dep_status, check_dep(d->file, depth, this_mtime, r));
        // The cause was seen through this intermediate file.
        if (r != 0 && r->why != before && r->via == 0) r->via = file;
        d->file = follow_renamed(d->file);
        if (dep_status != 0 && !keep_going_flag) break;
        if (chain_pending(d->file)) deps_running = 1;
        lp = &d->next;
      }
      if (deps_running) set_command_state(file, cs_deps_running);
    }
  }

  chain_head(file)->updating = 0;
  chain_head(ofile)->updating = 0;
  return dep_status;
}

// Starts the recipe, or settles the outcome of a file that has none.
static void remake_file(struct file *file) {
  if (file->cmds != 0) {
    chop_commands(file->cmds);
    // Under -t only recursive lines run; the file is touched instead.
    if (!touch_flag || file->cmds->any_recurse) {
      execute_file_commands(file);
      return;
    }
    file->update_status = us_success;
  } else if (file->phony || file->is_target) {
    file->update_status = us_success;
  } else {
    if (!rebuilding_makefiles || !file->dontcare) complain(file);
    file->update_status = us_failed;
  }
  notice_finished_file(file);
}

// Under -t a finished file is touched instead of remade; returns whether
// it was.
static int touch_if_needed(struct file *file) {
  if (!touch_flag || file->update_status != us_success) return 0;
  if (file->cmds != 0 && file->cmds->any_recurse && all_lines_recursive(file->cmds)) return 0;
  if (file->phony) {
    file->update_status = us_success;
    return 0;
  }
  if (file->cmds == 0) return 0;
  file->update_status = touch_file(file);
  // Touching counts as running something, so no "is up to date" message.
  ++commands_started;
  return 1;
}

// After a recipe ran (or was only shown), the file's time is unknown, or
// taken as new when nothing real happened to it.
static file_timestamp time_after_recipe(const struct file *file) {
  if ((question_flag || just_print_flag || touch_flag) && file->cmds != 0)
    return all_lines_recursive(file->cmds) ? mtime_unknown : mtime_new;
  return file->is_target && file->cmds == 0 ? mtime_new : mtime_unknown;
}

// Once every rule of a double-colon chain is finished, each record carries
// the newest time of the chain, an unknown time counting as newest.
static void settle_double_colon_time(struct file *file) {
  file_timestamp max_mtime = file->last_mtime;
  struct file *f = file->double_colon;
  for (; f != 0 && f->updated; f = f->prev)
    if (max_mtime != mtime_unknown && (f->last_mtime == mtime_unknown || f->last_mtime > max_mtime))
      max_mtime = f->last_mtime;
  if (f == 0)
    for (f = file->double_colon; f != 0; f = f->prev) f->last_mtime = max_mtime;
}

void notice_finished_file(struct file *file) {
  int ran = file->command_state == cs_running;
  file->command_state = cs_finished;
  file->updated = 1;

  int touched = touch_if_needed(file);
  if (file->mtime_before_update == mtime_unknown) file->mtime_before_update = file->last_mtime;
  if ((ran && !file->phony) || touched) file->last_mtime = time_after_recipe(file);
  if ((ran || touched) && file->update_status == us_success && track_recipes_flag)
    recipe_recorded(file);
  if (file->double_colon) settle_double_colon_time(file);

  if (ran && file->update_status != us_none) {
    for (struct dep *d = file->also_make; d != 0; d = d->next) {
      d->file->command_state = cs_finished;
      d->file->updated = 1;
      d->file->update_status = file->update_status;
      if (!d->file->phony) f_mtime(d->file, 0);
    }
  } else if (file->update_status == us_none) {
    file->update_status = us_success;
  }
}

// Reports a file that cannot be made; without -k that ends the run.
static void complain(struct file *file) {
  if (file->no_diag)
    for (struct dep *d = file->deps; d != 0; d = d->next)
      if (d->file->updated && d->file->update_status > 0) {
        complain(d->file);
        return;
      }

  if (explain_flag) {
    explain_no_rule(file);
    if (keep_going_flag) explain_failed(file, -1, 0);
  }
  if (!keep_going_flag) {
    if (file->parent == 0) fatal(NILF, _("%sNo rule to make target `%s'%s"), "", file->name, "");
    fatal(NILF, _("%sNo rule to make target `%s', needed by `%s'%s"), "", file->name,
          file->parent->name, "");
  }
  if (file->parent == 0)
    error(NILF, _("%sNo rule to make target `%s'%s"), "*** ", file->name, ".");
  else
    error(NILF, _("%sNo rule to make target `%s', needed by `%s'%s"), "*** ", file->name,
          file->parent->name, ".");
  file->no_diag = 0;
}

// File times.

// The longest path the symbolic-link walk builds.
#define LINK_PATH_MAX 1024
// A chain of links longer than this is not followed further (the system
// would refuse it too, and a crafted chain must not loop forever).
#define LINK_HOPS_MAX 64

// Under -L: the newest of the time found and the times of the symbolic
// links on the way to the file.
static file_timestamp newest_link_time(const char *path, file_timestamp mtime) {
  char lpath[LINK_PATH_MAX];
  size_t plen = strlen(path);
  if (plen >= sizeof lpath) return mtime;
  memcpy(lpath, path, plen + 1);

  for (int hop = 0; hop < LINK_HOPS_MAX; ++hop) {
    struct stat st;
    if (fs->lstat_path(lpath, &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) perror_with_name("lstat: ", lpath);
      break;
    }
    if (!S_ISLNK(st.st_mode)) break;
    file_timestamp ltime = FILE_TIMESTAMP_STAT_MODTIME(lpath, st);
    if (ltime > mtime) mtime = ltime;

    char lbuf[LINK_PATH_MAX];
    ssize_t llen = fs->read_link(lpath, lbuf, sizeof lbuf - 1);
    if (llen < 0) {
      perror_with_name("readlink: ", lpath);
      break;
    }
    lbuf[llen] = '\0';

    char *slash = strrchr(lpath, '/');
    if (lbuf[0] == '/' || slash == 0) {
      memcpy(lpath, lbuf, llen + 1);
    } else {
      // A relative link is relative to the directory of the link itself.
      if ((size_t)(slash - lpath) + llen + 2 > sizeof lpath) break;
      memcpy(slash + 1, lbuf, llen + 1);
    }
  }
  return mtime;
}

file_timestamp name_mtime(const char *name) {
  struct stat st;
  file_timestamp mtime;
  if (fs->stat_path(name, &st) == 0) {
    mtime = FILE_TIMESTAMP_STAT_MODTIME(name, st);
  } else if (errno == ENOENT || errno == ENOTDIR) {
    mtime = mtime_nonexistent;
  } else {
    perror_with_name("stat: ", name);
    return mtime_nonexistent;
  }
  if (check_symlink_flag) mtime = newest_link_time(name, mtime);
  return mtime;
}

// The time of an archive member; the member record may be re-keyed when
// its archive was found elsewhere. A member of a missing archive does not
// exist, and that is recorded like any other time: left unrecorded, a
// member makefile whose recipe made nothing would count as remade on every
// pass and the program would re-execute itself forever.
static file_timestamp member_mtime(struct file **filep, int search) {
  struct file *file = *filep;
  char *arname, *memname;
  ar_parse_name(file->name, &arname, &memname);
  std::unique_ptr<char, decltype(&free)> owner(arname, &free);

  const char *arname_cached = strcache_add(arname);
  struct file *arfile = lookup_file(arname_cached);
  if (arfile == 0) arfile = enter_file(arname_cached);
  file_timestamp armtime = f_mtime(arfile, search);
  arfile = follow_renamed(arfile);

  if (search && !same_name(arfile->hname, arname)) {
    // The archive was found elsewhere: the member follows it.
    std::string name = std::string(arfile->hname) + "(" + memname + ")";
    const char *newname = strcache_add(name.c_str());
    if (same_name(arfile->name, arfile->hname))
      rename_file(file, newname);
    else
      rehash_file(file, newname);
    *filep = file = follow_renamed(file);
  }

  file->low_resolution_time = 1;
  if (armtime == mtime_nonexistent) return mtime_nonexistent;
  long long date = (long long)ar_member_date(file->hname);
  return date == -1 ? mtime_nonexistent : file_timestamp_cons(file->hname, date, 0);
}

// Looks for a missing file through VPATH, the library search and GPATH.
// Returns 1 with *result set when the file was renamed for good (GPATH).
static int search_elsewhere(struct file **filep, file_timestamp *mtime, file_timestamp *result) {
  struct file *file = *filep;
  const char *name = vpath_search(file->name, mtime, 0, 0);
  if (name == 0 && file->name[0] == '-' && file->name[1] == 'l')
    name = library_search(file->name, mtime);
  if (name == 0) {
    *mtime = mtime_nonexistent;
    return 0;
  }
  if (*mtime != mtime_unknown) file->last_mtime = *mtime;

  // The directory part of the found name, when it has one.
  size_t nlen = strlen(name), flen = strlen(file->name);
  unsigned int dirlen = nlen > flen ? (unsigned int)(nlen - flen - 1) : 0;
  if (gpath_search(name, dirlen)) {
    rename_file(file, name);
    *filep = file = follow_renamed(file);
    *result = known_mtime(file);
    return 1;
  }

  // Keyed by the found name; whether it is used is decided by the update.
  rehash_file(file, name);
  *filep = follow_renamed(file);
  // A time set by -o or -W on the found name's record is kept; a time the
  // search already read is not read again.
  if (*mtime == mtime_unknown || *mtime == mtime_nonexistent) *mtime = name_mtime(name);
  return 0;
}

// Warns once per run about a file time in the future.
static void check_clock_skew(const struct file *file, file_timestamp mtime) {
  static file_timestamp adjusted_now;
  if (clock_skew_detected || mtime == mtime_nonexistent || mtime == mtime_new || file->updated)
    return;
  if (mtime <= adjusted_now) return;

  int resolution;
  file_timestamp now = file_timestamp_now(&resolution);
  adjusted_now = now + (resolution - 1);
  if (mtime <= adjusted_now) return;

  double from_now = (double)(FILE_TIMESTAMP_S(mtime) - FILE_TIMESTAMP_S(now)) +
                    (FILE_TIMESTAMP_NS(mtime) - FILE_TIMESTAMP_NS(now)) / 1e9;
  char text[100];
  if (99 <= from_now && from_now < 18446744073709551616.0)
    snprintf(text, sizeof text, "%lu", (unsigned long)(uint64_t)from_now);
  else
    snprintf(text, sizeof text, "%.2g", from_now);
  error(NILF, _("Warning: File `%s' has modification time %s s in the future"), file->name, text);
  clock_skew_detected = 1;
}

file_timestamp f_mtime(struct file *file, int search) {
  file_timestamp mtime;
  if (ar_name(file->name)) {
    mtime = member_mtime(&file, search);
  } else {
    mtime = prefetched_mtime(file);
    if (mtime == mtime_unknown) mtime = name_mtime(file->name);
    if (mtime == mtime_nonexistent && search && !file->ignore_vpath) {
      file_timestamp renamed_time;
      if (search_elsewhere(&file, &mtime, &renamed_time)) return renamed_time;
    }
  }

  check_clock_skew(file, mtime);

  for (struct file *f = chain_head(file); f != 0; f = f->prev) {
    // An intermediate file that existed before the run is not deleted.
    if (mtime != mtime_nonexistent && f->command_state == cs_not_started && !f->tried_implicit &&
        f->intermediate)
      f->intermediate = 0;
    // A double-colon rule still to be decided judges the time the file had
    // before its sibling rules' recipes ran, as it does when the rules run
    // one after the other; under -j a sibling may finish first.
    if (f != file && !f->updated && f->last_mtime != mtime_unknown) continue;
    f->last_mtime = mtime;
  }
  return mtime;
}

// Library search.

// Standard library directories, searched after every VPATH directory.
static const char *const libdirs[] = {"/lib", "/usr/lib", "/usr/local/lib"};
#define NUM_LIBDIRS (sizeof libdirs / sizeof libdirs[0])

const char *library_search(const char *lib, file_timestamp *mtime_ptr) {
  std::string patterns = variable_expand("$(.LIBPATTERNS)");
  const char *libname = lib + 2;
  const char *found = 0;
  unsigned int best_vpath = 0, best_path = 0;

  const char *p = patterns.c_str();
  size_t len;
  char *word;
  while ((word = find_next_token(&p, &len)) != 0) {
    std::string pattern(word, len);
    char *percent = find_percent(pattern.data());
    if (percent == 0) {
      error(NILF, _(".LIBPATTERNS element `%s' is not a pattern"), pattern.c_str());
      continue;
    }
    // find_percent may have removed backslashes; the text ends at its NUL.
    std::string candidate(pattern.data(), percent - pattern.data());
    candidate += libname;
    candidate += percent + 1;

    // A library in the current directory ends the whole search.
    file_timestamp mtime = name_mtime(candidate.c_str());
    if (mtime != mtime_nonexistent) {
      if (mtime_ptr) *mtime_ptr = mtime;
      return strcache_add(candidate.c_str());
    }

    unsigned int vpath_index, path_index;
    file_timestamp vtime = mtime_unknown;
    const char *vfound =
        vpath_search(candidate.c_str(), mtime_ptr ? &vtime : 0, &vpath_index, &path_index);
    if (vfound != 0 && (found == 0 || vpath_index < best_vpath ||
                        (vpath_index == best_vpath && path_index < best_path))) {
      found = vfound;
      best_vpath = vpath_index;
      best_path = path_index;
      if (mtime_ptr) *mtime_ptr = vtime;
    }

    // The standard directories rank after every VPATH match, in order.
    unsigned int index = UINT_MAX - NUM_LIBDIRS;
    for (const char *dir : libdirs) {
      std::string path = std::string(dir) + "/" + candidate;
      mtime = name_mtime(path.c_str());
      if (mtime != mtime_nonexistent && (found == 0 || index < best_vpath)) {
        found = strcache_add(path.c_str());
        best_vpath = index;
        if (mtime_ptr) *mtime_ptr = mtime;
      }
      ++index;
    }
  }
  return found;
}

// Touching.

int touch_file(struct file *file) {
  prefetch_stop();
  if (!silent_flag) message(0, "touch %s", file->name);
  if (ar_name(file->name)) return ar_touch(file->name);

  const char *step;
  if (fs->touch(file->name, &step) == 0) return 0;
  perror_with_name(step, file->name);
  return 1;
}
