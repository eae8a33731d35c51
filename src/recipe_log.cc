// Recipe tracking. The record is a text file of one line per successful remake:
//
//   DIGEST RULE LENGTH NAME CHECK
//
// DIGEST is the BLAKE2b-128 digest (hex) of the expanded recipe lines, RULE is 0 or the
// place of a double-colon rule in its chain (from 1), LENGTH is the length of NAME and
// CHECK is a 64-bit FNV-1a sum (hex) of everything before it. Each line is appended with
// one write under an exclusive lock and read under a shared one, so that concurrent makes
// in one directory never see a torn line; a line that still fails its check was damaged
// outside the program, and since the program cannot tell which target it covered, every
// record before it is distrusted. The file is rewritten (temporary + rename, under the
// exclusive lock) when it holds damage or far more lines than targets.
#include "recipe_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "digest.h"
#include "job.h"
#include "prefetch.h"
#include "switches.h"
#include "variable.h"

int track_recipes_flag;
int track_makefile_recipes = 1;
const char *const recipe_log_name = ".make-recipes";

// Bytes of a recipe digest.
#define DIGEST_LEN 16
// Hex digits of the line check.
#define CHECK_LEN 16

namespace {

// The last valid record of one target (or double-colon rule).
struct record_entry {
  const char *name;                  // the target, interned
  uint32_t rule;                     // 0, or the double-colon rule's place from 1
  unsigned char digest[DIGEST_LEN];  // digest of the recipe it was last made with
};

// What one reading of the file found.
struct record_file {
  std::vector<record_entry> entries;  // the live entries, one per target and rule
  std::vector<uint32_t> index;        // open-addressed table of entries (place + 1; 0 empty)
  uint32_t lines = 0;                 // lines read, valid or not
  unsigned long damaged_line = 0;     // the last damaged line, 0 for none
  int read_errno = 0;                 // why the file could not be read, 0 if it could
};

// A digest computed before the target's record is written.
struct pending_recipe {
  unsigned char digest[DIGEST_LEN];  // digest of the recipe being run
  char **lines;                      // its expanded lines not yet given to a job, or null
};

}  // namespace

static record_file records;
static bool loaded;
// Descriptor for appending, -1 until the first record.
static int append_fd = -1;
// Writing failed once: said once, not again.
static bool write_failed;
static std::unordered_map<struct file *, pending_recipe> pending;

// Digests and checks.

static uint64_t fnv1a64(const char *p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)p[i]) * 0x100000001b3ull;
  return h;
}

static void digest_lines(char **lines, unsigned int n, unsigned char *out) {
  struct blake2b_state s;
  blake2b_init(&s, DIGEST_LEN);
  // The terminating null separates the lines unambiguously.
  for (unsigned int i = 0; i < n; ++i) blake2b_update(&s, lines[i], strlen(lines[i]) + 1);
  blake2b_final(&s, out);
}

static void append_hex(std::string &out, const unsigned char *p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out += hex[p[i] >> 4];
    out += hex[p[i] & 15];
  }
}

// The value of each lower-case hex digit, 16 for any other byte.
static struct hex_table {
  unsigned char v[256];
  hex_table() {
    memset(v, 16, sizeof v);
    for (int i = 0; i < 10; ++i) v['0' + i] = i;
    for (int i = 0; i < 6; ++i) v['a' + i] = 10 + i;
  }
} hex_digits;

static bool parse_hex(std::string_view s, unsigned char *out, size_t n) {
  if (s.size() != 2 * n) return false;
  unsigned bad = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned hi = hex_digits.v[(unsigned char)s[2 * i]],
             lo = hex_digits.v[(unsigned char)s[2 * i + 1]];
    bad |= hi | lo;
    out[i] = (unsigned char)(hi << 4 | lo);
  }
  return bad < 16;
}

// Reads a decimal number ending at a blank; false unless there is one.
static bool parse_number(std::string_view &s, uint64_t limit, uint64_t *value) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < s.size() && ISDIGIT(s[i]) && v <= limit) v = v * 10 + (s[i++] - '0');
  if (i == 0 || i >= s.size() || s[i] != ' ' || v > limit) return false;
  *value = v;
  s.remove_prefix(i + 1);
  return true;
}

// The record line of one target.
static std::string format_record(const char *name, uint32_t rule, const unsigned char *digest) {
  std::string line;
  append_hex(line, digest, DIGEST_LEN);
  line += ' ' + std::to_string(rule) + ' ' + std::to_string(strlen(name)) + ' ' + name + ' ';
  uint64_t check = fnv1a64(line.data(), line.size() - 1);
  unsigned char cbytes[CHECK_LEN / 2];
  for (int i = 0; i < CHECK_LEN / 2; ++i) cbytes[i] = (unsigned char)(check >> (56 - 8 * i));
  append_hex(line, cbytes, sizeof cbytes);
  line += '\n';
  return line;
}

// Parses one line without its newline into E; false when it is damaged.
static bool parse_record(std::string_view line, record_entry *e) {
  if (line.size() < 2 * DIGEST_LEN + CHECK_LEN + 7) return false;
  std::string_view body = line.substr(0, line.size() - CHECK_LEN - 1);
  unsigned char cbytes[CHECK_LEN / 2];
  if (line[body.size()] != ' ' || !parse_hex(line.substr(body.size() + 1), cbytes, sizeof cbytes))
    return false;
  uint64_t check = 0;
  for (unsigned char b : cbytes) check = check << 8 | b;
  if (check != fnv1a64(body.data(), body.size())) return false;

  if (!parse_hex(body.substr(0, 2 * DIGEST_LEN), e->digest, DIGEST_LEN) ||
      body[2 * DIGEST_LEN] != ' ')
    return false;
  std::string_view rest = body.substr(2 * DIGEST_LEN + 1);
  uint64_t rule, len;
  if (!parse_number(rest, UINT32_MAX, &rule) || !parse_number(rest, rest.size(), &len) ||
      len == 0 || rest.size() != len)
    return false;
  e->rule = (uint32_t)rule;
  e->name = strcache_add_len(rest.data(), (int)len);
  return true;
}

// Reading.

static size_t slot_of(const char *name, uint32_t rule, size_t mask) {
  uint64_t h = ((uint64_t)(uintptr_t)name ^ ((uint64_t)rule << 48)) * 0x9e3779b97f4a7c15ull;
  return (size_t)(h >> 32) & mask;
}

// The entry for NAME and RULE, or the index slot where it would go.
static uint32_t *index_slot(record_file *rf, const char *name, uint32_t rule) {
  size_t mask = rf->index.size() - 1;
  for (size_t i = slot_of(name, rule, mask);; i = (i + 1) & mask) {
    uint32_t *slot = &rf->index[i];
    if (*slot == 0) return slot;
    const record_entry &e = rf->entries[*slot - 1];
    if (e.name == name && e.rule == rule) return slot;
  }
}

// Sizes the index for up to N entries, at most half full.
static void init_index(record_file *rf, size_t n) {
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  rf->index.assign(size, 0);
  rf->entries.reserve(n);
}

static void take_line(record_file *rf, std::string_view line) {
  record_entry e;
  ++rf->lines;
  if (!parse_record(line, &e)) {
    // Whatever came before may have been superseded by what this line said.
    rf->damaged_line = rf->lines;
    rf->entries.clear();
    std::fill(rf->index.begin(), rf->index.end(), 0);
    return;
  }
  if (rf->entries.size() * 2 >= rf->index.size()) {
    record_file grown;
    init_index(&grown, 2 * rf->entries.size() + 8);
    for (const record_entry &old : rf->entries) {
      grown.entries.push_back(old);
      *index_slot(&grown, old.name, old.rule) = grown.entries.size();
    }
    rf->entries.swap(grown.entries);
    rf->index.swap(grown.index);
  }
  uint32_t *slot = index_slot(rf, e.name, e.rule);
  if (*slot != 0) {
    rf->entries[*slot - 1] = e;
  } else {
    rf->entries.push_back(e);
    *slot = rf->entries.size();
  }
}

// Reads every line from FD in pieces, so that the whole text is never held at once.
static void read_records(int fd, record_file *rf) {
  std::string carry;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rf->read_errno = errno;
      return;
    }
    if (n == 0) break;
    const char *p = buf, *end = buf + n;
    while (const char *nl = (const char *)memchr(p, '\n', end - p)) {
      if (carry.empty()) {
        take_line(rf, std::string_view(p, nl - p));
      } else {
        carry.append(p, nl - p);
        take_line(rf, carry);
        carry.clear();
      }
      p = nl + 1;
    }
    carry.append(p, end - p);
  }
  // A last line without its newline was cut short.
  if (!carry.empty()) take_line(rf, std::string_view());
}

static int lock_retry(int fd, int op) {
  int r;
  do r = flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

// Reads the record at FD; the caller holds a lock on it.
static record_file read_locked(int fd) {
  record_file rf;
  // Room for every line at the shortest a line can be, so that the table is never
  // reallocated while it fills (which would hold it twice).
  struct stat st;
  init_index(&rf, fstat(fd, &st) == 0 ? st.st_size / (2 * DIGEST_LEN + CHECK_LEN + 8) : 0);
  read_records(fd, &rf);
  return rf;
}

// Rewrites the record with its live entries only. Done under the exclusive lock, reading
// again what other makes may have appended since.
static void compact(int fd) {
  prefetch_stop();
  if (lock_retry(fd, LOCK_EX) != 0 || lseek(fd, 0, SEEK_SET) != 0) return;
  record_file rf = read_locked(fd);
  if (rf.read_errno != 0) return;
  std::string temp = std::string(recipe_log_name) + ".tmp" + std::to_string((long)getpid());
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return;
  std::string text;
  bool ok = true;
  for (const record_entry &e : rf.entries) {
    text += format_record(e.name, e.rule, e.digest);
    if (text.size() >= 65536 || &e == &rf.entries.back()) {
      ok = ok && write(out, text.data(), text.size()) == (ssize_t)text.size();
      text.clear();
    }
  }
  if (close(out) != 0 || !ok || rename(temp.c_str(), recipe_log_name) != 0) {
    unlink(temp.c_str());
    return;
  }
  records = std::move(rf);
  records.lines = records.entries.size();
  records.damaged_line = 0;
}

// Whether the file has grown well past its live entries, or holds damage worth dropping.
static bool worth_compacting(const record_file &rf) {
  return rf.damaged_line != 0 || rf.lines > 2 * rf.entries.size() + 1000;
}

static void load_records(void) {
  loaded = true;
  int fd = open(recipe_log_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) records.read_errno = errno;
  } else if (lock_retry(fd, LOCK_SH) != 0) {
    records.read_errno = errno;
  } else {
    records = read_locked(fd);
  }

  if (records.read_errno != 0) {
    error(NILF, _("warning: cannot read `%s': %s; every tracked target will be remade"),
          recipe_log_name, strerror(records.read_errno));
    records = record_file();
  } else if (records.damaged_line != 0) {
    error(NILF,
          _("warning: `%s':%lu: damaged record; the targets recorded before it will be remade"),
          recipe_log_name, records.damaged_line);
  }
  // Writing is for runs that really remake.
  if (fd >= 0 && records.read_errno == 0 && worth_compacting(records) && !just_print_flag &&
      !question_flag) {
    lock_retry(fd, LOCK_UN);
    compact(fd);
  }
  if (fd >= 0) close(fd);
}

// Targets are mostly considered in the order they were last made, which is the order of
// their records: the entry after the last one found is tried first, sparing the index
// lookup its cache misses.
static size_t next_guess;

static const record_entry *find_entry(const char *name, uint32_t rule) {
  std::vector<record_entry> &v = records.entries;
  if (next_guess < v.size() && v[next_guess].name == name && v[next_guess].rule == rule)
    return &v[next_guess++];
  if (records.index.empty()) return 0;
  uint32_t slot = *index_slot(&records, name, rule);
  if (slot == 0) return 0;
  next_guess = slot;
  return &v[slot - 1];
}

// Writing.

// Opens the record for appending, again when a compaction replaced the file.
static bool open_for_append(void) {
  prefetch_stop();
  for (int tries = 0; tries < 100; ++tries) {
    if (append_fd < 0)
      append_fd = open(recipe_log_name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (append_fd < 0 || lock_retry(append_fd, LOCK_EX) != 0) return false;
    struct stat open_st, path_st;
    if (fstat(append_fd, &open_st) == 0 && stat(recipe_log_name, &path_st) == 0 &&
        open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino)
      return true;
    close(append_fd);
    append_fd = -1;
  }
  errno = ESTALE;
  return false;
}

static void append_record(const std::string &line) {
  if (write_failed) return;
  bool ok = open_for_append();
  if (ok) {
    ssize_t n;
    do n = write(append_fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    ok = n == (ssize_t)line.size();
    if (n >= 0 && !ok) errno = ENOSPC;
    int saved = errno;
    lock_retry(append_fd, LOCK_UN);
    errno = saved;
  }
  if (!ok) {
    write_failed = true;
    error(NILF, _("warning: cannot record recipes in `%s': %s"), recipe_log_name, strerror(errno));
  }
}

// The recipe.

// The place of a double-colon rule in its chain, from 1; 0 for any other rule.
static uint32_t rule_index(const struct file *file) {
  if (file->double_colon == 0) return 0;
  uint32_t i = 1;
  for (const struct file *f = file->double_colon; f != 0 && f != file; f = f->prev) ++i;
  return i;
}

static bool tracked(const struct file *file) {
  return track_recipes_flag && file->cmds != 0 && !file->phony;
}

static void free_lines(char **lines, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i) free(lines[i]);
  free(lines);
}

// Expands the recipe as running it would, automatic variables included.
static char **expand_for_check(struct file *file) {
  initialize_file_variables(file, 0);
  set_file_variables(file);
  return expand_recipe_lines(file);
}

// A variable set lent to the targets that have none while their recipe is checked: the
// automatic variables of a target that stays up to date are not kept, as at a few hundred
// bytes a target they would outweigh the whole record.
static struct variable_set_list *scratch_variables;

static bool is_recorded(const struct file *file, const unsigned char *digest) {
  const record_entry *e = find_entry(file->name, rule_index(file));
  return e != 0 && memcmp(e->digest, digest, DIGEST_LEN) == 0;
}

// A recipe without a single reference is its own expansion: nothing to expand, and
// nothing that an expansion could do; its lines are digested as they are split.
static bool literal_recipe_changed(struct file *file, bool chopped) {
  chop_commands(file->cmds);
  pending_recipe p;
  digest_lines(file->cmds->command_lines, file->cmds->ncommand_lines, p.digest);
  if (is_recorded(file, p.digest)) {
    if (!chopped) unchop_commands(file->cmds);
    return false;
  }
  p.lines = 0;
  pending[file] = p;
  return true;
}

bool recipe_changed(struct file *file) {
  if (!tracked(file) || (rebuilding_makefiles && !track_makefile_recipes)) return false;
  if (!loaded) load_records();
  // Nor are the split lines of a recipe that no job uses yet.
  bool chopped = file->cmds->command_lines != 0;
  if (file->cmds->commands == 0 || strchr(file->cmds->commands, '$') == 0)
    return literal_recipe_changed(file, chopped);
  bool lent = file->variables == 0;
  if (lent) {
    if (scratch_variables == 0) scratch_variables = create_new_variable_set();
    file->variables = scratch_variables;
  }
  char **lines = expand_for_check(file);
  pending_recipe p;
  digest_lines(lines, file->cmds->ncommand_lines, p.digest);
  if (is_recorded(file, p.digest)) {
    free_lines(lines, file->cmds->ncommand_lines);
    if (lent) file->variables = 0;
    if (!chopped) unchop_commands(file->cmds);
    return false;
  }
  // The target keeps the set for running its recipe.
  if (lent) scratch_variables = 0;
  // Running the recipe uses these very lines: expanding them again would repeat what
  // the expansion did ($(info), $(shell), $(eval)).
  p.lines = lines;
  pending[file] = p;
  return true;
}

char **recipe_job_lines(struct file *file) {
  auto it = pending.find(file);
  if (it != pending.end() && it->second.lines != 0) {
    char **lines = it->second.lines;
    it->second.lines = 0;
    return lines;
  }
  char **lines = expand_recipe_lines(file);
  if (tracked(file)) digest_lines(lines, file->cmds->ncommand_lines, pending[file].digest);
  return lines;
}

void recipe_recorded(struct file *file) {
  if (!tracked(file) || just_print_flag || question_flag || handling_fatal_signal) return;
  if (!loaded) load_records();
  unsigned char digest[DIGEST_LEN];
  auto it = pending.find(file);
  if (it != pending.end()) {
    memcpy(digest, it->second.digest, DIGEST_LEN);
    if (it->second.lines != 0) free_lines(it->second.lines, file->cmds->ncommand_lines);
    pending.erase(it);
  } else {
    // Touched without running: the recipe is expanded only to be recorded.
    char **lines = expand_for_check(file);
    digest_lines(lines, file->cmds->ncommand_lines, digest);
    free_lines(lines, file->cmds->ncommand_lines);
  }
  // A name that would end the line early cannot be recorded; the target stays unrecorded.
  if (strchr(file->name, '\n') != 0) return;
  append_record(format_record(file->name, rule_index(file), digest));
}
