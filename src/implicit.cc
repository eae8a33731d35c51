// Implicit rule search: finding the pattern rule that can make a file with no
// recipe of its own, chaining through intermediate files when needed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "implicit_replay.h"
#include "job.h"
#include "rule.h"
#include "switches.h"
#include "variable.h"

// One (rule, matching target) pair that may make the file.
struct tryrule {
  struct rule *rule;       // the rule; null once rejected
  unsigned int matches;    // index of the target that matched
  unsigned int stemlen;    // stem length for ordering, directory part included
  unsigned int order;      // position of the target in the rule list
  char checked_lastslash;  // matched without the file's directory part
};

// One prerequisite found for the rule being tried.
struct patdeps {
  const char *name;               // the prerequisite's name
  const char *pattern;            // for an intermediate: the target pattern that makes it
  struct file *file;              // for an intermediate: the record the nested search filled
  unsigned int ignore_mtime : 1;  // order-only
};

// The state of one search.
struct search {
  struct file *file;                 // the file a rule is sought for
  const char *filename;              // the name matched against target patterns
  unsigned int namelen;              // length of filename
  const char *lastslash;             // filename's last slash, or null when no directory part
  unsigned int pathlen;              // length of the directory part with its slash
  unsigned int depth;                // indentation of the trace lines
  unsigned int recursions;           // nesting of searches for intermediate files
  std::vector<tryrule> tryrules;     // the candidates
  std::vector<patdeps> deplist;      // prerequisites found for the candidate being tried
  std::vector<struct file *> temps;  // records given to nested searches
  struct file *spare;                // a cleared record a failed nested search gave back, or null
  std::string depname;               // where prerequisite names are built
  const char *stem;                  // the stem of the candidate being tried, in filename
  unsigned int stemlen;              // its length
  std::string stem_str;              // the stem as $* sees it, once second expansion needs it
  std::string pathdir;               // the directory part, once needed
  bool file_vars_initialized;        // the file's scope is ready for second expansion
  bool specific_rule_matched;        // a target other than a bare % matched
  int core;                          // while recording: where the top stem sits in filename
};

struct target_ref;
// The search being recorded, or null.
recording *rec;

// Whether the search being recorded still tells a replayable story.
static bool recording_on() {
  return rec != nullptr && !rec->spoiled;
}

// Records what target TI of RULE did with the search's name: a replay holds
// only for stems with which every target matches as it did here, which is
// when the target's text lies wholly around the stem. A target that reaches
// into the stem can match only a stem with a certain first or last byte.
static void note_match(const search &s, const struct rule *rule, unsigned int ti, bool matched) {
  const char *target = rule->targets[ti];
  const char *suffix = rule->suffixes[ti];
  size_t prefix_len = suffix - target - 1;
  size_t suffix_len = rule->lens[ti] - prefix_len - 1;
  bool check_lastslash = s.lastslash != nullptr && strchr(target, '/') == nullptr;
  const char *start = check_lastslash ? s.lastslash + 1 : s.filename;
  size_t before = s.filename + s.core - start;
  size_t after = s.namelen - s.core - rec->stem_len;
  const char *end = s.filename + s.namelen;

  bool head_fits = false, tail_fits = false;
  int head_byte = -1, tail_byte = -1;  // the byte the stem must have for the side to fit
  if (prefix_len <= before)
    head_fits = memcmp(target, start, prefix_len) == 0;
  else if (memcmp(target, start, before) == 0)
    head_byte = (unsigned char)target[before];
  if (suffix_len <= after)
    tail_fits = memcmp(suffix, end - suffix_len, suffix_len) == 0;
  else if (memcmp(suffix + suffix_len - after, end - after, after) == 0)
    tail_byte = (unsigned char)suffix[suffix_len - after - 1];

  if (matched != (head_fits && tail_fits)) {
    rec->spoiled = true;
    return;
  }
  if (matched || !(head_fits || head_byte >= 0) || !(tail_fits || tail_byte >= 0)) return;
  if (head_byte >= 0) rec->result->bad_first[head_byte] = true;
  if (tail_byte >= 0) rec->result->bad_last[tail_byte] = true;
}

// A name that ends with the stem is matched against the targets that end in
// its last byte: another stem reads other lists.
static void note_lists_read(const search &s, const std::vector<struct target_ref> *by_last) {
  if (s.core + rec->stem_len != s.namelen) return;
  for (unsigned int c = 0; c < 256; ++c)
    if (!by_last[c].empty()) rec->result->bad_last[c] = true;
}

// The index in the recording of NAME, asked about with the stem at CORE;
// spoils the recording for a name a replay could not build.
static unsigned int note_asked(const char *name, int core) {
  size_t len = strlen(name);
  if (core < 0 || (size_t)core + rec->stem_len > len ||
      memcmp(name + core, rec->stem, rec->stem_len) != 0 || ar_name(name)) {
    rec->spoiled = true;
    return 0;
  }
  auto it = rec->seen.emplace(std::string(name, len), (unsigned int)rec->result->asked.size());
  if (it.second) {
    rec->result->asked.push_back(
        {std::string(name, core), std::string(name + core + rec->stem_len)});
    rec->marked.push_back(false);
  }
  return it.first->second;
}

// A replay rejects a name as impossible only because it marked it itself.
static void note_rejected(const char *name) {
  auto it = rec->seen.find(name);
  if (it == rec->seen.end() || !rec->marked[it->second]) rec->spoiled = true;
}

static void note_marked(unsigned int asked) {
  rec->result->marks.push_back(asked);
  rec->marked[asked] = true;
}

static int stemlen_compare(const tryrule *a, const tryrule *b) {
  if (a->stemlen != b->stemlen) return (int)a->stemlen - (int)b->stemlen;
  return (int)a->order - (int)b->order;
}

static bool same_name(const char *a, const char *b) {
  return a == b || strcmp(a, b) == 0;
}

const char *get_next_word(const char *buffer, unsigned int *length) {
  const char *p = buffer;
  while (ISBLANK(*p)) ++p;
  if (*p == '\0') return nullptr;

  const char *beg = p;
  while (*p != '\0' && !ISBLANK(*p)) {
    char c = *p++;
    if (c == '|') break;
    if (c != '$' || *p == '\0') continue;
    char open = *p++;
    char close = open == '(' ? ')' : open == '{' ? '}' : '\0';
    if (close == '\0') continue;  // a one-character reference such as $@ or $$
    for (int count = 0; *p != '\0'; ++p) {
      if (*p == open) {
        ++count;
      } else if (*p == close && --count < 0) {
        ++p;
        break;
      }
    }
  }
  if (length != nullptr) *length = p - beg;
  return beg;
}

// Where the stem of FILENAME starts for target TI of RULE, and its length.
static const char *stem_of(const search &s, const struct rule *rule, unsigned int ti,
                           bool check_lastslash, unsigned int *stemlen) {
  const char *stem = s.filename + (rule->suffixes[ti] - rule->targets[ti] - 1);
  *stemlen = s.namelen - rule->lens[ti] + 1;
  if (check_lastslash) {
    stem += s.pathlen;
    *stemlen -= s.pathlen;
  }
  return stem;
}

// One target pattern of a rule, found in the index.
struct target_ref {
  struct rule *rule;        // the rule
  unsigned int ti;          // which of its targets
  unsigned int seq;         // position of the target in the rule list, for merging and ordering
  unsigned int suffix_len;  // length of the target's text after its %
  bool anything;            // the rule is non-terminal with a match-anything target
  bool has_slash;           // the target has a directory part of its own
};

// Phase 1 for one target: does it match, and with what stem length?
static bool target_matches(search &s, const struct target_ref &ref, tryrule *out) {
  const struct rule *rule = ref.rule;
  unsigned int ti = ref.ti;
  const char *target = rule->targets[ti];
  const char *suffix = rule->suffixes[ti];
  if (rule->lens[ti] > s.namelen) return false;

  bool check_lastslash = s.lastslash != nullptr && !ref.has_slash;
  unsigned int stemlen = s.namelen - rule->lens[ti] + 1;
  if (check_lastslash && s.pathlen > stemlen) return false;
  const char *stem = stem_of(s, rule, ti, check_lastslash, &stemlen);

  const char *start = check_lastslash ? s.lastslash + 1 : s.filename;
  if (stem > start && memcmp(target, start, stem - start) != 0) return false;
  // The suffix is the end of the name. The first character first: it is usually
  // the period that tells suffixes apart.
  if (*suffix != stem[stemlen] ||
      (ref.suffix_len > 1 && memcmp(suffix + 1, stem + stemlen + 1, ref.suffix_len - 1) != 0))
    return false;

  if (target[1] != '\0') s.specific_rule_matched = true;
  out->matches = ti;
  out->stemlen = stemlen + (check_lastslash ? s.pathlen : 0);
  out->checked_lastslash = check_lastslash;
  return true;
}

// The targets a search for a name ending in some byte reads, in rule order:
// those ending in that byte merged with those ending in %.
struct candidate_list {
  std::vector<const struct target_ref *> eager;     // read first
  std::vector<const struct target_ref *> deferred;  // read only while no specific target matched
  bool built = false;  // whether it was merged since the index was built
};

// The targets of the pattern rules by the last character of their suffix; those
// that end in % match names ending in anything. A search reads only the lists
// that can match, in rule order, instead of every rule.
struct rule_index {
  std::vector<target_ref> by_last[256];  // targets whose suffix ends in that byte
  std::vector<target_ref> open_ended;    // targets that end in %
  std::vector<target_ref> for_nested;    // those less the match-anything ones a nested search skips
  candidate_list merged[2][256];         // by nesting (outer, nested) and last byte, once needed
  unsigned long serial = 0;              // pattern_rules_serial when built
  struct rule *first = nullptr;          // the list's head when built
  struct rule *last = nullptr;           // and its tail
  bool built = false;                    // whether it was built at all
};

static rule_index rules_by_suffix;
// Rules whose prerequisites a search is checking; a nested search skips them.
unsigned int rules_in_use;

// A match-anything rule makes no intermediate file unless it is terminal.
static bool skipped_when_nested(const struct rule *rule, unsigned int ti) {
  return rule->targets[ti][1] == '\0' && !rule->terminal;
}

// A non-terminal rule with a match-anything target is dropped from the
// candidates whenever a specific target matched.
static bool dropped_by_specific(const struct rule *rule) {
  if (rule->terminal) return false;
  for (unsigned int j = 0; j < rule->num; ++j)
    if (rule->targets[j][1] == '\0') return true;
  return false;
}

static rule_index &current_index() {
  rule_index &ix = rules_by_suffix;
  if (ix.built && ix.serial == pattern_rules_serial && ix.first == pattern_rules &&
      ix.last == last_pattern_rule)
    return ix;
  for (auto &list : ix.by_last) list.clear();
  ix.open_ended.clear();
  ix.for_nested.clear();
  for (auto &row : ix.merged)
    for (candidate_list &c : row) c.built = false;
  unsigned int seq = 0;
  for (struct rule *rule = pattern_rules; rule != nullptr; rule = rule->next) {
    // Whether a rule is terminal is settled before any search reads the list.
    bool anything = dropped_by_specific(rule);
    for (unsigned int ti = 0; ti < rule->num; ++ti, ++seq) {
      unsigned char last = rule->targets[ti][rule->lens[ti] - 1];
      const char *target = rule->targets[ti];
      target_ref ref = {rule,     ti,
                        seq,      (unsigned int)strlen(rule->suffixes[ti]),
                        anything, strchr(target, '/') != nullptr};
      (last == '%' ? ix.open_ended : ix.by_last[last]).push_back(ref);
      if (last == '%' && !skipped_when_nested(rule, ti)) ix.for_nested.push_back(ref);
    }
  }
  ix.serial = pattern_rules_serial;
  ix.first = pattern_rules;
  ix.last = last_pattern_rule;
  ix.built = true;
  return ix;
}

static void consider_target(search &s, const target_ref &ref) {
  struct rule *rule = ref.rule;
  // A rule written with prerequisites and no recipe only cancels others; one
  // in use is skipped (and was reported once).
  if ((rule->deps != nullptr && rule->cmds == nullptr) || rule->in_use) return;
  tryrule t;
  bool matched = target_matches(s, ref, &t);
  if (recording_on()) note_match(s, rule, ref.ti, matched);
  if (!matched) return;
  // A rule with neither prerequisites nor recipe only marks a specific match.
  if (rule->deps == nullptr && rule->cmds == nullptr) return;
  t.rule = rule;
  t.order = ref.seq;
  s.tryrules.push_back(t);
}

// Merges A and B in rule order. The candidates that a specific match drops go
// apart: most searches would otherwise read every match-anything rule.
static void merge_candidates(const std::vector<target_ref> &a, const std::vector<target_ref> &b,
                             candidate_list *out) {
  out->eager.clear();
  out->deferred.clear();
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    bool from_a = j == b.size() || (i < a.size() && a[i].seq < b[j].seq);
    const target_ref *ref = from_a ? &a[i++] : &b[j++];
    (ref->anything ? out->deferred : out->eager).push_back(ref);
  }
  out->built = true;
}

static void find_candidates(search &s) {
  // Every rule in use is one the scan of the whole list would meet and skip.
  for (unsigned int i = 0; i < rules_in_use; ++i)
    DBW(db_implicit, s.depth, _("Avoiding implicit rule recursion.\n"));
  rule_index &ix = current_index();
  unsigned char last = s.namelen > 0 ? s.filename[s.namelen - 1] : 0;
  bool nested = s.recursions > 0;
  if (recording_on()) note_lists_read(s, ix.by_last);
  candidate_list &c = ix.merged[nested][last];
  if (!c.built) merge_candidates(ix.by_last[last], nested ? ix.for_nested : ix.open_ended, &c);
  for (const target_ref *ref : c.eager) consider_target(s, *ref);
  // A deferred rule's other target may itself be a specific match.
  for (const target_ref *ref : c.deferred) {
    if (s.specific_rule_matched) break;
    consider_target(s, *ref);
  }
}

// Shortest stem first; then, when a specific rule matched, no non-terminal
// match-anything rule.
static void order_candidates(search &s) {
  // The candidates come in rule order, mostly already sorted by stem length: an
  // insertion sort does little more than read them.
  std::vector<tryrule> &v = s.tryrules;
  for (size_t i = 1; i < v.size(); ++i) {
    tryrule t = v[i];
    size_t j = i;
    for (; j > 0 && stemlen_compare(&t, &v[j - 1]) < 0; --j) v[j] = v[j - 1];
    v[j] = t;
  }
  if (!s.specific_rule_matched) return;
  for (tryrule &t : s.tryrules) {
    if (t.rule->terminal) continue;
    for (unsigned int j = 0; j < t.rule->num; ++j)
      if (t.rule->targets[j][1] == '\0') {
        t.rule = nullptr;
        break;
      }
  }
}

// Frees what a nested search left in a record and phase 4 did not take over.
static void clear_temp(struct file *f) {
  free_dep_chain(f->deps);
  free_dep_chain(f->also_make);
  if (f->variables != nullptr) free_variable_set(f->variables);
  if (f->pat_variables != nullptr) free_variable_set(f->pat_variables);
}

static void release_temp(struct file *f) {
  clear_temp(f);
  free(f);
}

// A zeroed record for a nested search. Most such searches fail, so the record
// of the last failed one is used again rather than freed and allocated anew.
static struct file *take_temp(search &s) {
  struct file *f = s.spare;
  if (f == nullptr) return (struct file *)xcalloc(sizeof(struct file));
  s.spare = nullptr;
  memset((void *)f, 0, sizeof(struct file));
  return f;
}

// Searches a rule for NAME as an intermediate file; fills PAT when one is found.
// NAME stays valid during the nested search, and most such searches fail, so
// it is interned only for a record that is kept.
static bool find_intermediate(search &s, const char *name, int core, unsigned int asked,
                              const dir_probe &probe, patdeps *pat) {
  DBW(db_implicit, s.depth, _("Looking for a rule with intermediate file `%s'.\n"), name);
  struct file *imf = take_temp(s);
  imf->name = name;
  if (rec != nullptr) rec->next_core = core;
  if (pattern_search(imf, 0, s.depth + 1, s.recursions + 1)) {
    // The nested search left the target pattern it matched in the name.
    pat->pattern = imf->name;
    imf->name = strcache_add(name);
    pat->file = imf;
    s.temps.push_back(imf);
    return true;
  }
  clear_temp(imf);
  s.spare = imf;
  probed_file_impossible(name, &probe);
  if (recording_on()) note_marked(asked);
  return false;
}

static bool explicit_prereq(const struct file *file, const char *name) {
  for (const struct dep *d = file->deps; d != nullptr; d = d->next)
    if (same_name(dep_name(d), name)) return true;
  return false;
}

// The record of NAME, which PROBE describes.
static struct file *lookup_probed(const char *name, const dir_probe &probe) {
  // With no slash the name is its own last component, already hashed.
  return probe.base == name ? lookup_plain_file(name, probe.base_hash) : lookup_file(name);
}

// Whether NAME is one of FILE's prerequisites, has a record or exists. A name
// the directory cache already lists needs no lookup in the files table.
static bool known_prereq(const struct file *file, const char *name, const dir_probe &probe) {
  if (probe.listed == 1) return true;
  if (explicit_prereq(file, name)) return true;
  return lookup_probed(name, probe) != nullptr || probed_file_exists_p(name, &probe);
}

// Checks one prerequisite name of candidate T, with the top stem at CORE when
// recording; true when it is accepted. A name is interned only once it is
// kept, as most names tried are never seen again.
static bool check_prereq(search &s, tryrule &t, const char *name, int core, bool ignore_mtime,
                         bool is_rule, bool intermed_ok) {
  // One directory-cache lookup answers both whether the name is impossible
  // and, should no record name it, whether it exists.
  struct dir_probe probe;
  if (file_impossible_probe(name, &probe)) {
    if (recording_on()) note_rejected(name);
    DBW(db_implicit, s.depth,
        is_rule ? _("Rejecting impossible rule prerequisite `%s'.\n")
                : _("Rejecting impossible implicit prerequisite `%s'.\n"),
        name);
    // It will not become possible in the second pass either.
    t.rule = nullptr;
    return false;
  }

  patdeps pat = {};
  pat.ignore_mtime = ignore_mtime;
  DBW(db_implicit, s.depth,
      is_rule ? _("Trying rule prerequisite `%s'.\n") : _("Trying implicit prerequisite `%s'.\n"),
      name);

  unsigned int asked = recording_on() ? note_asked(name, core) : 0;
  bool found = known_prereq(s.file, name, probe);
  if (!found) {
    const char *vname = vpath_search(name, nullptr, nullptr, nullptr);
    if (vname != nullptr) {
      DBW(db_implicit, s.depth, _("Found prerequisite `%s' as VPATH `%s'\n"), name, vname);
      found = true;
    }
  }
  if (!found && intermed_ok) found = find_intermediate(s, name, core, asked, probe, &pat);
  if (!found) return false;
  // A replay holds only for names nothing knows.
  if (rec != nullptr) rec->spoiled = true;
  pat.name = pat.file != nullptr ? pat.file->name : strcache_add(name);
  s.deplist.push_back(pat);
  return true;
}

// The name a prerequisite pattern gives without second expansion; valid until
// the name buffer is used again. *CORE gets where the top stem lands in it, or
// -1 where it does not.
static const char *simple_prereq_name(search &s, const char *text, bool checked_lastslash,
                                      int *core) {
  *core = -1;
  const char *p = strchr(text, '%');
  if (p == nullptr) return text;
  s.depname.clear();
  if (checked_lastslash) s.depname.append(s.filename, s.pathlen);
  int stem_at = (int)(s.stem - s.filename);
  if (recording_on() && s.core >= stem_at && s.core + rec->stem_len <= stem_at + s.stemlen)
    *core = (int)s.depname.size() + (int)(p - text) + (s.core - stem_at);
  s.depname.append(text, p - text).append(s.stem, s.stemlen).append(p + 1);
  return s.depname.c_str();
}

// Expands one word of a second-expansion prerequisite; its % stands for $* so
// that the stem itself is not expanded.
static struct dep *expand_word(search &s, const char *word, unsigned int len, bool order_only,
                               bool checked_lastslash, bool *stem_defined) {
  const char *p = lindex(word, word + len, '%');
  s.depname.assign(word, len);
  if (p != nullptr) s.depname.replace(p - word, 1, "$*");
  bool add_dir = p != nullptr && checked_lastslash;

  if (!s.file_vars_initialized) {
    initialize_file_variables(s.file, 0);
    set_file_variables(s.file);
    s.file_vars_initialized = true;
    *stem_defined = true;
  } else if (!*stem_defined) {
    define_variable_for_file("*", 1, s.file->stem, o_automatic, 0, s.file);
    *stem_defined = true;
  }

  char *expanded = variable_expand_for_file(s.depname.c_str(), s.file);
  return PARSE_FILE_SEQ(&expanded, dep, order_only ? '\0' : '|',
                        add_dir ? s.pathdir.c_str() : nullptr, 0);
}

static void note_prereq_count(unsigned int deps_found) {
  if (deps_found > max_pattern_deps) max_pattern_deps = deps_found;
}

// The names of one second-expansion link, checked as they come.
static bool check_expanded_link(search &s, tryrule &t, const struct dep *dep, bool intermed_ok,
                                bool *stem_defined, unsigned int *deps_found) {
  // What an expansion gives depends on more than the stem.
  if (rec != nullptr) rec->spoiled = true;
  // The stem is visible as $* while the prerequisites are expanded; only an
  // expansion reads it, so a plain candidate makes no copy.
  if (!*stem_defined) {
    s.stem_str.assign(s.stem, s.stemlen);
    s.file->stem = s.stem_str.c_str();
  }
  bool order_only = false;
  const char *nptr = dep->name;
  unsigned int len;
  while ((nptr = get_next_word(nptr, &len)) != nullptr) {
    if (!order_only && len == 1 && *nptr == '|') {
      order_only = true;
      nptr += len;
      continue;
    }
    struct dep *dl = expand_word(s, nptr, len, order_only, t.checked_lastslash, stem_defined);
    nptr += len;
    for (struct dep *d = dl; d != nullptr; d = d->next) {
      ++*deps_found;
      if (order_only) d->ignore_mtime = 1;
    }
    note_prereq_count(*deps_found);

    bool ok = true;
    for (struct dep *d = dl; d != nullptr && ok; d = d->next)
      ok = check_prereq(s, t, d->name, -1, d->ignore_mtime, false, intermed_ok);
    free_dep_chain(dl);
    if (!ok) return false;
  }
  return true;
}

// RULE is T's rule; T loses it when a prerequisite turns out impossible.
static bool check_prereqs(search &s, tryrule &t, const struct rule *rule, bool intermed_ok) {
  bool stem_defined = false;
  unsigned int deps_found = 0;
  for (const struct dep *dep = rule->deps; dep != nullptr; dep = dep->next) {
    if (dep->need_2nd_expansion) {
      if (!check_expanded_link(s, t, dep, intermed_ok, &stem_defined, &deps_found)) return false;
      continue;
    }
    note_prereq_count(++deps_found);
    const char *text = dep_name(dep);
    int core;
    const char *name = simple_prereq_name(s, text, t.checked_lastslash, &core);
    if (!check_prereq(s, t, name, core, dep->ignore_mtime, name == text, intermed_ok)) return false;
  }
  return true;
}

// Phase 3 for one candidate: true when the rule applies.
static bool try_candidate(search &s, tryrule &t, bool intermed_ok) {
  struct rule *rule = t.rule;
  unsigned int stemlen;
  const char *stem = stem_of(s, rule, t.matches, t.checked_lastslash, &stemlen);
  if (t.checked_lastslash && s.pathdir.empty()) s.pathdir.assign(s.filename, s.pathlen);
  DBW(db_implicit, s.depth, _("Trying pattern rule with stem `%.*s'.\n"), (int)stemlen, stem);
  s.stem = stem;
  s.stemlen = stemlen;
  s.deplist.clear();
  if (rule->deps == nullptr) return true;

  const char *saved_stem = s.file->stem;
  rule->in_use = 1;
  ++rules_in_use;
  bool ok = check_prereqs(s, t, rule, intermed_ok);
  s.file->stem = saved_stem;
  rule->in_use = 0;
  --rules_in_use;
  return ok;
}

static tryrule *find_applicable(search &s) {
  for (int intermed_ok = 0; intermed_ok < 2; ++intermed_ok)
    for (tryrule &t : s.tryrules) {
      if (t.rule == nullptr) continue;
      // Terminal rules take only prerequisites that already exist.
      if (intermed_ok && t.rule->terminal) continue;
      if (try_candidate(s, t, intermed_ok)) return &t;
    }
  return nullptr;
}

// Gives the intermediate file of PAT a real record with what the nested search found.
static void enter_intermediate(const patdeps &pat) {
  struct file *imf = pat.file;
  struct file *f = lookup_file(imf->name);
  // An intermediate that is already some other target's prerequisite stays.
  if (f != nullptr)
    f->precious = 1;
  else
    f = enter_file(imf->name);

  f->deps = imf->deps;
  f->cmds = imf->cmds;
  f->stem = imf->stem;
  f->variables = imf->variables;
  f->pat_variables = imf->pat_variables;
  f->pat_searched = imf->pat_searched;
  f->also_make = imf->also_make;
  f->is_target = 1;
  f->intermediate = 1;
  f->tried_implicit = 1;
  imf->deps = imf->also_make = nullptr;
  imf->variables = imf->pat_variables = nullptr;

  struct file *pattern = lookup_file(pat.pattern);
  if (pattern != nullptr && pattern->precious) f->precious = 1;

  for (struct dep *d = f->deps; d != nullptr; d = d->next) {
    d->file = enter_file(d->name);
    d->name = nullptr;
    // A prerequisite a terminal rule found needs no search of its own.
    d->file->tried_implicit |= d->changed;
  }
}

static void add_found_prereqs(search &s, const struct rule *rule) {
  struct file *file = s.file;
  for (auto pat = s.deplist.rbegin(); pat != s.deplist.rend(); ++pat) {
    if (pat->file != nullptr) enter_intermediate(*pat);

    struct dep *d = (struct dep *)xcalloc(sizeof(struct dep));
    d->ignore_mtime = pat->ignore_mtime;
    const char *name = pat->name;
    // A nested search leaves the entering to the level above.
    if (s.recursions > 0) {
      d->name = name;
    } else {
      d->file = lookup_file(name);
      if (d->file == nullptr) d->file = enter_file(name);
    }
    if (pat->file == nullptr && rule->terminal) {
      if (d->file == nullptr)
        d->changed = 1;
      else
        d->file->tried_implicit = 1;
    }
    d->next = file->deps;
    file->deps = d;
  }
}

static bool precious_pattern(const char *target) {
  struct file *f = lookup_file(target);
  return f != nullptr && f->precious;
}

// The other targets of a rule with several: made by the same recipe run.
static void add_also_make(search &s, const struct rule *rule, unsigned int matched) {
  struct file *file = s.file;
  for (unsigned int i = 0; i < rule->num; ++i) {
    if (i == matched) continue;
    const char *target = rule->targets[i];
    size_t prefix = rule->suffixes[i] - target - 1;
    std::string name(target, prefix);
    name.append(file->stem).append(rule->suffixes[i]);

    struct dep *d = (struct dep *)xcalloc(sizeof(struct dep));
    d->name = strcache_add(name.c_str());
    d->file = enter_file(d->name);
    d->next = file->also_make;
    file->also_make = d;
    if (precious_pattern(target)) d->file->precious = 1;
    // A target, so that it is neither taken for an intermediate nor found on disk yet.
    d->file->is_target = 1;
  }
}

// Phase 4: gives the file the rule of candidate T.
static void apply_rule(search &s, const tryrule &t) {
  struct rule *rule = t.rule;
  struct file *file = s.file;
  const char *target = rule->targets[t.matches];
  // An enclosing search wants to know which pattern made the intermediate.
  if (s.recursions > 0) file->name = target;

  add_found_prereqs(s, rule);

  if (t.checked_lastslash)
    file->stem = strcache_add(std::string(s.filename, s.pathlen).append(s.stem, s.stemlen).c_str());
  else
    file->stem = strcache_add_len(s.stem, s.stemlen);
  file->cmds = rule->cmds;
  file->is_target = 1;
  if (precious_pattern(target)) file->precious = 1;

  if (rule->num > 1) add_also_make(s, rule, t.matches);
}

static void setup_search(search &s, struct file *file, int archive, unsigned int depth,
                         unsigned int recursions) {
  s.file = file;
  s.filename = archive ? strchr(file->name, '(') : file->name;
  s.namelen = strlen(s.filename);
  s.depth = depth;
  s.recursions = recursions;
  s.lastslash = nullptr;
  // dir/ has no directory part of its own; a member's name has none at all.
  if (!archive && !ar_name(s.filename)) {
    s.lastslash = strrchr(s.filename, '/');
    if (s.lastslash != nullptr && s.lastslash[1] == '\0') s.lastslash = nullptr;
  }
  s.pathlen = s.lastslash != nullptr ? s.lastslash - s.filename + 1 : 0;
  s.file_vars_initialized = false;
  s.specific_rule_matched = false;
  s.core = -1;
  if (!recording_on()) return;
  s.core = recursions == 0 ? 0 : rec->next_core;
  // The stem must lie after the directory part, or another stem names another directory.
  if (s.core < (int)s.pathlen || archive) rec->spoiled = true;
}

// The states of the searches under way, innermost last. Every failed
// intermediate search would otherwise allocate its candidate and prerequisite
// lists and name buffers afresh; a kept state reuses their storage.
struct search_pool {
  std::vector<std::unique_ptr<search>> states;  // one per nesting level reached so far
  size_t active = 0;                            // how many are in use
};

static search_pool pool;

// Takes the state of the next nesting level for the lifetime of one search.
struct pooled_search {
  search &s;
  pooled_search() : s(acquire()) {}
  ~pooled_search() { --pool.active; }
  static search &acquire() {
    if (pool.active == pool.states.size()) {
      pool.states.push_back(std::make_unique<search>());
      pool.states.back()->spare = nullptr;
    }
    search &s = *pool.states[pool.active++];
    s.tryrules.clear();
    s.deplist.clear();
    s.temps.clear();
    s.pathdir.clear();
    return s;
  }
};

int pattern_search(struct file *file, int archive, unsigned int depth, unsigned int recursions) {
  pooled_search state;
  search &s = state.s;
  setup_search(s, file, archive, depth, recursions);

  find_candidates(s);
  tryrule *found = nullptr;
  if (!s.tryrules.empty()) {
    order_candidates(s);
    found = find_applicable(s);
    if (found != nullptr) apply_rule(s, *found);
  }
  for (struct file *imf : s.temps) release_temp(imf);
  return found != nullptr;
}

int try_implicit_rule(struct file *file, unsigned int depth) {
  DBW(db_implicit, depth, _("Looking for an implicit rule for `%s'.\n"), file->name);
  if (search_file(file, depth)) return 1;

  if (ar_name(file->name)) {
    DBW(db_implicit, depth, _("Looking for archive-member implicit rule for `%s'.\n"), file->name);
    if (pattern_search(file, 1, depth, 0)) return 1;
  }
  return 0;
}
