// Rule recording: turning a rule read from a makefile into file records, prerequisite
// links and recipes, or into a pattern rule; and target-specific variable lines.
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "job.h"
#include "read.h"
#include "rule.h"
#include "switches.h"

// The last link of a target's prerequisite list, kept once a rule without a recipe has
// appended to it, so that later appends take constant time however many rules name the
// target (a ".PHONY: x" before every rule is common). The first append finds the end by
// walking the list once; most targets never get there, and keep no entry.
static std::unordered_map<const struct file *, struct dep *> deps_tail;

static struct dep *chain_end(struct dep *d) {
  while (d->next != nullptr) d = d->next;
  return d;
}

// Adds THESE to F's prerequisites: in front for a rule with a recipe, so that its first
// prerequisite is the one $< names, else after the existing ones.
static void attach_prereqs(struct file *f, struct dep *these, bool has_recipe) {
  if (these == nullptr) return;
  if (f->deps == nullptr) {
    // A list emptied since its last append leaves a tail that is no longer in it.
    if (!deps_tail.empty()) deps_tail.erase(f);
    f->deps = these;
  } else if (has_recipe) {
    chain_end(these)->next = f->deps;
    f->deps = these;
  } else {
    auto known = deps_tail.find(f);
    chain_end(known != deps_tail.end() ? known->second : f->deps)->next = these;
    deps_tail[f] = chain_end(these);
  }
}

static struct commands *make_commands(const char *text, size_t len, const char *filenm,
                                      unsigned long lineno) {
  if (len == 0) return nullptr;
  struct commands *cmds = (struct commands *)xcalloc(sizeof(struct commands));
  cmds->fileinfo.filenm = filenm;
  cmds->fileinfo.lineno = lineno;
  cmds->commands = xstrndup(text, len);
  return cmds;
}

// Parses the prerequisite text (consumed). Under second expansion text with a reference
// stays whole for later; prerequisites of ordinary rules are entered at once.
static struct dep *parse_prereqs(char *depstr, bool static_pattern, bool pattern_rule) {
  if (depstr == nullptr) return nullptr;
  if (second_expansion && strchr(depstr, '$') != nullptr) {
    struct dep *d = (struct dep *)xcalloc(sizeof(struct dep));
    d->name = depstr;
    d->need_2nd_expansion = 1;
    d->staticpattern = static_pattern;
    return d;
  }
  struct dep *deps = split_prereqs(depstr);
  free(depstr);
  // Pattern prerequisites are never entered, so that they are not taken for files that
  // ought to exist; static ones wait for their stem.
  if (!static_pattern && !pattern_rule) deps = enter_prereqs(deps, nullptr);
  return deps;
}

static void record_pattern_rule(struct nameseq *filenames, const char *first,
                                const char *first_percent, struct dep *deps, struct commands *cmds,
                                int two_colon, const struct floc *flocp) {
  unsigned int n = 0;
  for (struct nameseq *ns = filenames; ns != nullptr; ns = ns->next) ++n;
  const char **targets = (const char **)xmalloc(n * sizeof *targets);
  const char **percents = (const char **)xmalloc(n * sizeof *percents);
  targets[0] = first;
  percents[0] = first_percent;
  unsigned int i = 0;
  for (struct nameseq *ns = filenames; ns != nullptr; ++i) {
    struct nameseq *next = ns->next;
    if (i > 0) {
      targets[i] = ns->name;
      percents[i] = find_percent_cached(&targets[i]);
      if (percents[i] == nullptr) fatal(flocp, _("mixed implicit and normal rules"));
    }
    free(ns);
    ns = next;
  }
  create_pattern_rule(targets, percents, n, two_colon, deps, cmds, 1);
}

// The special targets that act while the makefiles are still being read.
static void special_target(const char *name) {
  if (strcmp(name, ".POSIX") == 0) {
    posix_pedantic = 1;
    define_variable_cname(".SHELLFLAGS", "-ec", o_default, 0);
  } else if (strcmp(name, ".SECONDEXPANSION") == 0) {
    second_expansion = 1;
  } else if (strcmp(name, ".ONESHELL") == 0) {
    one_shell = 1;
  }
}

static struct file *enter_single_colon(const char *name, struct commands *cmds,
                                       const struct dep *these, const struct floc *flocp) {
  struct file *f = enter_file(name);
  if (f->double_colon != nullptr)
    fatal(flocp, _("target file `%s' has both : and :: entries"), f->name);
  if (cmds != nullptr && cmds == f->cmds) {
    error(flocp, _("target `%s' given more than once in the same rule."), f->name);
  } else if (cmds != nullptr && f->cmds != nullptr && f->is_target) {
    // is_target spares recipes that were there before any makefile, like built-in ones.
    error(&cmds->fileinfo, _("warning: overriding recipe for target `%s'"), f->name);
    error(&f->cmds->fileinfo, _("warning: ignoring old recipe for target `%s'"), f->name);
  }
  if (f == default_file && these == nullptr && cmds == nullptr) f->cmds = nullptr;
  if (cmds != nullptr) f->cmds = cmds;
  if (f == suffix_file && these == nullptr) {
    free_dep_chain(f->deps);
    f->deps = nullptr;
    deps_tail.erase(f);
  }
  return f;
}

static struct file *enter_double_colon(const char *name, struct commands *cmds,
                                       const struct floc *flocp) {
  struct file *f = lookup_file(name);
  if (f != nullptr && f->is_target && f->double_colon == nullptr)
    fatal(flocp, _("target file `%s' has both : and :: entries"), f->name);
  f = enter_file(name);
  if (f->double_colon == nullptr) f->double_colon = f;
  f->cmds = cmds;
  return f;
}

// The part of NAME that the "%" of PATTERN matched; all of NAME when it does not match.
static const char *static_stem(const char *name, const char *pattern, const char *percent,
                               bool matched) {
  if (!matched) return strcache_add(name);
  size_t prefix = percent - pattern;
  size_t suffix = strlen(percent + 1);
  return strcache_add_len(name + prefix, strlen(name) - prefix - suffix);
}

void record_files(struct nameseq *filenames, const char *pattern, const char *pattern_percent,
                  char *depstr, unsigned long cmds_started, const char *commands,
                  size_t commands_idx, int two_colon, const struct floc *flocp) {
  // After the graph is complete (an $(eval) while a recipe is expanded) a rule would never
  // be snapped into it.
  if (snapped_deps) fatal(flocp, _("prerequisites cannot be defined in recipes"));

  const char *name = filenames->name;
  const char *implicit_percent = find_percent_cached(&name);
  struct commands *cmds = make_commands(commands, commands_idx, flocp->filenm, cmds_started);
  struct dep *deps = parse_prereqs(depstr, pattern != nullptr, implicit_percent != nullptr);

  if (implicit_percent != nullptr) {
    if (pattern != nullptr) fatal(flocp, _("mixed implicit and static pattern rules"));
    record_pattern_rule(filenames, name, implicit_percent, deps, cmds, two_colon, flocp);
    return;
  }

  for (struct nameseq *ns = filenames; ns != nullptr;) {
    struct nameseq *next = ns->next;
    free(ns);
    special_target(name);

    bool matched = pattern == nullptr || pattern_matches(pattern, pattern_percent, name);
    struct dep *these = nullptr;
    if (!matched)
      error(flocp, _("target `%s' doesn't match the target pattern"), name);
    else if (deps != nullptr)
      // No two targets may share one chain.
      these = next != nullptr ? copy_dep_chain(deps) : deps;

    struct file *f = two_colon ? enter_double_colon(name, cmds, flocp)
                               : enter_single_colon(name, cmds, these, flocp);
    f->is_target = 1;
    if (pattern != nullptr) {
      f->stem = static_stem(name, pattern, pattern_percent, matched);
      if (these != nullptr && these->need_2nd_expansion)
        these->stem = f->stem;
      else if (these != nullptr)
        these = enter_prereqs(these, f->stem);
    }
    attach_prereqs(f, these, cmds != nullptr);

    ns = next;
    if (ns != nullptr) {
      name = ns->name;
      if (find_percent_cached(&name) != nullptr) fatal(flocp, _("mixed implicit and normal rules"));
    }
  }
}

// Defines a pattern-specific variable for the pattern NAME.
static struct variable *define_pattern_var(const char *name, const char *percent, char *defn,
                                           enum variable_origin origin, const struct floc *flocp) {
  struct pattern_var *p = create_pattern_var(name, percent);
  p->variable.fileinfo = *flocp;
  // "define" and "undefine" pass for assignments on a rule line, with no operator after them.
  struct variable *v = assign_variable_definition(&p->variable, defn);
  if (v == nullptr) fatal(flocp, _("Malformed target-specific variable definition"));
  v->origin = origin;
  v->value = v->flavor == f_simple ? allocated_variable_expand(v->value) : xstrdup(v->value);
  return v;
}

// Defines a variable in the target NAME's own set. Null when the definition left a
// variable visible from elsewhere in place (a "?=" for a name already set): that one is
// not this target's to change.
static struct variable *define_target_var(const char *name, char *defn, enum variable_origin origin,
                                          const struct floc *flocp) {
  struct file *f = lookup_file(name);
  if (f == nullptr)
    f = enter_file(strcache_add(name));
  else if (f->double_colon != nullptr)
    f = f->double_colon;
  initialize_file_variables(f, 1);

  struct variable_set_list *global = current_variable_set_list;
  current_variable_set_list = f->variables;
  struct variable *v = try_variable_definition(flocp, defn, origin, 1);
  if (v == nullptr) fatal(flocp, _("Malformed target-specific variable definition"));
  current_variable_set_list = global;
  if (lookup_variable_in_set(v->name, strlen(v->name), f->variables->set) != v) return nullptr;
  return v;
}

void record_target_var(struct nameseq *filenames, char *defn, enum variable_origin origin,
                       const struct vmodifiers *vmod, const struct floc *flocp) {
  while (filenames != nullptr) {
    struct nameseq *next = filenames->next;
    const char *name = filenames->name;
    free(filenames);
    filenames = next;

    const char *percent = find_percent_cached(&name);
    struct variable *v = percent != nullptr ? define_pattern_var(name, percent, defn, origin, flocp)
                                            : define_target_var(name, defn, origin, flocp);
    if (v == nullptr) continue;
    v->per_target = 1;
    v->private_var = vmod->private_v;
    v->export_ = vmod->export_v ? v_export : v_default;

    // A value from the command line (or the environment under -e) beats a target-specific
    // one unless that one says override.
    if (v->origin == o_override) continue;
    struct variable *gv = lookup_variable(v->name, strlen(v->name));
    if (gv != nullptr && (gv->origin == o_env_override || gv->origin == o_command)) {
      free(v->value);
      v->value = xstrdup(gv->value);
      v->origin = gv->origin;
      v->recursive = gv->recursive;
      v->append = 0;
      // A pattern variable is applied by its flavor: the copied value replaces, and is
      // not appended to, what the enclosing scopes hold.
      v->flavor = gv->recursive ? f_recursive : f_simple;
    }
  }
}
