// Search paths: the vpath directive, VPATH and GPATH.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "file.h"
#include "fs.h"
#include "read.h"
#include "switches.h"
#include "variable.h"

// One search path.
struct vpath {
  struct vpath *next;       // next entry in its list
  const char *pattern;      // interned pattern ("%" for VPATH and GPATH)
  const char *percent;      // the % inside pattern, or null
  unsigned int patlen;      // length of pattern
  const char **searchpath;  // null-terminated directory names
  // Measured after one trailing slash is dropped, so it can serve as the upper bound for a length
  // passed to gpath_search.
  unsigned int maxlen;      // longest directory name
};

// Each new entry goes in front, so while directives are being read the list runs newest first;
// build_vpath_lists turns it round.
static struct vpath *vpaths;
// Null, or one entry with the pattern "%", which vpath_search tries after the whole of vpaths.
static struct vpath *general_vpath;
static struct vpath *gpaths;

static bool is_vpath_separator(char c) {
  return c == ':' || ISBLANK(c);
}

// Splits a directory list into interned, cached directory names; null when
// no element survives.
static const char **split_search_path(const char *dirpath, unsigned int *maxlenp) {
  while (is_vpath_separator(*dirpath)) ++dirpath;

  // Starts with room for one name and the null. Each colon, and each character before a blank,
  // adds a slot: "a:b c" gives 4, three names and the null. Runs of separators only overcount.
  unsigned int maxelem = 2;
  for (const char *p = dirpath; *p != '\0'; ++p)
    if (*p == ':' || ISBLANK(p[1])) ++maxelem;

  const char **path = static_cast<const char **>(xmalloc(maxelem * sizeof(const char *)));
  unsigned int elem = 0;
  unsigned int maxlen = 0;
  const char *p = dirpath;
  while (*p != '\0') {
    const char *v = p;
    while (*p != '\0' && !is_vpath_separator(*p)) ++p;
    unsigned int len = p - v;
    // "src/" becomes "src", but a lone "/" keeps its slash. Dropping it also turns "./" into ".",
    // which the next test leaves out.
    if (len > 1 && p[-1] == '/') --len;
    if (len > 1 || *v != '.') {
      // The names belong to the caches, so an entry owns only the array that holds them.
      const char *name = dir_name(strcache_add_len(v, len));
      path[elem++] = name;
      if (len > maxlen) maxlen = len;
    }
    while (is_vpath_separator(*p)) ++p;
  }

  if (elem == 0) {
    free(path);
    return 0;
  }
  if (elem + 1 < maxelem)
    path = static_cast<const char **>(xrealloc(path, (elem + 1) * sizeof(const char *)));
  path[elem] = 0;
  *maxlenp = maxlen;
  return path;
}

// Pushes a new entry for pattern onto *list; nothing when the list is empty.
static void add_vpath(struct vpath **list, char *pattern, const char *dirpath) {
  unsigned int maxlen = 0;
  char *percent = find_percent(pattern);
  const char **path = split_search_path(dirpath, &maxlen);
  if (path == 0) return;

  struct vpath *v = static_cast<struct vpath *>(xmalloc(sizeof(struct vpath)));
  v->pattern = strcache_add(pattern);
  v->patlen = strlen(pattern);
  // Moves the offset from the caller's text to the interned copy, since pattern itself is not
  // kept: in "src/%.c" it is 4.
  v->percent = percent == 0 ? 0 : v->pattern + (percent - pattern);
  v->searchpath = path;
  v->maxlen = maxlen;
  v->next = *list;
  *list = v;
}

// Removes the entries of pattern, or every entry when pattern is null.
static void remove_vpaths(char *pattern) {
  char *percent = pattern == 0 ? 0 : find_percent(pattern);
  // Points at the pointer leading to the current entry, so unlinking the head needs no special
  // case.
  struct vpath **link = &vpaths;
  while (*link != 0) {
    struct vpath *v = *link;
    bool same = pattern == 0 || ((percent == 0) == (v->percent == 0) &&
                                 (percent == 0 || percent - pattern == v->percent - v->pattern) &&
                                 strcmp(v->pattern, pattern) == 0);
    if (same) {
      *link = v->next;
      free(v->searchpath);
      free(v);
    } else {
      // Advances only past a kept entry; after a removal *link already leads to the successor.
      link = &v->next;
    }
  }
}

// A null dirpath removes entries, and a null pattern with it clears them all. With a dirpath,
// pattern must not be null. A dirpath without usable directories changes nothing.
void construct_vpath_list(char *pattern, char *dirpath) {
  if (dirpath == 0) {
    remove_vpaths(pattern);
    return;
  }
  add_vpath(&vpaths, pattern, dirpath);
}

// Builds the single entry of VPATH or GPATH from the variable's stripped value.
static struct vpath *variable_search_path(const char *reference) {
  // VPATH and GPATH may well be undefined, which deserves no warning here.
  int save = warn_undefined_variables_flag;
  warn_undefined_variables_flag = 0;
  char *dirs = xstrdup(variable_expand(reference));
  warn_undefined_variables_flag = save;

  struct vpath *list = 0;
  if (*dirs != '\0') {
    char pattern[] = "%";
    add_vpath(&list, pattern, dirs);
  }
  free(dirs);
  return list;
}

// Must run once, after the directives are read: the reversal makes the earliest entry the first
// searched, and a second run would undo that.
void build_vpath_lists(void) {
  struct vpath *reversed = 0;
  while (vpaths != 0) {
    struct vpath *v = vpaths;
    vpaths = v->next;
    v->next = reversed;
    reversed = v;
  }
  vpaths = reversed;

  general_vpath = variable_search_path("$(strip $(VPATH))");
  gpaths = variable_search_path("$(strip $(GPATH))");
}

// Looks for file in the directories of one entry.
static const char *selective_vpath_search(struct vpath *path, const char *file,
                                          file_timestamp *mtime_ptr, unsigned int *path_index) {
  struct file *known = lookup_file(file);
  bool exists_as_target = known != 0 && known->is_target;

  // A directory part in file is carried over: "sub/foo.c" under "/src" gives the directory
  // "/src/sub", so dir_end is 8, and then "/src/sub/foo.c".
  const char *slash = strrchr(file, '/');
  const char *name = slash == 0 ? file : slash + 1;
  size_t dirlen = slash == 0 ? 0 : slash - file;

  std::string candidate;
  for (unsigned int i = 0; path->searchpath[i] != 0; ++i) {
    const char *dir = path->searchpath[i];
    candidate.assign(dir);
    if (dirlen > 0) {
      candidate += '/';
      candidate.append(file, dirlen);
    }
    // The directory the directory cache is asked about, before the last component.
    size_t dir_end = candidate.size();
    if (candidate.empty() || candidate.back() != '/') candidate += '/';
    candidate += name;

    bool found = false;
    struct file *f = lookup_file(candidate.c_str());
    if (f != 0) {
      // When file itself is a target, a candidate merely known to the file table is not enough; it
      // must be a target too or pass the disk checks below.
      found = !exists_as_target || f->is_target;
      // These two special times are handed on as they stand. Clearing mtime_ptr marks the time as
      // delivered, so the later assignments leave it alone.
      if (found && mtime_ptr != 0 && (f->last_mtime == mtime_old || f->last_mtime == mtime_new)) {
        *mtime_ptr = f->last_mtime;
        mtime_ptr = 0;
      }
    }

    if (!found) {
      std::string directory = candidate.substr(0, dir_end);
      if (!dir_file_exists_p(directory.c_str(), name)) continue;
      struct stat st;
      // The directory listing may be older than the disk, so stat has the last word; on failure
      // the next directory is tried.
      if (fs->stat_path(candidate.c_str(), &st) != 0) continue;
      if (mtime_ptr != 0) {
        *mtime_ptr = FILE_TIMESTAMP_STAT_MODTIME(candidate.c_str(), st);
        mtime_ptr = 0;
      }
    }

    // Reached with mtime_ptr set only when the file table supplied the match with an ordinary
    // time; the caller is told to find the time itself.
    if (mtime_ptr != 0) *mtime_ptr = mtime_unknown;
    if (path_index != 0) *path_index = i;
    return strcache_add(candidate.c_str());
  }
  return 0;
}

bool vpath_in_use(void) {
  return vpaths != 0 || general_vpath != 0;
}

// The first matching entry that holds the file wins, and a matching entry without it does not end
// the search. vpath_index counts the entries passed, matching or not: a hit in the second gives 1,
// a hit in general_vpath the number of vpaths entries.
const char *vpath_search(const char *file, file_timestamp *mtime_ptr, unsigned int *vpath_index,
                         unsigned int *path_index) {
  if (file[0] == '/' || !vpath_in_use()) return 0;
  if (vpath_index != 0) *vpath_index = 0;
  if (path_index != 0) *path_index = 0;

  for (struct vpath *v = vpaths; v != 0; v = v->next) {
    if (pattern_matches(v->pattern, v->percent, file)) {
      const char *found = selective_vpath_search(v, file, mtime_ptr, path_index);
      if (found != 0) return found;
    }
    if (vpath_index != 0) ++*vpath_index;
  }
  if (general_vpath != 0) return selective_vpath_search(general_vpath, file, mtime_ptr, path_index);
  return 0;
}

// Only the first len bytes of file count: "obj/foo.o" with len 3 matches the directory "obj",
// while the length test keeps out "objs".
int gpath_search(const char *file, unsigned int len) {
  if (gpaths == 0 || len > gpaths->maxlen) return 0;
  for (const char **dir = gpaths->searchpath; *dir != 0; ++dir)
    if (strlen(*dir) == len && strncmp(*dir, file, len) == 0) return 1;
  return 0;
}

// Needs at least one directory to end the line, which split_search_path ensures by returning null
// instead of an empty array.
static void print_search_path(const struct vpath *v) {
  for (const char **dir = v->searchpath; *dir != 0; ++dir)
    printf("%s%c", *dir, dir[1] == 0 ? '\n' : ':');
}

void print_vpath_data_base(void) {
  puts(_("\n# VPATH Search Paths\n"));
  unsigned int nvpaths = 0;
  for (const struct vpath *v = vpaths; v != 0; v = v->next) {
    ++nvpaths;
    printf("vpath %s ", v->pattern);
    print_search_path(v);
  }
  if (nvpaths > 0)
    printf(_("\n# %u `vpath' search paths.\n"), nvpaths);
  else
    puts(_("# No `vpath' search paths."));

  if (general_vpath != 0) {
    fputs(_("\n# General (`VPATH' variable) search path:\n# "), stdout);
    print_search_path(general_vpath);
  } else {
    puts(_("\n# No general (`VPATH' variable) search path."));
  }
}
