// Implicit rule search: finding the pattern rule that can make a file with no
// recipe of its own, chaining through intermediate files when needed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
static recording *rec;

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
static unsigned int rules_in_use;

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

// The failed searches recorded, by the tail of the name; a build has few tails.
static std::vector<std::unique_ptr<failed_search>> failed_searches;
#define MAX_TAILS 32
// A tail whose searches keep succeeding or spoiling is left alone after that many.
#define MAX_ATTEMPTS 8

// The length of the stem of a name: up to its last period, or all of it.
static size_t stem_length(const char *name, size_t len) {
  const char *dot = (const char *)memrchr(name, '.', len);
  return dot != nullptr && dot != name ? dot - name : len;
}

// Whether a search for FILE may be recorded or replayed at all: the trace must
// come out whole, and nothing but the names around the stem may matter.
static bool plain_search(const struct file *file) {
  return !ISDB(db_implicit) && file->deps == nullptr && rules_in_use == 0 && !vpath_in_use() &&
         strpbrk(file->name, "/()") == nullptr;
}

static failed_search *failed_search_for(const char *tail) {
  for (auto &f : failed_searches)
    if (f->tail == tail) return f.get();
  if (failed_searches.size() == MAX_TAILS) return nullptr;
  failed_searches.push_back(std::make_unique<failed_search>());
  failed_searches.back()->tail = tail;
  return failed_searches.back().get();
}

static bool still_holds(const failed_search &f) {
  return f.serial == pattern_rules_serial && f.first == pattern_rules &&
         f.last == last_pattern_rule;
}

static bool stem_fits(const failed_search &f, const char *stem, size_t len) {
  return !f.bad_first[(unsigned char)stem[0]] && !f.bad_last[(unsigned char)stem[len - 1]];
}

// The suffixes of the names a recorded search asked about, each with the
// prefixes it came with, hashed from the end so that a name is matched against
// all of them by reading its last few bytes once.
struct affix_list {
  uint64_t key;                          // suffix_key of the suffix
  std::vector<std::string> prefixes;     // the whole prefixes
  std::vector<std::string> tails;        // the same without their directory parts
  std::vector<struct directory *> dirs;  // and the directory of each
};

#define MAX_SUFFIX 32

// A way a name a replay marks may give another stem than the one replayed,
// under the affixes of another name asked about in the same listing: when the
// stem followed by the mark's suffix begins with START, and the mark's prefix
// (past its directory part) followed by the stem ends with END.
struct crossing {
  std::string start;   // the part of the other prefix past the mark's, or empty
  std::string end;     // the part of the other suffix before the mark's, or empty
  std::string tail;    // the mark's prefix past its directory part
  std::string suffix;  // the mark's suffix
};

// The stems that names some table knows give under the affixes of a recorded
// search: a stem that is not among them gives only unknown names. Names are
// noted as the files table and the directory cache come to know them.
struct known_stems {
  std::vector<affix_list> lists;           // one per suffix
  std::vector<int> slots;                  // index + 1 in lists by suffix key, or 0
  bool length_used[MAX_SUFFIX + 1];        // whether some suffix is that long
  size_t longest;                          // the longest suffix
  std::vector<uint64_t> stems;             // hashes of the stems known, 0 for a free slot
  size_t count;                            // stems in the set
  uint64_t last;                           // the stem noted last, as names come in runs
  std::vector<struct directory *> dirs;    // the directories of the names asked
  std::vector<struct crossing> crossings;  // how a replay's marks may give other stems
  bool marks_cross;                        // whether they give another stem for any stem
};

// The key of a suffix of LEN bytes whose bytes from the end hashed to HASH.
static uint64_t suffix_key(uint64_t hash, size_t len) {
  return (hash ^ len) * 0x9e3779b97f4a7c15u | 1;
}

// The hash of one more byte C before the bytes hashed to H.
static uint64_t hash_back(uint64_t h, unsigned char c) {
  return (h ^ c) * 0x100000001b3u;
}

#define HASH_BACK_START 0xcbf29ce484222325u

static uint64_t suffix_key_of(const std::string &suffix) {
  uint64_t h = HASH_BACK_START;
  for (size_t i = suffix.size(); i > 0; --i) h = hash_back(h, (unsigned char)suffix[i - 1]);
  return suffix_key(h, suffix.size());
}

static const affix_list *find_affixes(const known_stems &k, uint64_t key) {
  size_t mask = k.slots.size() - 1;
  for (size_t i = key & mask;; i = (i + 1) & mask) {
    int at = k.slots[i];
    if (at == 0) return nullptr;
    if (k.lists[at - 1].key == key) return &k.lists[at - 1];
  }
}

static uint64_t stem_hash(const char *stem, size_t len) {
  uint64_t h = str_hash_len(stem, len);
  return h != 0 ? h : 1;
}

static bool stem_known(const known_stems &k, uint64_t h) {
  size_t mask = k.stems.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    if (k.stems[i] == h) return true;
    if (k.stems[i] == 0) return false;
  }
}

static void add_stem(known_stems &k, uint64_t h) {
  if ((k.count + 1) * 2 > k.stems.size()) {
    std::vector<uint64_t> old(k.stems.size() * 2, 0);
    old.swap(k.stems);
    k.count = 0;
    for (uint64_t x : old)
      if (x != 0) add_stem(k, x);
  }
  size_t mask = k.stems.size() - 1;
  size_t i = h & mask;
  for (; k.stems[i] != 0; i = (i + 1) & mask)
    if (k.stems[i] == h) return;
  k.stems[i] = h;
  ++k.count;
}

// Notes the stems NAME (LEN bytes) gives: as a whole name, or as a last
// component in the listing LISTING. More stems than the names' own only cost
// full searches.
static void note_stems(known_stems &k, const char *name, size_t len,
                       const struct directory_contents *listing) {
  uint64_t h = HASH_BACK_START;
  size_t longest = k.longest < len ? k.longest : len - 1;
  for (size_t n = 0; n <= longest; ++n) {
    if (n > 0) h = hash_back(h, (unsigned char)name[len - n]);
    if (!k.length_used[n]) continue;
    const affix_list *a = find_affixes(k, suffix_key(h, n));
    if (a == nullptr) continue;
    const std::vector<std::string> &prefixes = listing != nullptr ? a->tails : a->prefixes;
    for (size_t i = 0; i < prefixes.size(); ++i) {
      const std::string &p = prefixes[i];
      if (p.size() + n >= len || memcmp(name, p.data(), p.size()) != 0) continue;
      if (listing != nullptr && directory_listing(a->dirs[i]) != listing) continue;
      const char *stem = name + p.size();
      size_t stem_len = len - p.size() - n;
      // A stem with a slash is never searched for this way.
      if (memchr(stem, '/', stem_len) != nullptr) continue;
      uint64_t sh = stem_hash(stem, stem_len);
      if (sh == k.last) continue;
      k.last = sh;
      add_stem(k, sh);
    }
  }
}

// The directory of the names with PREFIX, which the recorded search looked up.
static struct directory *prefix_directory(const std::string &prefix, std::string *tail) {
  size_t slash = prefix.rfind('/');
  size_t dir_len = slash == std::string::npos ? 0 : slash + 1;
  *tail = prefix.substr(dir_len);
  const char *base;
  return path_directory((prefix.substr(0, dir_len) + "_").c_str(), &base);
}

// The index of F's names, or null when some name is one the index could miss.
static std::unique_ptr<known_stems> index_affixes(const failed_search &f) {
  auto k = std::make_unique<known_stems>();
  memset(k->length_used, 0, sizeof k->length_used);
  k->longest = 0;
  for (const asked_name &a : f.asked) {
    // The files table knows such a name without its leading ./.
    if (a.suffix.size() > MAX_SUFFIX || a.prefix.compare(0, 2, "./") == 0) return nullptr;
    std::string tail;
    struct directory *dir = prefix_directory(a.prefix, &tail);
    bool seen_dir = false;
    for (struct directory *d : k->dirs) seen_dir |= d == dir;
    if (!seen_dir) k->dirs.push_back(dir);
    uint64_t key = suffix_key_of(a.suffix);
    affix_list *list = nullptr;
    for (affix_list &l : k->lists)
      if (l.key == key) list = &l;
    if (list == nullptr) {
      k->lists.push_back({key, {}, {}, {}});
      list = &k->lists.back();
    }
    list->prefixes.push_back(a.prefix);
    list->tails.push_back(tail);
    list->dirs.push_back(dir);
    k->length_used[a.suffix.size()] = true;
    if (a.suffix.size() > k->longest) k->longest = a.suffix.size();
  }
  size_t size = 16;
  while (size < k->lists.size() * 2) size *= 2;
  k->slots.assign(size, 0);
  for (size_t i = 0; i < k->lists.size(); ++i) {
    size_t j = k->lists[i].key & (size - 1);
    while (k->slots[j] != 0) j = (j + 1) & (size - 1);
    k->slots[j] = (int)i + 1;
  }
  k->stems.assign(1024, 0);
  k->count = 0;
  k->last = 0;
  return k;
}

// Whether names in directories A and B may be in one listing. A directory's
// listing is settled when it is first looked up, but for one that cannot be
// read, which gets a listing of its own once a name in it is marked.
static bool same_listing(const struct directory *a, const struct directory *b) {
  return a == b ||
         (directory_listing(a) != nullptr && directory_listing(a) == directory_listing(b));
}

// Finds how the names F marks may give other stems under F's affixes.
static void find_crossings(const failed_search &f, known_stems &k) {
  k.marks_cross = false;
  for (unsigned int m : f.marks) {
    std::string tm;
    struct directory *dm = prefix_directory(f.asked[m].prefix, &tm);
    const std::string &sm = f.asked[m].suffix;
    for (const asked_name &a : f.asked) {
      std::string ta;
      if (!same_listing(dm, prefix_directory(a.prefix, &ta))) continue;
      const std::string &sa = a.suffix;
      if (ta == tm && sa == sm) continue;  // the replayed stem itself
      crossing c = {{}, {}, tm, sm};
      if (ta.size() <= tm.size()) {
        if (tm.compare(0, ta.size(), ta) != 0) continue;
      } else {
        if (ta.compare(0, tm.size(), tm) != 0) continue;
        c.start = ta.substr(tm.size());
      }
      if (sa.size() <= sm.size()) {
        if (sm.compare(sm.size() - sa.size(), sa.size(), sa) != 0) continue;
      } else {
        if (sa.compare(sa.size() - sm.size(), sm.size(), sm) != 0) continue;
        c.end = sa.substr(0, sa.size() - sm.size());
      }
      if (c.start.empty() && c.end.empty()) k.marks_cross = true;
      bool seen = false;
      for (const crossing &o : k.crossings)
        seen |= o.start == c.start && o.end == c.end && o.tail == c.tail && o.suffix == c.suffix;
      if (!seen) k.crossings.push_back(c);
    }
  }
}

// Whether the text STEM followed by SUFFIX begins with START.
static bool begins_with(const char *stem, size_t len, const std::string &suffix,
                        const std::string &start) {
  size_t in_stem = start.size() < len ? start.size() : len;
  if (memcmp(stem, start.data(), in_stem) != 0) return false;
  size_t rest = start.size() - in_stem;
  return rest <= suffix.size() && suffix.compare(0, rest, start, in_stem, rest) == 0;
}

// Whether the text PREFIX followed by STEM ends with END.
static bool ends_with(const std::string &prefix, const char *stem, size_t len,
                      const std::string &end) {
  size_t in_stem = end.size() < len ? end.size() : len;
  if (memcmp(stem + len - in_stem, end.data() + end.size() - in_stem, in_stem) != 0) return false;
  size_t rest = end.size() - in_stem;
  return rest <= prefix.size() && prefix.compare(prefix.size() - rest, rest, end, 0, rest) == 0;
}

// Whether the names a replay of STEM marks give no other stem under K's affixes.
static bool marks_give_only(const known_stems &k, const char *stem, size_t len) {
  if (k.marks_cross) return false;
  for (const crossing &c : k.crossings)
    if (begins_with(stem, len, c.suffix, c.start) && ends_with(c.tail, stem, len, c.end))
      return false;
  return true;
}

static void note_listed_name(const char *name, size_t len, const struct directory_contents *listing,
                             void *k) {
  note_stems(*(known_stems *)k, name, len, listing);
}

// How many recorded searches have an index.
static unsigned int indexed_searches;

// Builds F's index from every name the tables know now. A search is indexed
// when first replayed, as most tails are never replayed at all.
static void index_known_names(failed_search &f) {
  f.indexed = true;
  f.known = index_affixes(f);
  if (f.known == nullptr) return;
  ++indexed_searches;
  find_crossings(f, *f.known);
  for (unsigned long i = 0; i < files.ht_size; ++i) {
    const struct file *file = (const struct file *)files.ht_vec[i];
    if (!HASH_VACANT(file)) note_stems(*f.known, file->hname, strlen(file->hname), nullptr);
  }
  for_each_listed_name(note_listed_name, f.known.get());
}

// The index a replay's marks need not be noted in, or null.
static const known_stems *unmoved;

void note_known_name(const char *name, size_t len, const struct directory_contents *listing) {
  if (indexed_searches == (unmoved != nullptr ? 1u : 0u)) return;
  for (auto &f : failed_searches)
    if (f->known != nullptr && f->known.get() != unmoved && len > 0)
      note_stems(*f->known, name, len, listing);
}

// The names a replay marks impossible, laid out once for a recorded search and
// a stem length: a replay of the next stem only copies the stem into them.
struct replay_layout {
  const failed_search *owner = nullptr;  // the search laid out
  unsigned long generation = 0;          // its generation then
  size_t stem_len = 0;                   // the stem length laid out for
  std::string text;                      // the names, each ended by a null byte
  std::vector<unsigned int> starts;      // where each name starts in text
  std::vector<unsigned int> bases;       // where its last component starts, from its start
  std::vector<unsigned int> stem_ats;    // where the stem goes, from its start
  std::vector<unsigned int> base_lens;   // the length of its last component
  std::vector<struct directory *> dirs;  // its directory
};

static replay_layout layout;

static void lay_out(const failed_search &f, size_t stem_len) {
  layout.owner = &f;
  layout.generation = f.generation;
  layout.stem_len = stem_len;
  layout.text.clear();
  layout.starts.clear();
  layout.bases.clear();
  layout.stem_ats.clear();
  layout.base_lens.clear();
  layout.dirs.clear();
  for (unsigned int m : f.marks) {
    const asked_name &a = f.asked[m];
    std::string tail;
    // Directory records live as long as the cache.
    layout.dirs.push_back(prefix_directory(a.prefix, &tail));
    layout.starts.push_back((unsigned int)layout.text.size());
    layout.bases.push_back((unsigned int)(a.prefix.size() - tail.size()));
    layout.stem_ats.push_back((unsigned int)a.prefix.size());
    layout.base_lens.push_back((unsigned int)(tail.size() + stem_len + a.suffix.size()));
    layout.text.append(a.prefix).append(stem_len, '_').append(a.suffix).push_back('\0');
  }
}

// Copies the LEN bytes of a stem, which are few, without a call.
static void copy_stem(char *to, const char *from, size_t len) {
  if (len >= 8) {
    memcpy(to, from, len);
  } else if (len >= 4) {
    uint32_t head, tail;
    memcpy(&head, from, 4);
    memcpy(&tail, from + len - 4, 4);
    memcpy(to, &head, 4);
    memcpy(to + len - 4, &tail, 4);
  } else {
    to[0] = from[0];
    to[len / 2] = from[len / 2];
    to[len - 1] = from[len - 1];
  }
}

// Whether every directory F asks about has its listing read to its end, if
// it has one: the rest of a listing may have any name.
static bool listings_complete(const known_stems &k) {
  for (struct directory *dir : k.dirs)
    if (dir_listing_state(dir) < 0) return false;
  return true;
}

// Repeats F for STEM when no name it asks about is known, and then only its
// marks; false, having changed nothing, when some name may be known.
static bool replay_failed_search(failed_search &f, const char *stem, size_t len) {
  if (!f.indexed) index_known_names(f);
  const known_stems *k = f.known.get();
  if (k == nullptr || stem_known(*k, stem_hash(stem, len))) return false;
  if (!listings_complete(*k)) return false;
  if (layout.owner != &f || layout.generation != f.generation || layout.stem_len != len)
    lay_out(f, len);
  char *text = layout.text.data();
  // The marks give the replayed stem, which is not searched for again.
  if (marks_give_only(*k, stem, len)) unmoved = k;
  for (size_t i = 0; i < layout.starts.size(); ++i) {
    char *name = text + layout.starts[i];
    copy_stem(name + layout.stem_ats[i], stem, len);
    const char *base = name + layout.bases[i];
    unsigned int base_len = layout.base_lens[i];
    dir_name_impossible(layout.dirs[i], name, base, base_len, str_hash_len(base, base_len));
  }
  unmoved = nullptr;
  return true;
}

// Runs the search for FILE, recording it into F.
static int record_search(struct file *file, unsigned int depth, failed_search &f, size_t stem_len) {
  f.asked.clear();
  f.marks.clear();
  memset(f.bad_first, 0, sizeof f.bad_first);
  memset(f.bad_last, 0, sizeof f.bad_last);
  ++f.generation;
  if (f.known != nullptr) --indexed_searches;
  f.known.reset();
  f.indexed = false;
  f.serial = pattern_rules_serial;
  f.first = pattern_rules;
  f.last = last_pattern_rule;
  recording r;
  r.result = &f;
  r.stem = file->name;
  r.stem_len = (unsigned int)stem_len;
  r.next_core = -1;
  r.spoiled = false;
  rec = &r;
  int found = pattern_search(file, 0, depth, 0);
  rec = nullptr;
  f.recorded = !found && !r.spoiled;
  if (!f.recorded) ++f.attempts;
  return found;
}

// The search for a file: replayed when one with the same tail failed before,
// recorded while none has.
static int search_file(struct file *file, unsigned int depth) {
  if (!plain_search(file)) return pattern_search(file, 0, depth, 0);
  const char *name = file->name;
  size_t len = strlen(name);
  size_t stem_len = stem_length(name, len);
  if (stem_len == 0) return pattern_search(file, 0, depth, 0);
  failed_search *f = failed_search_for(name + stem_len);
  if (f == nullptr) return pattern_search(file, 0, depth, 0);
  if (f->recorded && !still_holds(*f)) {
    f->recorded = false;
    f->attempts = 0;
  }
  if (f->recorded) {
    if (stem_fits(*f, name, stem_len) && replay_failed_search(*f, name, stem_len)) return 0;
    return pattern_search(file, 0, depth, 0);
  }
  // Most tails are met once, the makefile's own among them: recording costs a
  // small run more than replaying gains it.
  if (!f->met || f->attempts >= MAX_ATTEMPTS) {
    f->met = true;
    return pattern_search(file, 0, depth, 0);
  }
  return record_search(file, depth, *f, stem_len);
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
