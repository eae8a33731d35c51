// Replaying failed implicit searches: a build whose sources have no rule spends
// most of its search time failing the same way for every stem.
#include "implicit_replay.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "job.h"
#include "switches.h"
#include "variable.h"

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
int search_file(struct file *file, unsigned int depth) {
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
