// File records: the table of targets and prerequisites, merging of records
// that turn out to name one file, prerequisite parsing and second expansion,
// the special targets, intermediate-file removal and the timestamp encoding.
#include "file.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fs.h"
#include "job.h"
#include "read.h"
#include "recipe_log.h"
#include "switches.h"
#include "variable.h"

struct hash_table files;
int snapped_deps;

// The hashes of the names in the files table. Implicit search asks about a
// score of names per file that no record has; the filter answers nearly all
// of them without reading the records on a probe path.
static struct hash_filter files_filter;

// Set by a .SECONDARY without prerequisites: nothing is ever deleted.
static int all_secondary;

// Each record and each search key carries the primary hash of its name, so that
// a table rebuild does not hash every name again and a probe that meets another
// record can tell it apart without reading that record's name.
static unsigned long file_hash_1(const void *key) {
  return ((const struct file *)key)->hname_hash;
}

static void set_hname(struct file *f, const char *hname) {
  f->hname = hname;
  f->hname_hash = (unsigned int)str_hash_1(hname);
}

static unsigned long file_hash_2(const void *key) {
  return str_hash_2(((const struct file *)key)->hname);
}

static int file_hash_cmp(const void *x, const void *y) {
  const struct file *fx = (const struct file *)x, *fy = (const struct file *)y;
  if (fx->hname == fy->hname) return 0;
  if (fx->hname_hash != fy->hname_hash) return 1;
  return strcmp(fx->hname, fy->hname);
}

// The directory part of a name some record has had. Every record's is in
// dir_parts, so a name whose directory part is not there has no record, and its
// lookup ends without a probe of the (large, rarely cached) files table. Implicit
// search asks about many such names: RCS/x,v, SCCS/s.x and the like.
struct dir_part {
  const char *text;  // the start of an interned name; the part is its first len bytes
  unsigned int len;  // length of the part, without the slash after it
};

static struct hash_table dir_parts;

static unsigned long dir_part_hash_1(const void *key) {
  const struct dir_part *d = (const struct dir_part *)key;
  return str_hash_1_n(d->text, d->len);
}

static unsigned long dir_part_hash_2(const void *key) {
  const struct dir_part *d = (const struct dir_part *)key;
  return str_hash_2_n(d->text, d->len);
}

static int dir_part_cmp(const void *x, const void *y) {
  const struct dir_part *a = (const struct dir_part *)x, *b = (const struct dir_part *)y;
  if (a->len != b->len) return 1;
  return memcmp(a->text, b->text, a->len);
}

// Fills PART with the directory part of NAME; false when NAME has none.
static bool has_dir_part(const char *name, struct dir_part *part) {
  const char *slash = strrchr(name, '/');
  if (slash == 0) return false;
  part->text = name;
  part->len = (unsigned int)(slash - name);
  return true;
}

// Directory parts lately found in no record's name. Implicit search asks about
// the same few (RCS, SCCS) for every file; a new part clears the list.
#define ABSENT_PARTS 4
#define ABSENT_PART_MAX 15
struct absent_part {
  char text[ABSENT_PART_MAX];  // the part, not terminated
  unsigned char len;           // its length; 0 while the entry is unused
};

struct absent_parts {
  absent_part parts[ABSENT_PARTS];  // the remembered parts
  unsigned int next;                // the entry replaced next
};

static absent_parts absent;

static bool remembered_absent(const struct dir_part *part) {
  for (const absent_part &a : absent.parts)
    if (a.len != 0 && a.len == part->len && memcmp(a.text, part->text, a.len) == 0) return true;
  return false;
}

static void remember_absent(const struct dir_part *part) {
  if (part->len == 0 || part->len > ABSENT_PART_MAX) return;
  absent_part &a = absent.parts[absent.next];
  memcpy(a.text, part->text, part->len);
  a.len = (unsigned char)part->len;
  absent.next = (absent.next + 1) % ABSENT_PARTS;
}

// Whether some record's name has the directory part PART.
static bool known_dir_part(const struct dir_part *part) {
  if (remembered_absent(part)) return false;
  if (hash_find_item(&dir_parts, part) != 0) return true;
  remember_absent(part);
  return false;
}

static void note_dir_part(const char *hname) {
  struct dir_part key;
  if (!has_dir_part(hname, &key)) return;
  void **slot = hash_find_slot(&dir_parts, &key);
  if (!HASH_VACANT(*slot)) return;
  struct dir_part *d = (struct dir_part *)xmalloc(sizeof(struct dir_part));
  *d = key;
  hash_insert_at(&dir_parts, d, slot);
  absent = {};
}

void init_hash_files(void) {
  hash_init(&files, 1000, file_hash_1, file_hash_2, file_hash_cmp);
  hash_filter_reset(&files_filter);
  files.ht_filter = &files_filter;
  hash_init(&dir_parts, 100, dir_part_hash_1, dir_part_hash_2, dir_part_cmp);
  absent = {};
}

// Drops leading "./" (and the slashes after it) as long as something follows.
static const char *strip_dot_slash(const char *name) {
  while (name[0] == '.' && name[1] == '/' && name[2] != '\0') {
    name += 2;
    while (*name == '/') ++name;
  }
  return *name == '\0' ? "./" : name;
}

struct file *lookup_file(const char *name) {
  assert(*name != '\0');
  const char *hname = strip_dot_slash(name);
  struct dir_part part;
  if (has_dir_part(hname, &part) && !known_dir_part(&part)) return 0;
  struct file key;
  set_hname(&key, hname);
  if (!hash_filter_maybe(&files_filter, &files, key.hname_hash)) return 0;
  return (struct file *)hash_find_item(&files, &key);
}

bool dir_part_in_use(const char *name) {
  struct dir_part part;
  return !has_dir_part(strip_dot_slash(name), &part) || known_dir_part(&part);
}

struct file *lookup_plain_file(const char *name, unsigned int hash) {
  if (!hash_filter_maybe(&files_filter, &files, hash)) return 0;
  struct file key;
  key.hname = name;
  key.hname_hash = hash;
  return (struct file *)hash_find_item(&files, &key);
}

// A zeroed record. Records live until the end of the run, so they are carved out of
// blocks: an allocation of its own would cost a record more than entering it does.
static struct file *new_record() {
  constexpr size_t per_block = 1024;
  static struct file *next, *end;  // the unused part of the current block
  if (next == end) {
    next = (struct file *)xcalloc(per_block * sizeof(struct file));
    end = next + per_block;
  }
  return next++;
}

// A new record for NAME, whose hash is HASH, put in SLOT: a vacant slot for a name with
// no record, or the head of the name's double-colon chain.
static struct file *new_file_at(const char *name, unsigned int hash, void **slot) {
  struct file *f = (struct file *)*slot;
  struct file *nf = new_record();
  nf->name = nf->hname = name;
  nf->hname_hash = hash;
  nf->update_status = us_none;
  if (HASH_VACANT(f)) {
    nf->last = nf;
    hash_insert_at(&files, nf, slot);
    hash_filter_note(&files_filter, &files, nf->hname_hash);
    note_dir_part(name);
    note_known_name(name, strlen(name), 0);
  } else {
    // Another double-colon rule for an existing chain: append it.
    nf->double_colon = f;
    f->last->prev = nf;
    f->last = nf;
  }
  return nf;
}

// The slot of KEY in the files table. A name the filter rules out is new, and its slot
// is found without reading the records on its probe path: in a large build they are
// rarely in the cache, and most names entered are new.
static void **file_slot(const struct file *key) {
  if (!hash_filter_maybe(&files_filter, &files, key->hname_hash))
    return hash_find_absent_slot(&files, key);
  return hash_find_slot(&files, key);
}

struct file *enter_file(const char *name) {
  assert(*name != '\0');
  assert(strcache_iscached(name));
  struct file key;
  set_hname(&key, name);
  void **slot = file_slot(&key);
  struct file *f = (struct file *)*slot;
  if (!HASH_VACANT(f) && f->double_colon == 0) return f;
  return new_file_at(name, key.hname_hash, slot);
}

// The record lookup_file finds for the interned NAME, entered when there is none. A
// name that lookup_file would look up as it is takes one probe, where a lookup and
// an entry would take two.
static struct file *lookup_or_enter_file(const char *name) {
  assert(*name != '\0');
  if (strip_dot_slash(name) != name) {
    struct file *f = lookup_file(name);
    return f != 0 ? f : enter_file(name);
  }
  assert(strcache_iscached(name));
  struct file key;
  set_hname(&key, name);
  void **slot = file_slot(&key);
  if (!HASH_VACANT(*slot)) return (struct file *)*slot;
  return new_file_at(name, key.hname_hash, slot);
}

struct file *follow_renamed(struct file *f) {
  while (f->renamed != 0) f = f->renamed;
  return f;
}

static void merge_recipes(struct file *to, struct file *from, const char *to_hname) {
  if (from->cmds == 0) return;
  if (to->cmds == 0) {
    to->cmds = from->cmds;
    return;
  }
  if (from->cmds == to->cmds) return;
  const struct floc *loc = &from->cmds->fileinfo;
  if (to->cmds->fileinfo.filenm != 0)
    error(loc, _("Recipe was specified for file `%s' at %s:%lu,"), from->name,
          to->cmds->fileinfo.filenm, to->cmds->fileinfo.lineno);
  else
    error(loc, _("Recipe for file `%s' was found by implicit rule search,"), from->name);
  error(loc, _("but `%s' is now considered the same file as `%s'."), from->name, to_hname);
  error(loc, _("Recipe for `%s' will be ignored in favor of the one for `%s'."), to_hname,
        from->name);
}

// Folds FROM into TO, the record that already holds the name TO_HNAME.
static void merge_file(struct file *to, struct file *from, const char *to_hname) {
  merge_recipes(to, from, to_hname);

  if (to->deps == 0) {
    to->deps = from->deps;
  } else {
    struct dep *d = to->deps;
    while (d->next != 0) d = d->next;
    d->next = from->deps;
  }

  merge_variable_set_lists(&to->variables, from->variables);

  if (to->double_colon && from->is_target && !from->double_colon)
    fatal(NILF, _("can't rename single-colon `%s' to double-colon `%s'"), from->name, to_hname);
  if (!to->double_colon && from->double_colon) {
    if (to->is_target)
      fatal(NILF, _("can't rename double-colon `%s' to single-colon `%s'"), from->name, to_hname);
    to->double_colon = from->double_colon;
  }

  if (from->last_mtime > to->last_mtime) to->last_mtime = from->last_mtime;
  to->mtime_before_update = from->mtime_before_update;

  to->precious |= from->precious;
  to->tried_implicit |= from->tried_implicit;
  to->updating |= from->updating;
  to->updated |= from->updated;
  to->is_target |= from->is_target;
  to->cmd_target |= from->cmd_target;
  to->phony |= from->phony;
  to->ignore_vpath |= from->ignore_vpath;

  from->renamed = to;
}

void rehash_file(struct file *from, const char *to_hname) {
  struct file key;
  set_hname(&key, to_hname);
  if (file_hash_cmp(from, &key) == 0) return;

  set_hname(&key, from->hname);
  from = follow_renamed(from);
  if (file_hash_cmp(from, &key) != 0) abort();     // the table key changed behind our back
  if (hash_delete(&files, from) != from) abort();  // the table held another record

  set_hname(&key, to_hname);
  void **slot = hash_find_slot(&files, &key);
  struct file *to = (struct file *)*slot;

  set_hname(from, to_hname);
  for (struct file *f = from->double_colon; f != 0; f = f->prev) set_hname(f, to_hname);
  // A renaming follows: a time read ahead under the old name must not answer for it.
  from->prefetch_slot = 0;
  for (struct file *f = from->double_colon; f != 0; f = f->prev) f->prefetch_slot = 0;
  note_dir_part(to_hname);

  if (HASH_VACANT(to)) {
    hash_insert_at(&files, from, slot);
    hash_filter_note(&files_filter, &files, from->hname_hash);
    note_known_name(to_hname, strlen(to_hname), 0);
  } else
    merge_file(to, from, to_hname);
}

void rename_file(struct file *from, const char *to_hname) {
  rehash_file(from, to_hname);
  for (; from != 0; from = from->prev) from->name = from->hname;
}

struct dep *split_prereqs(char *p) {
  struct dep *normal = PARSE_FILE_SEQ(&p, dep, '|', NULL, 0);
  if (*p == '\0') return normal;

  // Names after the bar are order-only: they must exist, their times never count.
  ++p;
  struct dep *order_only = PARSE_FILE_SEQ(&p, dep, '\0', NULL, 0);
  for (struct dep *d = order_only; d != 0; d = d->next) d->ignore_mtime = 1;
  if (normal == 0) return order_only;
  struct dep *d = normal;
  while (d->next != 0) d = d->next;
  d->next = order_only;
  return normal;
}

// Puts STEM in place of the first unquoted % of each name; drops names that
// become empty. Every remaining link remembers the stem.
static struct dep *substitute_stem(struct dep *deps, const char *stem) {
  struct dep **dp = &deps;
  while (*dp != 0) {
    struct dep *d = *dp;
    std::string name(d->name);
    char *percent = find_percent(name.data());
    if (percent != 0) {
      size_t at = percent - name.data();
      std::string text = std::string(name.data(), at) + stem + (percent + 1);
      if (text.empty()) {
        *dp = d->next;
        free(d);
        continue;
      }
      d->name = strcache_add_len(text.data(), text.size());
    }
    d->stem = stem;
    d->staticpattern = 1;
    dp = &d->next;
  }
  return deps;
}

struct dep *enter_prereqs(struct dep *deps, const char *stem) {
  if (stem != 0) deps = substitute_stem(deps, stem);
  for (struct dep *d = deps; d != 0; d = d->next) {
    if (d->need_2nd_expansion) continue;
    d->file = lookup_or_enter_file(d->name);
    d->staticpattern = 0;
    d->name = 0;
  }
  return deps;
}

// Replaces every % of a static pattern prerequisite by $*, so that the
// second expansion substitutes the stem.
static char *percent_to_stem_var(char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '%')
      out += "$*";
    else
      out += *p;
  }
  free(text);
  return xstrdup(out.c_str());
}

// Expands the text of one marked link in F's scope and returns the entered links.
static struct dep *expand_one_dep(struct file *f, struct dep *d) {
  const char *file_stem = f->stem;
  if (d->stem != 0) f->stem = d->stem;
  set_file_variables(f);
  char *expanded = variable_expand_for_file(d->name, f);
  f->stem = file_stem;
  struct dep *entered = enter_prereqs(split_prereqs(expanded), d->stem);
  free((char *)d->name);
  return entered;
}

void expand_deps(struct file *f) {
  int initialized = 0;

  struct dep **dp = &f->deps;
  while (*dp != 0) {
    struct dep *d = *dp;
    if (d->name == 0 || !d->need_2nd_expansion) {
      dp = &d->next;
      continue;
    }
    if (d->staticpattern) {
      d->name = percent_to_stem_var((char *)d->name);
      d->staticpattern = 0;
    }
    if (!initialized) {
      initialize_file_variables(f, 0);
      initialized = 1;
    }
    struct dep *added = expand_one_dep(f, d);
    struct dep *next = d->next;
    free(d);
    *dp = added;
    while (*dp != 0) dp = &(*dp)->next;
    *dp = next;
  }
}

static void set_intermediate(const void *item) {
  ((struct file *)item)->intermediate = 1;
}

static void expand_all_deps(void) {
  struct file **slot0 = (struct file **)hash_dump(&files, 0, 0);
  struct file **end = slot0 + files.ht_fill;

  // .SUFFIXES comes first: its prerequisites decide how $* is computed.
  struct file *f = lookup_file(".SUFFIXES");
  const char *suffixes = f != 0 ? f->name : 0;
  for (; f != 0; f = f->prev) expand_deps(f);

  for (struct file **fp = slot0; fp < end; ++fp)
    for (f = *fp; f != 0; f = f->prev)
      if (f->name != suffixes) expand_deps(f);
  free(slot0);
}

// Applies APPLY to every prerequisite of record F, with its double-colon chain.
static void for_each_prereq(struct file *f, void (*apply)(struct file *)) {
  for (struct dep *d = f->deps; d != 0; d = d->next)
    for (struct file *m = d->file; m != 0; m = m->prev) apply(m);
}

// Applies APPLY to the prerequisites of every rule of special target NAME.
static void for_each_member(const char *name, void (*apply)(struct file *)) {
  for (struct file *f = lookup_file(name); f != 0; f = f->prev) for_each_prereq(f, apply);
}

static void mark_phony(struct file *m) {
  m->phony = 1;
  m->is_target = 1;
  m->last_mtime = mtime_nonexistent;
  m->mtime_before_update = mtime_nonexistent;
}

// .SECONDARY with prerequisites exempts them from deletion; without any it
// makes every file intermediate and turns deletion off altogether.
static void apply_secondary(void) {
  for (struct file *f = lookup_file(".SECONDARY"); f != 0; f = f->prev) {
    if (f->deps != 0) {
      for_each_prereq(f, [](struct file *m) { m->intermediate = m->secondary = 1; });
    } else {
      all_secondary = 1;
      hash_map(&files, set_intermediate);
    }
  }
}

// The special target NAME, if it is the target of a rule.
static struct file *special_target(const char *name) {
  struct file *f = lookup_file(name);
  return f != 0 && f->is_target ? f : 0;
}

void snap_deps(void) {
  snapped_deps = 1;

  // Nothing is on an update path yet: only the walk sets the flag, and it clears
  // what it set before it returns.
  if (second_expansion) expand_all_deps();

  for_each_member(".PRECIOUS", [](struct file *m) { m->precious = 1; });
  for_each_member(".LOW_RESOLUTION_TIME", [](struct file *m) { m->low_resolution_time = 1; });
  for_each_member(".PHONY", mark_phony);
  for_each_member(".INTERMEDIATE", [](struct file *m) { m->intermediate = 1; });
  apply_secondary();

  if (special_target(".EXPORT_ALL_VARIABLES")) export_all_variables = 1;

  // .IGNORE and .SILENT without prerequisites act like -i and -s; with
  // prerequisites they only flag the recipes of the files listed.
  if (struct file *f = special_target(".IGNORE")) {
    if (f->deps == 0)
      ignore_errors_flag = 1;
    else
      for_each_prereq(f, [](struct file *m) { m->command_flags |= line_noerror; });
  }
  if (struct file *f = special_target(".SILENT")) {
    if (f->deps == 0)
      silent_flag = 1;
    else
      for_each_prereq(f, [](struct file *m) { m->command_flags |= line_silent; });
  }

  if (special_target(".NOTPARALLEL")) not_parallel = 1;
  if (special_target(".TRACK_RECIPES")) track_recipes_flag = 1;
}

void set_command_state(struct file *file, enum cmd_state state) {
  file->command_state = state;
  for (struct dep *d = file->also_make; d != 0; d = d->next) d->file->command_state = state;
}

// Whether the file was there before this run touched it. An implicit search
// for a file listed under .INTERMEDIATE can run before its time is first
// read, so the flag is not always cleared for a file that already existed.
static int existed_before_run(const struct file *f) {
  return f->mtime_before_update != mtime_unknown && f->mtime_before_update != mtime_nonexistent;
}

// Whether F may be deleted as an intermediate file at the end of the run:
// never a file this run did not create.
static int removable_intermediate(const struct file *f) {
  return f->intermediate && (f->dontcare || !f->precious) && !f->secondary && !f->cmd_target &&
         f->update_status != us_none && !existed_before_run(f);
}

void remove_intermediates(int sig) {
  if (question_flag || touch_flag || all_secondary) return;
  if (sig && just_print_flag) return;

  int doneany = 0;
  for (unsigned long i = 0; i < files.ht_size; ++i) {
    struct file *f = (struct file *)files.ht_vec[i];
    if (HASH_VACANT(f) || !removable_intermediate(f)) continue;

    int status = 0;
    if (!just_print_flag) {
      status = fs->remove(f->name);
      if (status < 0 && errno == ENOENT) continue;
    }
    if (f->dontcare) continue;

    if (sig) {
      error(NILF, _("*** Deleting intermediate file `%s'"), f->name);
    } else {
      if (!doneany) DB(db_basic, (_("Removing intermediate files...\n")));
      if (!silent_flag) {
        fputs(doneany ? " " : "rm ", stdout);
        doneany = 1;
        fputs(f->name, stdout);
        fflush(stdout);
      }
    }
    if (status < 0) perror_with_name("unlink: ", f->name);
  }

  if (doneany && !sig) {
    putchar('\n');
    fflush(stdout);
  }
}

// The last string verify_cached looked up and the answer: a record's name
// and hname are usually one string, and the cache lookup is not free.
static const char *verified_string;
static int verified_cached;

// Reports VALUE, field FIELD of OWNER, unless it is interned.
static void verify_cached(const char *owner, const char *field, const char *value) {
  if (value == 0 || value[0] == '\0') return;
  if (value != verified_string) {
    verified_string = value;
    verified_cached = strcache_iscached(value);
  }
  if (!verified_cached) error(NILF, "%s: Field '%s' not cached: %s\n", owner, field, value);
}

static void verify_file(const void *item) {
  for (const struct file *f = (const struct file *)item; f != 0; f = f->prev) {
    verify_cached(f->name, "name", f->name);
    verify_cached(f->name, "hname", f->hname);
    verify_cached(f->name, "stem", f->stem);
    for (const struct dep *d = f->deps; d != 0; d = d->next) {
      if (!d->need_2nd_expansion) verify_cached(d->name, "name", d->name);
      verify_cached(d->name, "stem", d->stem);
    }
  }
}

void verify_file_data_base(void) {
  verified_string = 0;
  hash_map(&files, verify_file);
}

file_timestamp file_timestamp_cons(const char *fname, long long s, int ns) {
  file_timestamp product = (file_timestamp)s << FILE_TIMESTAMP_LO_BITS;
  file_timestamp ts = product + (file_timestamp)(long long)(ns + (int)mtime_ordinary_min);

  if ((unsigned long long)s <= FILE_TIMESTAMP_S(mtime_ordinary_max) && product <= ts &&
      ts <= mtime_ordinary_max)
    return ts;

  char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
  ts = s <= (long long)mtime_old ? mtime_ordinary_min : mtime_ordinary_max;
  file_timestamp_sprintf(buf, ts);
  error(NILF, _("%s: Timestamp out of range; substituting %s"), fname ? fname : _("Current time"),
        buf);
  return ts;
}

file_timestamp file_timestamp_now(int *resolution) {
  struct timespec ts;
  fs->now(&ts, resolution);
  return file_timestamp_cons(0, ts.tv_sec, ts.tv_nsec);
}

void file_timestamp_sprintf(char *p, file_timestamp ts) {
  const size_t size = FILE_TIMESTAMP_PRINT_LEN_BOUND + 1;
  time_t t = (time_t)FILE_TIMESTAMP_S(ts);
  struct tm *tm = localtime(&t);
  int n;
  if (tm != 0)
    n = snprintf(p, size, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1,
                 tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
  else if (t < 0)
    n = snprintf(p, size, "%ld", (long)t);
  else
    n = snprintf(p, size, "%lu", (unsigned long)t);

  // Nanoseconds as a fraction without its trailing zeros: the real
  // resolution of the file system is not known.
  char *q = p + n;
  snprintf(q, size - n, ".%09d", FILE_TIMESTAMP_NS(ts));
  q += strlen(q) - 1;
  while (*q == '0') --q;
  if (*q != '.') ++q;
  *q = '\0';
}

unsigned long dep_hash_1(const void *key) {
  return str_hash_1(dep_name((const struct dep *)key));
}

unsigned long dep_hash_2(const void *key) {
  return str_hash_2(dep_name((const struct dep *)key));
}

int dep_hash_cmp(const void *x, const void *y) {
  return strcmp(dep_name((const struct dep *)x), dep_name((const struct dep *)y));
}

void print_prereqs(const struct dep *deps) {
  const struct dep *ood = 0;
  for (; deps != 0; deps = deps->next) {
    if (!deps->ignore_mtime)
      printf(" %s", dep_name(deps));
    else if (ood == 0)
      ood = deps;
  }
  if (ood != 0) {
    printf(" | %s", dep_name(ood));
    for (ood = ood->next; ood != 0; ood = ood->next)
      if (ood->ignore_mtime) printf(" %s", dep_name(ood));
  }
  putchar('\n');
}

static void print_mtime(const struct file *f) {
  if (f->last_mtime == mtime_unknown) {
    puts(_("#  Modification time never checked."));
  } else if (f->last_mtime == mtime_nonexistent) {
    puts(_("#  File does not exist."));
  } else if (f->last_mtime == mtime_old) {
    puts(_("#  File is very old."));
  } else {
    char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
    file_timestamp_sprintf(buf, f->last_mtime);
    printf(_("#  Last modified %s\n"), buf);
  }
}

[[noreturn]] static void invalid_member(const char *text) {
  puts(text);
  fflush(stdout);
  fflush(stderr);
  abort();
}

static void print_state(const struct file *f) {
  switch (f->command_state) {
    case cs_running:
      puts(_("#  Recipe currently running (THIS IS A BUG)."));
      return;
    case cs_deps_running:
      puts(_("#  Dependencies recipe running (THIS IS A BUG)."));
      return;
    case cs_not_started:
    case cs_finished:
      break;
    default:
      invalid_member(_("#  Invalid value in `command_state' member!"));
  }
  switch (f->update_status) {
    case us_none:
      return;
    case us_success:
      puts(_("#  Successfully updated."));
      return;
    case us_question:
      puts(_("#  Needs to be updated (-q is set)."));
      return;
    case us_failed:
      puts(_("#  Failed to be updated."));
      return;
    default:
      invalid_member(_("#  Invalid value in `update_status' member!"));
  }
}

static void print_file(const struct file *f) {
  for (; f != 0; f = f->prev) {
    putchar('\n');
    if (!f->is_target) puts(_("# Not a target:"));
    printf("%s:%s", f->name, f->double_colon ? ":" : "");
    print_prereqs(f->deps);
    if (f->precious) puts(_("#  Precious file (prerequisite of .PRECIOUS)."));
    if (f->phony) puts(_("#  Phony target (prerequisite of .PHONY)."));
    if (f->cmd_target) puts(_("#  Command line target."));
    if (f->dontcare) puts(_("#  A default, MAKEFILES, or -include/sinclude makefile."));
    puts(f->tried_implicit ? _("#  Implicit rule search has been done.")
                           : _("#  Implicit rule search has not been done."));
    if (f->stem != 0) printf(_("#  Implicit/static pattern stem: `%s'\n"), f->stem);
    if (f->intermediate) puts(_("#  File is an intermediate prerequisite."));
    if (f->also_make != 0) {
      fputs(_("#  Also makes:"), stdout);
      for (const struct dep *d = f->also_make; d != 0; d = d->next) printf(" %s", dep_name(d));
      putchar('\n');
    }
    print_mtime(f);
    puts(f->updated ? _("#  File has been updated.") : _("#  File has not been updated."));
    print_state(f);
    if (f->variables != 0) print_file_variables(f);
    if (f->cmds != 0) print_commands(f->cmds);
  }
}

static void print_file_item(const void *item) {
  print_file((const struct file *)item);
}

void print_file_data_base(void) {
  puts(_("\n# Files"));
  hash_map(&files, print_file_item);
  fputs(_("\n# files hash-table stats:\n# "), stdout);
  hash_print_stats(&files, stdout);
}
