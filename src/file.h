// File records, prerequisite links, timestamps, the directory cache and VPATH.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "hash.h"
#include "misc.h"

struct commands;
struct variable_set_list;

enum cmd_state {
  cs_not_started,   // nothing started
  cs_deps_running,  // prerequisites are being made
  cs_running,       // the recipe is running
  cs_finished       // done; update_status holds the outcome
};

enum update_status_value {
  us_none = -1,     // never tried
  us_success = 0,   // up to date or remade
  us_question = 1,  // out of date under -q
  us_failed = 2     // failed
};

// A plain chain of names, as produced by parse_file_seq.
struct nameseq {
  struct nameseq *next;  // next name
  const char *name;      // the name
};

// One prerequisite link; also used for goal lists and also_make lists.
struct dep {
  struct dep *next;                     // next link
  const char *name;                     // the name before the link is entered
  const char *stem;                     // stem of a static pattern prerequisite
  struct file *file;                    // the prerequisite's record once entered
  unsigned int changed : 8;             // changed / newer, or read flags
  unsigned int ignore_mtime : 1;        // order-only
  unsigned int staticpattern : 1;       // came from a static pattern rule
  unsigned int need_2nd_expansion : 1;  // name is text for expand_deps
  unsigned int dontcare : 1;            // goal whose failure is not an error
};

typedef uint64_t file_timestamp;

struct file {
  const char *name;                         // name used in recipes and messages
  const char *hname;                        // key in the files table
  unsigned int prefetch_slot;               // 1 + its entry in the prefetch, or 0 (prefetch.h)
  struct dep *deps;                         // prerequisites, order-only last
  struct commands *cmds;                    // the recipe, or null
  int command_flags;                        // line flags for every recipe line
  unsigned int hname_hash;                  // str_hash_1 of hname, as the table uses it
  const char *stem;                         // $* from an implicit or static pattern rule
  struct dep *also_make;                    // other targets the recipe makes
  file_timestamp last_mtime;                // cached modification time
  file_timestamp mtime_before_update;       // time before this run updated it
  struct file *prev;                        // next record of a double-colon chain
  struct file *last;                        // last record of the chain
  struct file *renamed;                     // record this one was merged into
  struct variable_set_list *variables;      // target-specific variables
  struct variable_set_list *pat_variables;  // pattern-specific variables that apply
  struct file *parent;                      // target that last asked for this file
  struct file *double_colon;                // first record of a double-colon chain
  short int update_status;                  // -1, 0, 1 or 2 (update_status_value)
  enum cmd_state command_state;             // progress of the recipe
  unsigned int precious : 1;                // never deleted
  unsigned int low_resolution_time : 1;     // whole-second times only
  unsigned int tried_implicit : 1;          // implicit search done
  unsigned int updating : 1;                // on the current update path
  unsigned int updated : 1;                 // fully considered this run
  unsigned int is_target : 1;               // target of an explicit rule
  unsigned int cmd_target : 1;              // goal named on the command line
  unsigned int phony : 1;                   // listed under .PHONY
  unsigned int intermediate : 1;            // intermediate file
  unsigned int secondary : 1;               // intermediate but never deleted
  unsigned int dontcare : 1;                // failure is not an error
  unsigned int ignore_vpath : 1;            // VPATH name must not be used
  unsigned int pat_searched : 1;            // pattern variables looked up
  unsigned int no_diag : 1;                 // failed quietly; diagnostic owed
  unsigned int considered;                  // number of the update walk that last visited it
};

#define dep_name(d) ((d)->name == 0 ? (d)->file->name : (d)->name)
#define dep_name_of(d) dep_name(d)

// Timestamps: S * 2^30 + N + 3 for S seconds and N nanoseconds.
#define FILE_TIMESTAMP_HI_RES 1
#define FILE_TIMESTAMP_LO_BITS 30
#define mtime_unknown ((file_timestamp)0)
#define mtime_nonexistent ((file_timestamp)1)
#define mtime_old ((file_timestamp)2)
#define mtime_ordinary_min ((file_timestamp)3)
#define mtime_ordinary_max \
  ((((file_timestamp)0x3ffffffff) << FILE_TIMESTAMP_LO_BITS) + 999999999 + 3)
#define mtime_new (~(file_timestamp)0)
#define FILE_TIMESTAMP_S(ts) (((ts)-mtime_ordinary_min) >> FILE_TIMESTAMP_LO_BITS)
#define FILE_TIMESTAMP_NS(ts) \
  ((int)(((ts)-mtime_ordinary_min) & ((1 << FILE_TIMESTAMP_LO_BITS) - 1)))
#define FILE_TIMESTAMP_PRINT_LEN_BOUND 39
#define FILE_TIMESTAMP_STAT_MODTIME(fname, st) \
  file_timestamp_cons(fname, (st).st_mtim.tv_sec, (st).st_mtim.tv_nsec)

extern struct hash_table files;
extern struct file *default_file;
extern struct file *suffix_file;
extern int snapped_deps;
extern unsigned int commands_started;

// File records.
void init_hash_files(void);
struct directory_contents;
// Tells implicit search of a NAME of LEN bytes the files table (LISTING null)
// or, as a last component, the directory cache's LISTING has just come to know.
void note_known_name(const char *name, size_t len, const struct directory_contents *listing);
struct file *lookup_file(const char *name);
// False when no record's name has NAME's directory part, so that lookup_file
// finds no name with that part.
bool dir_part_in_use(const char *name);
// lookup_file for a NAME without a slash whose str_hash_1 is HASH.
struct file *lookup_plain_file(const char *name, unsigned int hash);
struct file *enter_file(const char *name);
void rehash_file(struct file *file, const char *name);
void rename_file(struct file *file, const char *name);
struct dep *split_prereqs(char *p);
struct dep *enter_prereqs(struct dep *deps, const char *stem);
void expand_deps(struct file *f);
void snap_deps(void);
void set_command_state(struct file *file, enum cmd_state state);
void remove_intermediates(int sig);
void notice_finished_file(struct file *file);
void verify_file_data_base(void);
void print_file_data_base(void);
void print_prereqs(const struct dep *deps);  // one dump line of prerequisites
file_timestamp file_timestamp_cons(const char *fname, long long stamp, int ns);
file_timestamp file_timestamp_now(int *resolution);
void file_timestamp_sprintf(char *p, file_timestamp ts);
unsigned long dep_hash_1(const void *key);
unsigned long dep_hash_2(const void *key);
int dep_hash_cmp(const void *x, const void *y);

// Remaking and times.
int update_goal_chain(struct dep *goals);
file_timestamp f_mtime(struct file *file, int search);
const char *library_search(const char *lib, file_timestamp *mtime_ptr);
file_timestamp name_mtime(const char *name);
int touch_file(struct file *file);
#define known_mtime(f) ((f)->last_mtime != mtime_unknown ? (f)->last_mtime : f_mtime((f), 1))
#define known_mtime_no_search(f) \
  ((f)->last_mtime != mtime_unknown ? (f)->last_mtime : f_mtime((f), 0))
struct file *follow_renamed(struct file *f);

// Shuffled prerequisites (--shuffle).
// Takes the switch's value (again, after MAKEFLAGS changed); ANNOUNCE: say the seed even
// when it was given rather than drawn here.
void shuffle_setup(bool announce);
// Reorders every target's prerequisites and the GOALS, once the graph is complete.
void shuffle_prerequisites(struct dep **goals);
// The switch that makes a restarted run keep the order, or null.
const char *shuffle_replay_switch(void);

// File name sequences.
#define seq_keep_dot_slash 0x0001
#define seq_no_archive 0x0002
#define seq_no_glob 0x0004
#define seq_existing_only 0x0008
#define seq_no_intern 0x0010
void *parse_file_seq(char **stringp, unsigned int size, int stopchar, const char *prefix,
                     int flags);
#define PARSE_FILE_SEQ(_s, _t, _c, _p, _f) \
  (struct _t *)parse_file_seq((_s), sizeof(struct _t), (_c), (_p), (_f))
char *tilde_expand(const char *name);

// Directory cache.
void hash_init_directories(void);
const char *dir_name(const char *dir);
int dir_file_exists_p(const char *dirname, const char *filename);
// Whether the cache holds a record of DIRNAME, listed or not.
int dir_cached_p(const char *dirname);
int file_exists_p(const char *name);
int file_impossible_p(const char *name);
// What the directory cache knows of one path, kept so that the question
// whether it exists, asked next with the cache unchanged, costs no second
// lookup.
struct dir_probe {
  struct directory_contents *contents;  // the listing of the path's directory, or null
  const char *base;                     // the path's last component
  int listed;                           // 1 on disk, 0 impossible, -1 unknown or archive member
  unsigned int base_len;                // length of base
  bool hashed;                          // whether the two hashes below were computed
  unsigned int base_hash;               // str_hash_1 of base, shared by the files table
  unsigned int base_hash2;              // str_hash_2 of base
};
// file_impossible_p that fills PROBE for probed_file_exists_p.
int file_impossible_probe(const char *path, struct dir_probe *probe);
struct directory;
// The directory record of PATH's directory part; *BASE gets the last component.
struct directory *path_directory(const char *path, const char **base);
// Whether DIR has a listing: -1 one still being read, 0 none, 1 one read to its end.
int dir_listing_state(const struct directory *dir);
// For a path that path_directory split into DIR, whose listing is read to its
// end, and the LEN bytes at BASE, whose str_hash_len is HASH: whether the
// listing has the name or marks it impossible.
bool dir_name_listed(struct directory *dir, const char *base, unsigned int len, unsigned long hash);
// file_impossible(PATH) for a path described as for dir_name_unknown.
void dir_name_impossible(struct directory *dir, const char *path, const char *base,
                         unsigned int len, unsigned long hash);
// file_exists_p(PATH) for a PROBE that file_impossible_probe filled, with no
// directory-cache operation in between.
int probed_file_exists_p(const char *path, const struct dir_probe *probe);
void file_impossible(const char *name);
// file_impossible(PATH) for a PROBE that file_impossible_probe filled; the
// name is not hashed again.
void probed_file_impossible(const char *path, const struct dir_probe *probe);
// Calls FN with each name a listing holds or marks impossible, its length, the
// listing and ARG.
void for_each_listed_name(void (*fn)(const char *name, size_t len,
                                     const struct directory_contents *listing, void *arg),
                          void *arg);
// The listing of DIR, which every spelling of the directory shares, or null.
const struct directory_contents *directory_listing(const struct directory *dir);
void dir_setup_glob(void *glob_data);
void print_dir_data_base(void);

// VPATH search.
void build_vpath_lists(void);
void construct_vpath_list(char *pattern, char *dirpath);
// Whether vpath_search may find anything at all.
bool vpath_in_use(void);
const char *vpath_search(const char *file, file_timestamp *mtime_ptr, unsigned int *vpath_index,
                         unsigned int *path_index);
int gpath_search(const char *file, unsigned int len);
void print_vpath_data_base(void);

// Archive members.
// Called for every member by ar_scan: descriptor, member name, whether the name
// may be truncated, header offset, data offset, data size, date, uid, gid,
// mode and the caller's argument; a non-zero result ends the scan.
typedef long (*ar_member_func_t)(int desc, const char *mem, int truncated, long hdrpos,
                                 long datapos, long size, long date, int uid, int gid, int mode,
                                 const void *arg);
int ar_name(const char *name);
void ar_parse_name(const char *name, char **arname_p, char **memname_p);
time_t ar_member_date(const char *name);
int ar_touch(const char *name);
struct nameseq *ar_glob(const char *arname, const char *member_pattern, unsigned int size);
long ar_scan(const char *archive, ar_member_func_t function, const void *arg);
int ar_name_equal(const char *name, const char *mem, int truncated);
int ar_member_touch(const char *arname, const char *memname);
