// Archive members as targets: ARCHIVE(MEMBER) names, their dates, touching
// them and member wildcards.
#include <fnmatch.h>

#include <algorithm>
#include <vector>

#include "file.h"

// Splits names such as lib.a(x.o) at the first parenthesis and learns about members by walking the
// archive with ar_scan. ar_name is the gate: ar_parse_name relies on the shape it checks. Dates
// and wildcard matches come from callbacks whose return value steers the scan, zero to go on and
// nonzero to stop with that result. Before a date lookup or a touch, the archive's own time is
// fetched through f_mtime.
int ar_name(const char *name) {
  const char *p = strchr(name, '(');
  if (p == 0 || p == name) return 0;
  const char *end = p + strlen(p) - 1;
  // An empty member is refused: the parentheses of lib() are 1 apart, those of lib(a) are 2 apart.
  if (*end != ')' || end - p < 2) return 0;
  if (p[1] == '(' && end[-1] == ')')
    fatal(NILF, _("attempt to use unsupported feature: `%s'"), name);
  return 1;
}

// Both results share one allocation: the member name points into the archive name's block, so the
// caller frees *arname_p alone and then uses neither. NAME must have passed ar_name, as the
// parentheses are not checked again here.
void ar_parse_name(const char *name, char **arname_p, char **memname_p) {
  char *arname = xstrdup(name);
  char *p = strchr(arname, '(');
  *p++ = '\0';
  p[strlen(p) - 1] = '\0';
  *arname_p = arname;
  if (memname_p != 0) *memname_p = p;
}

// Makes sure the archive's own time is known before anything changes it.
static void note_archive_time(const char *arname) {
  struct file *arfile = lookup_file(arname);
  if (arfile == 0 && file_exists_p(arname)) arfile = enter_file(strcache_add(arname));
  if (arfile != 0) (void)f_mtime(arfile, 0);
}

static long member_date_callback(int, const char *mem, int truncated, long, long, long, long date,
                                 int, int, int, const void *name) {
  return ar_name_equal(static_cast<const char *>(name), mem, truncated) ? date : 0;
}

time_t ar_member_date(const char *name) {
  char *arname;
  char *memname;
  ar_parse_name(name, &arname, &memname);
  note_archive_time(arname);
  long val = ar_scan(arname, member_date_callback, memname);
  free(arname);
  // The negative codes of an unreadable archive and the 0 of no match all become -1, which
  // file_exists_p takes as absent.
  return val <= 0 ? (time_t)-1 : (time_t)val;
}

int ar_touch(const char *name) {
  char *arname;
  char *memname;
  ar_parse_name(name, &arname, &memname);
  (void)f_mtime(enter_file(strcache_add(arname)), 0);

  int val = 1;
  switch (ar_member_touch(arname, memname)) {
    case -1:
      error(NILF, _("touch: Archive `%s' does not exist"), arname);
      break;
    case -2:
      error(NILF, _("touch: `%s' is not a valid archive"), arname);
      break;
    case -3:
      perror_with_name("touch: ", arname);
      break;
    case 1:
      error(NILF, _("touch: Member `%s' does not exist in `%s'"), memname, arname);
      break;
    case 0:
      val = 0;
      break;
    default:
      error(NILF, _("touch: Bad return code from ar_member_touch on `%s'"), name);
  }
  free(arname);
  return val;
}

// Working record of a member wildcard expansion.
struct ar_glob_state {
  const char *arname;     // archive name
  const char *pattern;    // member pattern
  unsigned int size;      // size of the result records
  struct nameseq *chain;  // matches found so far
  unsigned int n;         // number of matches
};

static long ar_glob_match(int, const char *mem, int, long, long, long, long, int, int, int,
                          const void *arg) {
  struct ar_glob_state *state = (struct ar_glob_state *)arg;
  if (fnmatch(state->pattern, mem, FNM_PATHNAME | FNM_PERIOD) == 0) {
    struct nameseq *new_ns = static_cast<struct nameseq *>(xcalloc(state->size));
    new_ns->name = strcache_add(concat(4, state->arname, "(", mem, ")"));
    new_ns->next = state->chain;
    state->chain = new_ns;
    ++state->n;
  }
  // Zero keeps ar_scan walking, so that every member is tried against the pattern.
  return 0;
}

// True when the pattern holds an unquoted wildcard.
static bool glob_pattern_p(const char *pattern) {
  bool opened = false;
  for (const char *p = pattern; *p != '\0'; ++p) {
    switch (*p) {
      case '?':
      case '*':
        return true;
      case '\\':
        // Skips the quoted character, so \* is no wildcard; a backslash at the very end must not
        // carry p past the terminator.
        if (p[1] != '\0') ++p;
        break;
      case '[':
        opened = true;
        break;
      case ']':
        if (opened) return true;
        break;
    }
  }
  return false;
}

struct nameseq *ar_glob(const char *arname, const char *member_pattern, unsigned int size) {
  if (!glob_pattern_p(member_pattern)) return 0;

  struct ar_glob_state state = {arname, member_pattern, size, 0, 0};
  ar_scan(arname, ar_glob_match, &state);
  if (state.chain == 0) return 0;

  std::vector<const char *> names;
  names.reserve(state.n);
  for (struct nameseq *n = state.chain; n != 0; n = n->next) names.push_back(n->name);
  // Only the name pointers are sorted and then dealt out again along the chain; the links stay as
  // the scan left them, last match first.
  std::sort(names.begin(), names.end(),
            [](const char *a, const char *b) { return alpha_compare(&a, &b) < 0; });
  size_t i = 0;
  for (struct nameseq *n = state.chain; n != 0; n = n->next) n->name = names[i++];
  return state.chain;
}
