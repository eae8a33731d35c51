// What --explain says: why each target is remade, why a name has no rule,
// and the failures of a -k run. Nothing here runs without the switch; the
// pattern rules are walked again only when a name could not be made.
#include "explain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "job.h"
#include "rule.h"
#include "switches.h"

void reason_set(struct remake_reason *r, enum remake_why why) {
  if (r != 0 && r->why == why_none) r->why = why;
}

void reason_set_prereq(struct remake_reason *r, const struct file *p, file_timestamp ptime) {
  if (r == 0 || r->why != why_none) return;
  if (p->phony)
    r->why = why_prereq_phony;
  else if (ptime == mtime_nonexistent)
    r->why = why_prereq_missing;
  else if (ptime == mtime_new && p->mtime_before_update == mtime_new)
    r->why = why_prereq_what_if;
  else if (p->updated && p->mtime_before_update != mtime_unknown && p->mtime_before_update != ptime)
    r->why = why_prereq_remade;
  else
    r->why = why_prereq_newer;
  r->prereq = p;
}

// A time to the nanosecond, so that files of the same second tell apart.
static std::string time_text(file_timestamp ts) {
  if (ts == mtime_nonexistent) return _("none");
  if (ts == mtime_old) return _("very old");
  if (ts == mtime_new) return _("very new");
  time_t t = (time_t)FILE_TIMESTAMP_S(ts);
  struct tm *tm = localtime(&t);
  char buf[64];
  if (tm == 0)
    snprintf(buf, sizeof buf, "%lld.%09d", (long long)t, FILE_TIMESTAMP_NS(ts));
  else
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%09d", tm->tm_year + 1900,
             tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec,
             FILE_TIMESTAMP_NS(ts));
  return buf;
}

// " (recipe at Makefile:4)", or " (built-in recipe)".
static std::string recipe_place(const struct commands *cmds) {
  const struct floc *where = &cmds->fileinfo;
  if (where->filenm == 0) return std::string(" (") + _("built-in recipe") + ")";
  return std::string(" (") + _("recipe at ") + where->filenm + ":" + std::to_string(where->lineno) +
         ")";
}

// The place of the target's recipe, or nothing for a target without one.
static std::string recipe_text(const struct file *file) {
  return file->cmds != 0 ? recipe_place(file->cmds) : "";
}

static std::string quoted(const char *name) {
  return std::string("`") + name + "'";
}

static std::string prereq_text(const struct remake_reason *r) {
  std::string p = _("prerequisite ") + quoted(r->prereq->name);
  if (r->via != 0) p += _(" of intermediate ") + quoted(r->via->name);
  return p;
}

static std::string reason_text(const struct remake_reason *r, file_timestamp ttime) {
  switch (r->why) {
    case why_none:
      break;
    case why_missing:
      return _("it does not exist");
    case why_phony:
      return _("it is phony");
    case why_always_make:
      return _("-B remakes every target");
    case why_double_colon:
      return _("it is a double-colon target without prerequisites");
    case why_prereq_missing:
      return prereq_text(r) + _(" does not exist");
    case why_prereq_newer:
      return prereq_text(r) + " (" + time_text(r->prereq->last_mtime) + ")" +
             _(" is newer than it") + " (" + time_text(ttime) + ")";
    case why_prereq_phony:
      return prereq_text(r) + _(" is phony");
    case why_prereq_remade:
      return prereq_text(r) + _(" was remade");
    case why_prereq_what_if:
      return prereq_text(r) + _(" is taken as new by -W");
    case why_recipe_changed:
      return _("recipe changed");
  }
  return _("no reason");
}

void explain_remake(const struct file *file, file_timestamp ttime, const struct remake_reason *r) {
  const char *when = rebuilding_makefiles ? _(" for the makefiles") : "";
  error(NILF, _("`%s' must be remade%s: %s%s"), file->name, when, reason_text(r, ttime).c_str(),
        recipe_text(file).c_str());
}

// Names that have no rule.

// A pattern rule's target and prerequisites as written.
static std::string pattern_text(const struct rule *r) {
  std::string text;
  for (unsigned int i = 0; i < r->num; ++i) text += (i ? " " : "") + std::string(r->targets[i]);
  text += r->terminal ? "::" : ":";
  for (const struct dep *d = r->deps; d != 0; d = d->next) text += " " + std::string(dep_name(d));
  return text;
}

static bool built_in(const struct rule *r) {
  return r->cmds->fileinfo.filenm == 0;
}

// A target pattern matched by a name: what % stands for, and the directory
// part put back before the prerequisites of a pattern without a slash.
struct pattern_match {
  std::string stem;  // the text % matched
  std::string dir;   // the name's directory part with its slash, or empty
};

static bool match_target(const char *pattern, const char *name, pattern_match *m) {
  const char *percent = strchr(pattern, '%');
  if (percent == 0) return false;
  const char *slash = strrchr(name, '/');
  const char *base = name;
  m->dir.clear();
  if (slash != 0 && slash[1] != '\0' && strchr(pattern, '/') == 0) {
    base = slash + 1;
    m->dir.assign(name, base - name);
  }
  size_t plen = percent - pattern, slen = strlen(percent + 1), blen = strlen(base);
  if (blen < plen + slen || strncmp(base, pattern, plen) != 0 ||
      strcmp(base + blen - slen, percent + 1) != 0)
    return false;
  m->stem.assign(base + plen, blen - plen - slen);
  return true;
}

static std::string prereq_name(const char *pattern, const pattern_match &m) {
  const char *percent = strchr(pattern, '%');
  if (percent == 0) return pattern;
  return m.dir + std::string(pattern, percent - pattern) + m.stem + (percent + 1);
}

// How deep a chain of intermediate files is followed.
#define CHAIN_MAX 4

static bool exists_or_has_rule(const std::string &name) {
  if (name_mtime(name.c_str()) != mtime_nonexistent) return true;
  if (vpath_search(name.c_str(), 0, 0, 0) != 0) return true;
  const struct file *f = lookup_file(name.c_str());
  return f != 0 && (f->is_target || f->cmds != 0);
}

static bool can_be_made(const std::string &name, unsigned int depth);

// The first prerequisite of rule R, applied to match M, that cannot be made;
// false when every one can. A terminal rule's prerequisites must exist.
static bool missing_prereq(const struct rule *r, const pattern_match &m, unsigned int depth,
                           std::string *missing) {
  for (const struct dep *d = r->deps; d != 0; d = d->next) {
    std::string name = prereq_name(dep_name(d), m);
    if (r->terminal ? !exists_or_has_rule(name) : !can_be_made(name, depth + 1)) {
      *missing = name;
      return true;
    }
  }
  return false;
}

// The rule that would make the intermediate file NAME with every
// prerequisite at hand, or when none would, the first that matches it (null:
// none matches). As in the search itself, a rule is used once in a chain and
// a match-anything rule only when terminal; a rule without a recipe never.
static struct rule *rule_for(const std::string &name, unsigned int depth, bool *complete,
                             pattern_match *match) {
  struct rule *first = 0;
  pattern_match m;
  *complete = false;
  for (struct rule *r = pattern_rules; r != 0 && !*complete; r = r->next) {
    if (r->in_use || r->cmds == 0) continue;
    for (unsigned int i = 0; i < r->num; ++i) {
      if ((r->targets[i][1] == '\0' && !r->terminal) ||
          !match_target(r->targets[i], name.c_str(), &m))
        continue;
      std::string missing;
      r->in_use = 1;
      *complete = !missing_prereq(r, m, depth, &missing);
      r->in_use = 0;
      // Match-anything rules, tried on every name, tell nothing when they fail.
      if (*complete || (first == 0 && r->targets[i][1] != '\0')) {
        first = r;
        *match = m;
      }
      break;
    }
  }
  return first;
}

static bool can_be_made(const std::string &name, unsigned int depth) {
  if (exists_or_has_rule(name)) return true;
  if (depth >= CHAIN_MAX) return false;
  bool complete;
  pattern_match m;
  return rule_for(name, depth, &complete, &m) != 0 && complete;
}

static std::string unmakeable_text(const std::string &name, unsigned int depth);

// What rule R lacks: its prerequisite MISSING, and why that cannot be made.
// The prerequisites of a terminal rule are not made themselves.
static std::string lack_text(const struct rule *r, const std::string &missing, unsigned int depth) {
  if (r->terminal) return quoted(missing.c_str()) + _(", which does not exist");
  return unmakeable_text(missing, depth + 1);
}

// Why the prerequisite NAME cannot be made, following the chain of pattern
// rules that would make it.
static std::string unmakeable_text(const std::string &name, unsigned int depth) {
  std::string text = quoted(name.c_str()) + _(", which does not exist");
  bool complete;
  pattern_match m;
  struct rule *r = depth < CHAIN_MAX ? rule_for(name, depth, &complete, &m) : 0;
  if (r == 0) return text + _(" and has no rule");
  std::string missing;
  r->in_use = 1;
  missing_prereq(r, m, depth, &missing);
  text += _("; pattern ") + quoted(pattern_text(r).c_str()) + recipe_place(r->cmds) +
          _(" would make it but needs ") + lack_text(r, missing, depth);
  r->in_use = 0;
  return text;
}

// One line per pattern rule of a makefile that matched the name (a rule
// without a recipe only cancels or marks, and makes nothing).
static void explain_patterns(const struct file *file) {
  unsigned int builtin_matches = 0, matches = 0;
  pattern_match m;
  for (struct rule *r = pattern_rules; r != 0; r = r->next)
    for (unsigned int i = 0; r->cmds != 0 && i < r->num; ++i) {
      if (!match_target(r->targets[i], file->name, &m)) continue;
      if (built_in(r)) {
        ++builtin_matches;
        break;
      }
      ++matches;
      std::string missing, pattern = pattern_text(r);
      std::string where = recipe_place(r->cmds);
      r->in_use = 1;
      if (missing_prereq(r, m, 0, &missing))
        error(NILF, _("`%s': pattern `%s'%s needs %s"), file->name, pattern.c_str(), where.c_str(),
              lack_text(r, missing, 0).c_str());
      else
        error(NILF, _("`%s': pattern `%s'%s matches, and its prerequisites can be made"),
              file->name, pattern.c_str(), where.c_str());
      r->in_use = 0;
      break;
    }
  if (builtin_matches != 0)
    error(NILF, _("`%s': %u built-in pattern rules match it, but none has its prerequisites"),
          file->name, builtin_matches);
  else if (matches == 0)
    error(NILF, _("`%s': no pattern rule matches it"), file->name);
}

// Edit distance counting a swap of two neighbours as one edit.
static unsigned int distance(const std::string &a, const std::string &b) {
  std::vector<std::vector<unsigned int>> d(a.size() + 1, std::vector<unsigned int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = (unsigned int)i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = (unsigned int)j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      unsigned int cost = a[i - 1] != b[j - 1];
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The targets closest to NAME, when some are close: at most a third of its
// letters (and at least one) differ.
static std::vector<std::string> closest_targets(const char *name) {
  std::string goal = name;
  unsigned int best = std::max<unsigned int>(1, (unsigned int)goal.size() / 3);
  std::vector<std::string> found;
  for (unsigned long i = 0; i < files.ht_size; ++i) {
    const struct file *f = (const struct file *)files.ht_vec[i];
    if (HASH_VACANT(f) || !f->is_target || (f->name[0] == '.' && name[0] != '.')) continue;
    unsigned int d = distance(goal, f->name);
    if (d > best) continue;
    if (d < best) found.clear();
    best = d;
    found.push_back(f->name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

static void suggest_targets(const struct file *file) {
  std::vector<std::string> names = closest_targets(file->name);
  if (names.empty()) return;
  std::string list;
  for (size_t i = 0; i < names.size(); ++i)
    list += (i == 0 ? "" : i + 1 == names.size() ? _(" or ") : ", ") + quoted(names[i].c_str());
  error(NILF, _("`%s' is not a target; did you mean %s?"), file->name, list.c_str());
}

void explain_no_rule(const struct file *file) {
  explain_patterns(file);
  if (file->parent == 0 && !file->is_target) suggest_targets(file);
}

// The summary of failures.

// One failure noted for the summary.
struct failure {
  const struct file *file;     // the target
  const struct file *culprit;  // for a target given up on: the prerequisite that failed
  int exit_code;               // the recipe's exit status; -1 when it had no rule
  int exit_sig;                // the signal that ended it, or 0
  bool given_up;               // not remade because of a failed prerequisite
};

static std::vector<failure> failures;

void explain_failed(const struct file *file, int exit_code, int exit_sig) {
  failures.push_back({file, 0, exit_code, exit_sig, false});
}

void explain_given_up(const struct file *file, const struct file *culprit) {
  failures.push_back({file, culprit, 0, 0, true});
}

void explain_summary(void) {
  if (!keep_going_flag) return;
  for (const failure &f : failures) {
    const char *name = f.file->name;
    std::string where = recipe_text(f.file);
    if (f.given_up && f.culprit != 0)
      error(NILF, _("`%s' was not remade because of `%s'"), name, f.culprit->name);
    else if (f.given_up)
      error(NILF, _("`%s' was not remade because of errors"), name);
    else if (f.exit_code < 0)
      error(NILF, _("`%s' failed: no rule to make it"), name);
    else if (f.exit_sig != 0)
      error(NILF, _("`%s' failed: %s%s"), name, strsignal(f.exit_sig), where.c_str());
    else
      error(NILF, _("`%s' failed with exit status %d%s"), name, f.exit_code, where.c_str());
  }
  failures.clear();
}
