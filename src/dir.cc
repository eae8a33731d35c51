// The directory cache: listings read lazily and shared by every spelling of
// a directory, names proved impossible, and the directory reader for glob.
#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file.h"
#include "fs.h"

// One physical directory, shared by all its spellings.
struct directory_contents {
  dev_t dev;                    // device number from stat
  ino_t ino;                    // inode number from stat
  struct hash_table dirfiles;   // names read so far and impossible names; no vector if unopened
  struct fs_dir *dirstream;     // open listing, null once read to its end
  struct hash_filter filter;    // the hashes of the names in dirfiles
  struct hash_filter implied;   // the hashes of the records that imply impossible names
  unsigned long implied_noted;  // records noted in that filter
};

// A directory name as a caller spelled it.
struct directory {
  const char *name;                     // interned name, exactly as first asked for
  struct directory_contents *contents;  // its listing, null when stat failed
};

// One name in a directory.
// A failed implicit search marks a score of names impossible per file, so an
// impossible record holds its text where a read one holds the pointer: it has
// no pointer at all. dirfile_name reads either.
struct dirfile {
  unsigned int hash;  // str_hash_1 of the name, as the table uses it
  short length;       // length of the name
  short impossible;   // entered as impossible rather than read from the disk
  uint64_t implied;   // the mark suffixes that make impossible names of this one
  const char *name;   // last path component, interned; the text itself when impossible
};

static const char *dirfile_name(const struct dirfile *df) {
  return df->impossible > 0 ? (const char *)df + offsetof(struct dirfile, name) : df->name;
}

// A stream handed to glob over a fully read listing.
struct dirstream {
  struct directory_contents *contents;  // the listing
  void **slot;                          // next slot of its dirfiles vector
};

static struct hash_table directories;
static struct directory *dot_directory;  // the record of ".", once looked up
static struct hash_table directory_contents;

// The directories split_path found last. An implicit search asks about the
// same few (RCS, SCCS, the target's own) for every candidate name; records are
// never removed, so a remembered one stays valid.
#define RECENT_DIRECTORIES 4
struct recent_directory {
  struct directory *dir;  // the record, null while the entry is unused
  size_t len;             // length of its name
};

struct recent_directories {
  recent_directory dirs[RECENT_DIRECTORIES];  // the remembered records
  unsigned int next;                          // the entry replaced next
};

static recent_directories recent;

// Streams kept open between questions; reaching the limit reads a directory at once.
static unsigned int open_directories;
#define MAX_OPEN_DIRECTORIES 10

#define DIRECTORY_BUCKETS 199
#define DIRFILE_BUCKETS 107

static unsigned long directory_hash_1(const void *key) {
  return str_hash_1(((const struct directory *)key)->name);
}

static unsigned long directory_hash_2(const void *key) {
  return str_hash_2(((const struct directory *)key)->name);
}

static int directory_hash_cmp(const void *x, const void *y) {
  const char *a = ((const struct directory *)x)->name;
  const char *b = ((const struct directory *)y)->name;
  return a == b ? 0 : strcmp(a, b);
}

static unsigned long directory_contents_hash_1(const void *key) {
  const struct directory_contents *dc = (const struct directory_contents *)key;
  return (unsigned int)(((unsigned int)dc->dev << 4) ^ (unsigned int)dc->ino);
}

static unsigned long directory_contents_hash_2(const void *key) {
  const struct directory_contents *dc = (const struct directory_contents *)key;
  return (unsigned int)(((unsigned int)dc->dev << 4) ^ ~(unsigned int)dc->ino);
}

#define MAKECMP(x, y) ((x) < (y) ? -1 : ((x) == (y) ? 0 : 1))

static int directory_contents_hash_cmp(const void *xv, const void *yv) {
  const struct directory_contents *x = (const struct directory_contents *)xv;
  const struct directory_contents *y = (const struct directory_contents *)yv;
  int result = MAKECMP(x->ino, y->ino);
  return result != 0 ? result : MAKECMP(x->dev, y->dev);
}

// Records and search keys carry their primary hash: a probe that meets another
// name tells it apart without reading it, and a rebuild hashes nothing again.
static unsigned long dirfile_hash_1(const void *key) {
  return ((const struct dirfile *)key)->hash;
}

// A search key that knows its secondary hash too; a record never has this
// impossible value.
#define KEY_WITH_HASH2 (-1)
struct dirfile_key {
  struct dirfile df;   // the key proper, impossible set to KEY_WITH_HASH2
  unsigned int hash2;  // str_hash_2 of its name
};

// The search key of the LEN bytes at NAME, whose hashes are HASH and HASH2.
static struct dirfile_key name_key(const char *name, size_t len, unsigned int hash,
                                   unsigned int hash2) {
  struct dirfile_key key;
  key.df.name = name;
  key.df.length = (short)len;
  key.df.impossible = KEY_WITH_HASH2;
  key.df.hash = hash;
  key.hash2 = hash2;
  return key;
}

static unsigned long dirfile_hash_2(const void *key) {
  const struct dirfile *df = (const struct dirfile *)key;
  if (df->impossible == KEY_WITH_HASH2) return ((const struct dirfile_key *)key)->hash2;
  return str_hash_2(dirfile_name(df));
}

static int dirfile_hash_cmp(const void *xv, const void *yv) {
  const struct dirfile *x = (const struct dirfile *)xv;
  const struct dirfile *y = (const struct dirfile *)yv;
  int result = x->length - y->length;
  if (result != 0) return result;
  if (x->hash != y->hash) return 1;
  // A key may be the start of a longer text.
  const char *a = dirfile_name(x), *b = dirfile_name(y);
  return a == b ? 0 : memcmp(a, b, x->length);
}

// The record find_counted found last. A search asks about a score of names
// with one stem in turn; a record that another replaces is forgotten.
struct found_record {
  struct directory_contents *dc;  // the listing
  struct dirfile *df;             // the record there, or null
};

static found_record last_found;

void hash_init_directories(void) {
  dot_directory = 0;
  recent = {};
  last_found = {};
  hash_init(&directories, DIRECTORY_BUCKETS, directory_hash_1, directory_hash_2,
            directory_hash_cmp);
  hash_init(&directory_contents, DIRECTORY_BUCKETS, directory_contents_hash_1,
            directory_contents_hash_2, directory_contents_hash_cmp);
}

// Most questions an implicit search asks are about names the listing does not
// have, and the listing of a large directory is far larger than the caches:
// its filter answers them without a probe.
static bool maybe_listed(const struct directory_contents *dc, unsigned int hash) {
  return hash_filter_maybe(&dc->filter, &dc->dirfiles, hash);
}

// Puts DF in the listing, at SLOT when the caller found it, and in the filter.
// A record that replaces another of the same name keeps the marks it implied.
static void add_dirfile(struct directory_contents *dc, struct dirfile *df, void **slot) {
  if (slot == 0) slot = hash_find_slot(&dc->dirfiles, df);
  if (!HASH_VACANT(*slot)) {
    struct dirfile *old = (struct dirfile *)*slot;
    df->implied = old->implied;
    if (last_found.df == old) last_found = {};
  }
  hash_insert_at(&dc->dirfiles, df, slot);
  hash_filter_note(&dc->filter, &dc->dirfiles, df->hash);
  note_known_name(dirfile_name(df), df->length, dc);
}

static void init_dirfiles(struct directory_contents *dc) {
  hash_init(&dc->dirfiles, DIRFILE_BUCKETS, dirfile_hash_1, dirfile_hash_2, dirfile_hash_cmp);
}

// Where dirfile records are carved from. They are never freed (a record that a
// name read from the disk replaces is simply dropped), so a bump allocator saves
// a heap block per name; a failed implicit search makes many of them.
struct dirfile_arena {
  char *next = nullptr;  // first free byte of the current block
  size_t left = 0;       // bytes free there
};

static dirfile_arena arena;

static void *arena_alloc(size_t size) {
  size = (size + alignof(struct dirfile) - 1) & ~(alignof(struct dirfile) - 1);
  if (size > arena.left) {
    size_t block = size > 60000 ? size : 60000;
    arena.next = (char *)xmalloc((unsigned int)block);
    arena.left = block;
  }
  void *p = arena.next;
  arena.next += size;
  arena.left -= size;
  return p;
}

// A name read from the disk is interned: it is usually also a file's name. An
// impossible one is not, as no other table will ever ask for it; its text is kept
// right after the record.
static struct dirfile *new_dirfile(const char *name, size_t len, int impossible,
                                   unsigned int hash) {
  struct dirfile *df;
  if (impossible) {
    df = (struct dirfile *)arena_alloc(offsetof(struct dirfile, name) + len + 1);
    char *text = (char *)df + offsetof(struct dirfile, name);
    memcpy(text, name, len);
    text[len] = '\0';
  } else {
    df = (struct dirfile *)arena_alloc(sizeof(struct dirfile));
    df->name = strcache_add_len(name, (int)len);
  }
  df->length = (short)len;
  df->impossible = (short)impossible;
  df->implied = 0;
  df->hash = hash;
  return df;
}

// The record of the LEN bytes at TEXT in DC's listing, or null.
static struct dirfile *find_counted(struct directory_contents *dc, const char *text, size_t len) {
  struct dirfile *last = last_found.df;
  if (last != 0 && last_found.dc == dc && (size_t)last->length == len &&
      memcmp(dirfile_name(last), text, len) == 0)
    return last;
  unsigned long hash = str_hash_len(text, len);
  if (!maybe_listed(dc, (unsigned int)hash)) return 0;
  struct dirfile_key key = name_key(text, len, (unsigned int)hash, (unsigned int)(hash >> 32));
  struct dirfile *df = (struct dirfile *)hash_find_item(&dc->dirfiles, &key);
  if (df != 0) last_found = {dc, df};
  return df;
}

// Impossible names implied by a record. A failed implicit search marks the
// same score of suffixes on every stem (s1.o, s1.c, s1.y, ...), and the stem is
// nearly always a name of the listing already; such a mark is a bit of the
// stem's record, one per suffix of a small registry, instead of a record of
// its own, so that the listing of a large build stays the size of its
// directory. A name is a record or an implied mark, never both; a name with
// no stem record, or a suffix the full registry lacks, gets a record.
#define MARK_SUFFIXES 64
#define MARK_SUFFIX_MAX 16
#define MARK_SUFFIX_SLOTS 256

// A suffix as two words, zero-padded, so that it is compared and hashed inline.
struct suffix_words {
  uint64_t w[2];  // the bytes of the suffix, then zeros
};

struct mark_suffixes {
  suffix_words words[MARK_SUFFIXES];       // the suffixes, period first
  unsigned char len[MARK_SUFFIXES];        // their lengths
  unsigned char slots[MARK_SUFFIX_SLOTS];  // index + 1 of the suffix hashed there, or 0
  unsigned int count;                      // entries in use
};

static mark_suffixes suffixes;

// Where the mark suffix of the LEN bytes at NAME starts (its last period,
// after a stem of at least one byte), or null.
static const char *mark_suffix_start(const char *name, size_t len) {
  const char *dot = (const char *)memrchr(name, '.', len);
  if (dot == 0 || dot == name || (size_t)(name + len - dot) > MARK_SUFFIX_MAX) return 0;
  return dot;
}

// The registry index of the LEN bytes at SUFFIX, or -1; ADD registers it
// while there is room.
static int mark_suffix_index(const char *suffix, size_t len, bool add) {
  suffix_words key = {};
  memcpy(key.w, suffix, len);
  uint64_t mixed = (key.w[0] ^ (key.w[1] * 0x9e3779b97f4a7c15u)) * 0xff51afd7ed558ccdu;
  for (unsigned int h = (unsigned int)(mixed >> 56);; h = (h + 1) % MARK_SUFFIX_SLOTS) {
    unsigned int i = suffixes.slots[h];
    if (i == 0) break;
    const suffix_words &w = suffixes.words[i - 1];
    if (w.w[0] == key.w[0] && w.w[1] == key.w[1]) return (int)i - 1;
  }
  if (!add || suffixes.count == MARK_SUFFIXES) return -1;
  suffixes.words[suffixes.count] = key;
  suffixes.len[suffixes.count] = (unsigned char)len;
  ++suffixes.count;
  for (unsigned int h = (unsigned int)(mixed >> 56);; h = (h + 1) % MARK_SUFFIX_SLOTS)
    if (suffixes.slots[h] == 0) {
      suffixes.slots[h] = (unsigned char)suffixes.count;
      return (int)suffixes.count - 1;
    }
}

// Builds the filter of DC's implying records anew with NBITS bits.
static void rebuild_implied(struct directory_contents *dc, unsigned long nbits) {
  hash_filter_size(&dc->implied, nbits);
  for (unsigned long i = 0; i < dc->dirfiles.ht_size; ++i) {
    const struct dirfile *df = (const struct dirfile *)dc->dirfiles.ht_vec[i];
    if (!HASH_VACANT(df) && df->implied != 0) hash_filter_set(&dc->implied, df->hash);
  }
}

// The filter of implying records gets eight bits per record; when it fills,
// it is built again from the records, twice the size. It holds the records
// rather than the names they imply: a failed search marks a score of names
// on one record, and one bit for them all keeps the filter small enough to
// stay in the caches.
static void note_implied(struct directory_contents *dc, const struct dirfile *stem) {
  ++dc->implied_noted;
  if (dc->implied_noted * 8 > dc->implied.nbits) {
    unsigned long nbits = 1024;
    while (nbits < dc->implied_noted * 16) nbits *= 2;
    rebuild_implied(dc, nbits);
  }
  hash_filter_set(&dc->implied, stem->hash);
}

// The record whose bit *BIT makes the LEN bytes at NAME an implied impossible
// name, or null.
static struct dirfile *implying_record(struct directory_contents *dc, const char *name, size_t len,
                                       int *bit) {
  if (dc->implied.nbits == 0) return 0;
  const char *suffix = mark_suffix_start(name, len);
  if (suffix == 0) return 0;
  if (!hash_filter_test(&dc->implied, (unsigned int)str_hash_len(name, suffix - name))) return 0;
  *bit = mark_suffix_index(suffix, name + len - suffix, false);
  if (*bit < 0) return 0;
  struct dirfile *df = find_counted(dc, name, suffix - name);
  return df != 0 && ((df->implied >> *bit) & 1) ? df : 0;
}

// Marks the LEN bytes at NAME, which has no record, impossible by a bit of its
// stem's record; false when it needs a record of its own.
static bool imply_impossible(struct directory_contents *dc, const char *name, size_t len) {
  const char *suffix = mark_suffix_start(name, len);
  if (suffix == 0) return false;
  struct dirfile *stem = find_counted(dc, name, suffix - name);
  if (stem == 0) return false;
  int bit = mark_suffix_index(suffix, name + len - suffix, true);
  if (bit < 0) return false;
  uint64_t mask = (uint64_t)1 << bit;
  if (stem->implied & mask) return true;
  bool first = stem->implied == 0;
  stem->implied |= mask;
  if (first) note_implied(dc, stem);
  note_known_name(name, len, dc);
  return true;
}

// Marks the LEN bytes at NAME (hashed to HASH and HASH2) impossible in DC.
static void mark_impossible(struct directory_contents *dc, const char *name, size_t len,
                            unsigned int hash, unsigned int hash2) {
  struct dirfile_key key = name_key(name, len, hash, hash2);
  // The name is most likely new: when the filter proves it so, it is implied
  // by its stem's record if it can be, and otherwise its slot is found without
  // reading the records on its probe path.
  if (!maybe_listed(dc, hash)) {
    if (imply_impossible(dc, name, len)) return;
    add_dirfile(dc, new_dirfile(name, len, 1, hash), hash_find_absent_slot(&dc->dirfiles, &key));
    return;
  }
  void **slot = hash_find_slot(&dc->dirfiles, &key);
  // A record of the name, read or impossible, is replaced by an impossible one.
  if (HASH_VACANT(*slot) && imply_impossible(dc, name, len)) return;
  add_dirfile(dc, new_dirfile(name, len, 1, hash), slot);
}

static void close_contents_stream(struct directory_contents *dc) {
  --open_directories;
  fs->close_dir(dc->dirstream);
  dc->dirstream = 0;
}

// The record of NAME in the listing read so far, or null.
static struct dirfile *find_dirfile(struct directory_contents *dc, const char *name) {
  struct dirfile key;
  key.name = name;
  key.length = (short)strlen(name);
  key.impossible = 0;
  key.hash = (unsigned int)str_hash_1(name);
  return (struct dirfile *)hash_find_item(&dc->dirfiles, &key);
}

// Reads the stream on until FILENAME turns up (a null FILENAME reads it to its
// end); whether it did.
static int read_until(struct directory_contents *dc, const char *filename) {
  if (dc->dirstream == 0) return 0;

  for (;;) {
    const char *entry = fs->read_dir(dc->dirstream);
    if (entry == 0) {
      if (errno != 0) fatal(NILF, "INTERNAL: readdir: %s\n", strerror(errno));
      break;
    }
    size_t len = strlen(entry);
    struct dirfile key;
    key.name = entry;
    key.length = (short)len;
    key.impossible = 0;
    key.hash = (unsigned int)str_hash_1(entry);
    void **slot = hash_find_slot(&dc->dirfiles, &key);
    // A name read from the disk replaces an impossible mark made earlier.
    int bit;
    struct dirfile *stem = implying_record(dc, entry, len, &bit);
    if (stem != 0) stem->implied &= ~((uint64_t)1 << bit);
    add_dirfile(dc, new_dirfile(entry, len, 0, key.hash), slot);
    if (filename != 0 && strcmp(entry, filename) == 0) return 1;
  }
  close_contents_stream(dc);
  return 0;
}

// Does FILENAME exist in the listing? Reads the stream only as far as needed;
// a null FILENAME reads it to its end.
static int dir_contents_file_exists_p(struct directory_contents *dc, const char *filename) {
  if (dc == 0 || dc->dirfiles.ht_vec == 0) return 0;

  if (filename != 0) {
    if (*filename == '\0') return 1;  // the directory itself
    struct dirfile *df = find_dirfile(dc, filename);
    if (df != 0) return !df->impossible;
    int bit;
    if (implying_record(dc, filename, strlen(filename), &bit)) return 0;
  }
  return read_until(dc, filename);
}

// Opens the stream of a directory not seen before and starts its listing.
static void open_contents(struct directory_contents *dc, const char *name) {
  dc->dirstream = fs->open_dir(name);
  if (dc->dirstream == 0) {
    dc->dirfiles.ht_vec = 0;  // could not be opened
    return;
  }
  init_dirfiles(dc);
  // Too many streams open: read this one whole so it is closed again.
  if (++open_directories == MAX_OPEN_DIRECTORIES) dir_contents_file_exists_p(dc, 0);
}

static struct directory_contents *find_contents(const struct stat *st, const char *name) {
  struct directory_contents key;
  key.dev = st->st_dev;
  key.ino = st->st_ino;
  void **slot = hash_find_slot(&directory_contents, &key);
  if (!HASH_VACANT(*slot)) return (struct directory_contents *)*slot;

  struct directory_contents *dc =
      (struct directory_contents *)xcalloc(sizeof(struct directory_contents));
  dc->dev = st->st_dev;
  dc->ino = st->st_ino;
  hash_insert_at(&directory_contents, dc, slot);
  open_contents(dc, name);
  return dc;
}

static struct directory *find_directory(const char *name) {
  struct directory key;
  key.name = name;
  void **slot = hash_find_slot(&directories, &key);
  if (!HASH_VACANT(*slot)) return (struct directory *)*slot;

  struct directory *dir = (struct directory *)xmalloc(sizeof(struct directory));
  dir->name = strcache_add(name);
  dir->contents = 0;
  hash_insert_at(&directories, dir, slot);

  struct stat st;
  if (fs->stat_path(name, &st) == 0) dir->contents = find_contents(&st, name);
  return dir;
}

int dir_cached_p(const char *dirname) {
  struct directory key;
  key.name = dirname;
  return hash_find_item(&directories, &key) != 0;
}

int dir_file_exists_p(const char *dirname, const char *filename) {
  return dir_contents_file_exists_p(find_directory(dirname)->contents, filename);
}

const char *dir_name(const char *dir) {
  return find_directory(dir)->name;
}

// The directory record of PATH's directory part; *BASE gets the last component.
static struct directory *split_path(const char *path, const char **base) {
  const char *slash = strrchr(path, '/');
  if (slash == 0) {
    *base = path;
    // Most names asked about have no directory part; records are never removed,
    // so the one for "." is looked up once per table.
    if (dot_directory == 0) dot_directory = find_directory(".");
    return dot_directory;
  }
  *base = slash + 1;
  if (slash == path) return find_directory("/");
  size_t len = slash - path;
  for (const recent_directory &r : recent.dirs)
    if (r.dir != 0 && r.len == len && memcmp(r.dir->name, path, len) == 0) return r.dir;
  struct directory *dir = find_directory(std::string(path, slash).c_str());
  recent.dirs[recent.next] = {dir, len};
  recent.next = (recent.next + 1) % RECENT_DIRECTORIES;
  return dir;
}

int file_exists_p(const char *name) {
  if (ar_name(name)) return ar_member_date(name) != (time_t)-1;
  const char *base;
  struct directory *dir = split_path(name, &base);
  return dir_contents_file_exists_p(dir->contents, base);
}

void file_impossible(const char *filename) {
  const char *base;
  struct directory *dir = split_path(filename, &base);
  // An unstattable directory gets a private listing, kept out of the table.
  if (dir->contents == 0)
    dir->contents = (struct directory_contents *)xcalloc(sizeof(struct directory_contents));
  if (dir->contents->dirfiles.ht_vec == 0) init_dirfiles(dir->contents);
  size_t len = strlen(base);
  unsigned long hash = str_hash_len(base, len);
  mark_impossible(dir->contents, base, len, (unsigned int)hash, (unsigned int)(hash >> 32));
}

void probed_file_impossible(const char *path, const struct dir_probe *probe) {
  struct directory_contents *dc = probe->contents;
  if (dc == 0 || dc->dirfiles.ht_vec == 0 || !probe->hashed) {
    file_impossible(path);
    return;
  }
  mark_impossible(dc, probe->base, probe->base_len, probe->base_hash, probe->base_hash2);
}

int file_impossible_p(const char *filename) {
  struct dir_probe probe;
  return file_impossible_probe(filename, &probe);
}

// ar_name(PATH) for a PATH that PROBE describes: a member's name has a
// parenthesis, and most names have none at all.
static bool member_name(const char *path, const struct dir_probe *probe) {
  return memchr(path, '(', probe->base - path + probe->base_len) != 0 && ar_name(path);
}

struct directory *path_directory(const char *path, const char **base) {
  return split_path(path, base);
}

int file_impossible_probe(const char *path, struct dir_probe *probe) {
  probe->contents = split_path(path, &probe->base)->contents;
  probe->listed = -1;
  probe->base_len = (unsigned int)strlen(probe->base);
  bool listing = probe->contents != 0 && probe->contents->dirfiles.ht_vec != 0;
  // The hash serves the listing and, for a name that is its own last
  // component, the files table; a name in a directory with no listing
  // (RCS/x,v, SCCS/s.x) needs it for neither.
  probe->hashed = listing || probe->base == path;
  if (probe->hashed) {
    unsigned long hash = str_hash_len(probe->base, probe->base_len);
    probe->base_hash = (unsigned int)hash;
    probe->base_hash2 = (unsigned int)(hash >> 32);
  }
  if (!listing) return 0;
  struct dirfile *df = 0;
  if (maybe_listed(probe->contents, probe->base_hash)) {
    struct dirfile_key key =
        name_key(probe->base, probe->base_len, probe->base_hash, probe->base_hash2);
    df = (struct dirfile *)hash_find_item(&probe->contents->dirfiles, &key);
  }
  int impossible;
  if (df != 0) {
    impossible = df->impossible;
  } else {
    int bit;
    impossible = implying_record(probe->contents, probe->base, probe->base_len, &bit) != 0;
    if (!impossible) return 0;
  }
  if (!member_name(path, probe)) probe->listed = !impossible;
  return impossible;
}

int dir_listing_state(const struct directory *dir) {
  const struct directory_contents *dc = dir->contents;
  if (dc == 0 || dc->dirfiles.ht_vec == 0) return 0;
  return dc->dirstream != 0 ? -1 : 1;
}

bool dir_name_listed(struct directory *dir, const char *base, unsigned int len,
                     unsigned long hash) {
  struct directory_contents *dc = dir->contents;
  if (maybe_listed(dc, (unsigned int)hash)) {
    struct dirfile_key key = name_key(base, len, (unsigned int)hash, (unsigned int)(hash >> 32));
    if (hash_find_item(&dc->dirfiles, &key) != 0) return true;
  }
  int bit;
  return implying_record(dc, base, len, &bit) != 0;
}

void dir_name_impossible(struct directory *dir, const char *path, const char *base,
                         unsigned int len, unsigned long hash) {
  struct directory_contents *dc = dir->contents;
  if (dc == 0 || dc->dirfiles.ht_vec == 0)
    file_impossible(path);
  else
    mark_impossible(dc, base, len, (unsigned int)hash, (unsigned int)(hash >> 32));
}

int probed_file_exists_p(const char *path, const struct dir_probe *probe) {
  if (member_name(path, probe)) return file_exists_p(path);
  struct directory_contents *dc = probe->contents;
  if (dc == 0 || dc->dirfiles.ht_vec == 0) return 0;
  if (*probe->base == '\0') return 1;  // the directory itself
  if (probe->listed >= 0) return probe->listed;
  return dc->dirstream != 0 && read_until(dc, probe->base);
}

// glob's directory opener: the whole listing, read through the cache.
static void *open_dirstream(const char *directory) {
  struct directory *dir = find_directory(directory);
  if (dir->contents == 0 || dir->contents->dirfiles.ht_vec == 0) return 0;
  // glob wants every name anyway, so there is no point in being lazy.
  dir_contents_file_exists_p(dir->contents, 0);
  struct dirstream *ds = (struct dirstream *)xmalloc(sizeof(struct dirstream));
  ds->contents = dir->contents;
  ds->slot = dir->contents->dirfiles.ht_vec;
  return ds;
}

// glob's entry reader: the listing's names in table order, impossible ones
// left out, each in one entry buffer shared by all streams.
static struct dirent *read_dirstream(void *stream) {
  static char *buf;
  static size_t bufsz;

  struct dirstream *ds = (struct dirstream *)stream;
  void **end = ds->contents->dirfiles.ht_vec + ds->contents->dirfiles.ht_size;
  while (ds->slot < end) {
    struct dirfile *df = (struct dirfile *)*ds->slot++;
    if (HASH_VACANT(df) || df->impossible) continue;

    size_t len = strlen(df->name) + 1;
    size_t sz = offsetof(struct dirent, d_name) + len;
    if (sz < sizeof(struct dirent)) sz = sizeof(struct dirent);
    if (sz > bufsz) {
      bufsz *= 2;
      if (sz > bufsz) bufsz = sz;
      buf = (char *)xrealloc(buf, bufsz);
    }
    struct dirent *d = (struct dirent *)buf;
    d->d_ino = 1;  // some readers skip entries whose inode is 0
    d->d_type = DT_UNKNOWN;
    memcpy(d->d_name, df->name, len);
    return d;
  }
  return 0;
}

static void ansi_free(void *p) {
  free(p);
}

void dir_setup_glob(void *glob_data) {
  glob_t *gl = (glob_t *)glob_data;
  gl->gl_opendir = open_dirstream;
  gl->gl_readdir = read_dirstream;
  gl->gl_closedir = ansi_free;
  gl->gl_stat = fs->stat_path;
  // glob checks names without wildcards through this hook: it must be set.
  gl->gl_lstat = fs->lstat_path;
}

// Counts the real and the impossible names of a listing.
static void count_dirfiles(const struct directory_contents *dc, unsigned int *files,
                           unsigned int *impossible) {
  *files = *impossible = 0;
  for (unsigned long i = 0; i < dc->dirfiles.ht_size; ++i) {
    const struct dirfile *df = (const struct dirfile *)dc->dirfiles.ht_vec[i];
    if (HASH_VACANT(df)) continue;
    if (df->impossible)
      ++*impossible;
    else
      ++*files;
    *impossible += (unsigned int)__builtin_popcountll(df->implied);
  }
}

static void print_counts(unsigned int files, unsigned int impossible) {
  if (files == 0)
    fputs(_("No"), stdout);
  else
    printf("%u", files);
  fputs(_(" files, "), stdout);
  if (impossible == 0)
    fputs(_("no"), stdout);
  else
    printf("%u", impossible);
}

// Calls FN with each name of DC's listing, implied marks included.
static void for_each_name_of(const struct directory_contents *dc,
                             void (*fn)(const char *name, size_t len,
                                        const struct directory_contents *listing, void *arg),
                             void *arg) {
  std::string name;
  for (unsigned long i = 0; i < dc->dirfiles.ht_size; ++i) {
    const struct dirfile *df = (const struct dirfile *)dc->dirfiles.ht_vec[i];
    if (HASH_VACANT(df)) continue;
    fn(dirfile_name(df), df->length, dc, arg);
    for (uint64_t bits = df->implied; bits != 0; bits &= bits - 1) {
      unsigned int bit = (unsigned int)__builtin_ctzll(bits);
      name.assign(dirfile_name(df), df->length)
          .append((const char *)suffixes.words[bit].w, suffixes.len[bit]);
      fn(name.data(), name.size(), dc, arg);
    }
  }
}

const struct directory_contents *directory_listing(const struct directory *dir) {
  return dir->contents;
}

void for_each_listed_name(void (*fn)(const char *name, size_t len,
                                     const struct directory_contents *listing, void *arg),
                          void *arg) {
  // A listing is reached from every spelling of its directory, and an
  // unstattable directory's private one only from its own.
  for (unsigned long i = 0; i < directories.ht_size; ++i) {
    const struct directory *dir = (const struct directory *)directories.ht_vec[i];
    if (HASH_VACANT(dir) || dir->contents == 0 || dir->contents->dirfiles.ht_vec == 0) continue;
    for_each_name_of(dir->contents, fn, arg);
  }
}

void print_dir_data_base(void) {
  puts(_("\n# Directories\n"));
  unsigned int total_files = 0, total_impossible = 0;
  for (unsigned long i = 0; i < directories.ht_size; ++i) {
    const struct directory *dir = (const struct directory *)directories.ht_vec[i];
    if (HASH_VACANT(dir)) continue;
    const struct directory_contents *dc = dir->contents;
    if (dc == 0) {
      printf(_("# %s: could not be stat'd.\n"), dir->name);
      continue;
    }
    if (dc->dirfiles.ht_vec == 0) {
      printf(_("# %s (device %ld, inode %ld): could not be opened.\n"), dir->name, (long)dc->dev,
             (long)dc->ino);
      continue;
    }
    unsigned int f, im;
    count_dirfiles(dc, &f, &im);
    printf(_("# %s (device %ld, inode %ld): "), dir->name, (long)dc->dev, (long)dc->ino);
    print_counts(f, im);
    fputs(_(" impossibilities"), stdout);
    puts(dc->dirstream == 0 ? "." : _(" so far."));
    total_files += f;
    total_impossible += im;
  }
  fputs("\n# ", stdout);
  print_counts(total_files, total_impossible);
  printf(_(" impossibilities in %lu directories.\n"), directories.ht_fill);
}
