// Variable store, scopes, assignment, automatic variables and the child environment.
#include "variable.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file.h"
#include "job.h"
#include "switches.h"

// Variables live in hash tables, and scopes are linked lists of tables searched from the innermost
// outwards until the global link. Makefile lines pass from the parser through name expansion to
// do_variable_definition, which picks a value and a destination set and hands both to
// define_variable_in_set, where origins decide whether an old value gives way. Most entry points
// work relative to current_variable_set_list, so callers must point it at the right scope first
// and match each push with a pop. At the end, target_environment flattens a chain into the strings
// given to a child process.
static struct variable_set global_variable_set;
// Chains are recognised as ending by the address of this link, not by the set it holds. While
// temporary scopes are pushed on the global scope, its set pointer refers to a temporary set, so
// code that means the real global set must name global_variable_set.
static struct variable_set_list global_setlist = {nullptr, &global_variable_set, 0};
struct variable_set_list *current_variable_set_list = &global_setlist;
int export_all_variables = 0;
char cmd_prefix = '\t';

// Pattern-specific variables, ordered by pattern length (equal lengths in
// definition order), and the last one of each short length for quick insertion.
static struct pattern_var *pattern_vars;
// Indexed by pattern length; patterns of 256 characters or more have no entry here and are placed
// by walking the list.
static struct pattern_var *last_pattern_vars[256];

// Changes to the global set since `.VARIABLES' was last rebuilt. A count of
// live variables alone would miss one definition paired with one removal.
static unsigned long global_changes = 1;
// Starts at 0 while global_changes starts at 1, so the first lookup of `.VARIABLES' rebuilds it.
static unsigned long last_global_changes;

// The names the temporary scopes define, with how many of them define each. A lookup of
// a name that none defines passes a whole run of temporary scopes in one step, so that a
// deep nest of calls makes no lookup slower.
struct name_hash {
  using is_transparent = void;
  // Together with is_transparent and equal_to<>, this lets the map be searched by string_view
  // without building a std::string for each lookup.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
static std::unordered_map<std::string, unsigned, name_hash, std::equal_to<>> &temporary_names =
    *new std::unordered_map<std::string, unsigned, name_hash, std::equal_to<>>;

// Keeps the counts in step with insertions and removals in temporary sets; other sets are ignored.
// If three nested scopes each define `1', its count is 3, and it drops to 2, 1 and then disappears
// as they are popped. An insertion or removal that bypassed this would make lookup_variable skip a
// scope that holds the name, or search in vain.
static void count_temporary_name(const struct variable_set *set, std::string_view name,
                                 bool added) {
  if (!set->temporary) return;
  auto it = temporary_names.find(name);
  if (it == temporary_names.end()) {
    if (added) temporary_names.emplace(name, 1);
  } else if (added)
    ++it->second;
  else if (--it->second == 0)
    temporary_names.erase(it);
}

// Values and records replaced while they were being expanded; the expansion
// still reads them, so they are kept (reachable until exit) instead of being released.
static std::vector<void *> &retired = *new std::vector<void *>;

static unsigned long variable_hash_1(const void *keyv) {
  const struct variable *key = (const struct variable *)keyv;
  return str_hash_1_n(key->name, key->length);
}

static unsigned long variable_hash_2(const void *keyv) {
  const struct variable *key = (const struct variable *)keyv;
  return str_hash_2_n(key->name, key->length);
}

static int variable_hash_cmp(const void *xv, const void *yv) {
  const struct variable *x = (const struct variable *)xv;
  const struct variable *y = (const struct variable *)yv;
  // Comparing lengths first means that `ab' and `abc' differ without looking at the text, and that
  // strncmp needs no terminator on either name.
  if (x->length != y->length) return x->length < y->length ? -1 : 1;
  if (x->name == y->name) return 0;
  return strncmp(x->name, y->name, x->length);
}

static void init_variable_table(struct hash_table *table, unsigned long size) {
  hash_init(table, size, variable_hash_1, variable_hash_2, variable_hash_cmp);
}

void init_hash_global_variable_set(void) {
  init_variable_table(&global_variable_set.table, 523);
}

// Builds a search key that borrows NAME, which need not be terminated. Just the name and length
// are filled in, since the hash and comparison functions read nothing else; the key must not be
// inserted in a table.
static struct variable make_key(const char *name, size_t length) {
  struct variable key;
  key.name = const_cast<char *>(name);
  key.length = length;
  return key;
}

// Accepts a letter or underscore followed by letters, digits or underscores: `FOO_1' passes,
// `1FOO' and `a.b' do not. The ranges are spelled out, so the locale has no influence.
static int exportable_name_p(const char *name, size_t length) {
  if (length == 0) return 0;
  unsigned char c = name[0];
  if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 0;
  for (size_t i = 1; i < length; ++i) {
    c = name[i];
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return 0;
  }
  return 1;
}

// A null filenm marks a definition without a location; the line number is then left as it was and
// must not be read.
static void set_location(struct variable *v, const struct floc *flocp) {
  if (flocp)
    v->fileinfo = *flocp;
  else
    v->fileinfo.filenm = nullptr;
}

static void free_variable_name_and_value(struct variable *v) {
  free(v->name);
  free(v->value);
}

// Releases a record taken out of its set, unless an expansion is still reading it.
static void free_variable(struct variable *v) {
  if (v->expanding) {
    retired.push_back(v);
    return;
  }
  free_variable_name_and_value(v);
  free(v);
}

// Whether a definition of ORIGIN (already adjusted for -e) may replace V's value. Under
// -e an imported V counts as overriding for good.
static bool takes_precedence(struct variable *v, enum variable_origin origin) {
  // The promotion is written into V itself, so it persists even when the definition being tested
  // is refused. The comparison below depends on the numeric order of the origins, and an equal
  // origin is enough to replace.
  if (env_overrides && v->origin == o_env) v->origin = o_env_override;
  return (int)origin >= (int)v->origin;
}

// Returns the record for NAME whether or not the value was accepted: an existing variable of
// higher origin comes back unchanged. NAME and VALUE are copied, so the caller keeps ownership of
// both. A null SET means the global one.
struct variable *define_variable_in_set(const char *name, size_t length, const char *value,
                                        enum variable_origin origin, int recursive,
                                        struct variable_set *set, const struct floc *flocp) {
  if (set == nullptr) set = &global_variable_set;
  struct variable key = make_key(name, length);
  void **slot = hash_find_slot(&set->table, &key);
  if (env_overrides && origin == o_env) origin = o_env_override;

  if (!HASH_VACANT(*slot)) {
    struct variable *v = (struct variable *)*slot;
    if (takes_precedence(v, origin)) {
      // Copy first: the new value may be the old one or a part of it.
      char *copy = xstrdup(value);
      // An expansion further up the stack may still be reading the old text, so it is parked in
      // retired rather than freed under it.
      if (v->expanding)
        retired.push_back(v->value);
      else
        free(v->value);
      v->value = copy;
      set_location(v, flocp);
      v->origin = origin;
      v->recursive = recursive != 0;
    }
    return v;
  }

  // Zeroed memory gives the flags not assigned below, such as append and private_var, a clear
  // start.
  struct variable *v = (struct variable *)xcalloc(sizeof(struct variable));
  v->name = xstrndup(name, length);
  v->length = length;
  // The name and length must be in place before this, as the table hashes and compares them.
  hash_insert_at(&set->table, v, slot);
  // Replacing a value does not count as a change, because `.VARIABLES' lists names and not values.
  if (set == &global_variable_set) ++global_changes;
  count_temporary_name(set, std::string_view(name, length), true);
  v->value = xstrdup(value);
  set_location(v, flocp);
  v->origin = origin;
  v->recursive = recursive != 0;
  v->export_ = v_default;
  v->exportable = exportable_name_p(name, length);
  return v;
}

void undefine_variable_in_set(const char *name, size_t length, enum variable_origin origin,
                              struct variable_set *set) {
  if (set == nullptr) set = &global_variable_set;
  struct variable key = make_key(name, length);
  void **slot = hash_find_slot(&set->table, &key);
  if (env_overrides && origin == o_env) origin = o_env_override;
  if (HASH_VACANT(*slot)) return;

  struct variable *v = (struct variable *)*slot;
  if (!takes_precedence(v, origin)) return;
  hash_delete_at(&set->table, slot);
  if (set == &global_variable_set) ++global_changes;
  // Has to come before free_variable, which may release the name that the view points to.
  count_temporary_name(set, std::string_view(v->name, v->length), false);
  free_variable(v);
}

// Rebuilds `.VARIABLES' from the global set, in slot order.
static void rebuild_variables_list(struct variable *v) {
  struct hash_table *table = &global_variable_set.table;
  // Rounds the current length up so that the text and its terminator fit: a length of 0 or 499
  // gives 500 bytes, and 500 gives 1000.
  unsigned long max = (strlen(v->value) / 500 + 1) * 500;
  char *buf = (char *)xrealloc(v->value, max);
  unsigned long used = 0;
  for (unsigned long i = 0; i < table->ht_size; ++i) {
    if (HASH_VACANT(table->ht_vec[i])) continue;
    const struct variable *w = (const struct variable *)table->ht_vec[i];
    unsigned long need = (unsigned long)w->length + 1;
    if (used + need > max) {
      // The growth exceeds the need in one step. With 490 bytes used and a name of 19 characters,
      // need is 20, 510 is over 500, and max becomes 1000.
      max += (need / 500 + 1) * 500;
      buf = (char *)xrealloc(buf, max);
    }
    memcpy(buf + used, w->name, w->length);
    used += w->length;
    buf[used++] = ' ';
  }
  // The last separator gives its byte to the terminator, so no extra room is required. With no
  // names at all, the first byte is cleared instead.
  buf[used == 0 ? 0 : used - 1] = '\0';
  v->value = buf;
  last_global_changes = global_changes;
}

static struct variable *lookup_special_var(struct variable *v) {
  if (strcmp(v->name, ".VARIABLES") == 0 && last_global_changes != global_changes)
    rebuild_variables_list(v);
  return v;
}

// Searches the current chain from the inside out and returns null when no visible definition
// exists. The result is the stored record and not a copy.
struct variable *lookup_variable(const char *name, size_t length) {
  struct variable key = make_key(name, length);
  // Once the search has crossed into a parent scope this stays set, so private variables remain
  // hidden in every further link as well.
  int is_parent = 0;
  const bool temporary =
      !temporary_names.empty() && temporary_names.count(std::string_view(name, length)) != 0;
  const struct variable_set_list *setlist = current_variable_set_list;
  while (setlist) {
    // No link of a run of temporary sets leads to another file's scope.
    if (setlist->set->temporary && !temporary) {
      // The below field points past the whole run, so a name that no temporary scope defines goes
      // by a hundred nested scopes in a single step.
      setlist = setlist->set->below;
      continue;
    }
    struct variable *v = (struct variable *)hash_find_item(&setlist->set->table, &key);
    // A private variable met in a parent is passed over and the search goes on, so a definition
    // further out can still be found.
    if (v && (!is_parent || !v->private_var)) return v->special ? lookup_special_var(v) : v;
    is_parent |= setlist->next_is_parent;
    setlist = setlist->next;
  }
  return nullptr;
}

// Looks in this one set, without regard to private_var and without refreshing `.VARIABLES'.
struct variable *lookup_variable_in_set(const char *name, size_t length,
                                        const struct variable_set *set) {
  struct variable key = make_key(name, length);
  return (struct variable *)hash_find_item(const_cast<struct hash_table *>(&set->table), &key);
}

// Links a new empty set in front of the current list but does not make it current. That is left to
// the caller, which may also replace next, as initialize_file_variables does.
static struct variable_set_list *new_setlist(unsigned long size) {
  struct variable_set *set = (struct variable_set *)xmalloc(sizeof(struct variable_set));
  init_variable_table(&set->table, size);
  set->below = nullptr;
  set->temporary = 0;
  struct variable_set_list *setlist =
      (struct variable_set_list *)xmalloc(sizeof(struct variable_set_list));
  setlist->set = set;
  setlist->next = current_variable_set_list;
  setlist->next_is_parent = 0;
  return setlist;
}

struct variable_set_list *create_new_variable_set(void) {
  return new_setlist(13);
}

// Defines every pattern-specific variable that matches the file in a set of its own.
static void apply_pattern_variables(struct file *file) {
  struct pattern_var *p = lookup_pattern_var(nullptr, file->name);
  if (p == nullptr) return;
  struct variable_set_list *saved = current_variable_set_list;
  file->pat_variables = create_new_variable_set();
  // Target-specific definitions go to the current set, so the new one must be current during the
  // loop, and the saved list is put back afterwards.
  current_variable_set_list = file->pat_variables;
  for (; p; p = lookup_pattern_var(p, file->name)) {
    struct variable *pv = &p->variable;
    struct variable *v;
    // The value of a simple definition is stored as it stands. Passing it through
    // do_variable_definition would expand it here, and a literal dollar in it would be taken as a
    // reference.
    if (pv->flavor == f_simple) {
      v = define_variable_in_set(pv->name, strlen(pv->name), pv->value, pv->origin, 0,
                                 current_variable_set_list->set, &pv->fileinfo);
      v->flavor = f_simple;
    } else {
      v = do_variable_definition(&pv->fileinfo, pv->name, pv->value, pv->origin, pv->flavor, 1);
    }
    v->per_target = pv->per_target;
    v->export_ = pv->export_;
    v->private_var = pv->private_var;
  }
  current_variable_set_list = saved;
}

// Links FILE's scope in search order: its own set, its pattern set, the parent's chain, then the
// global link. Calling it again reuses the sets and sets the links anew, so a changed parent is
// picked up.
void initialize_file_variables(struct file *file, int reading) {
  struct variable_set_list *l = file->variables;
  if (l == nullptr) {
    l = new_setlist(23);
    file->variables = l;
  }

  // Later entries of a double-colon target share the first entry's scope.
  if (file->double_colon && file->double_colon != file) {
    initialize_file_variables(file->double_colon, reading);
    // The first entry is no parent, so its private variables stay visible to the later entries.
    l->next = file->double_colon->variables;
    l->next_is_parent = 0;
    return;
  }

  if (file->parent == nullptr) {
    l->next = &global_setlist;
  } else {
    initialize_file_variables(file->parent, reading);
    l->next = file->parent->variables;
  }
  // This also holds for the global link: private global variables are not seen from a target's
  // scope.
  l->next_is_parent = 1;

  // The search happens once per file and is put off while READING is set, since its result is not
  // recomputed if patterns are added later.
  if (!reading && !file->pat_searched) {
    apply_pattern_variables(file);
    file->pat_searched = 1;
  }

  // The pattern set goes between the file and its parent and takes over the parent mark. The
  // file's own link gets 0, so the file sees private pattern-specific variables while its children
  // do not.
  if (file->pat_variables != nullptr) {
    file->pat_variables->next = l->next;
    file->pat_variables->next_is_parent = l->next_is_parent;
    l->next = file->pat_variables;
    l->next_is_parent = 0;
  }
}

// SUFFIX must point at the `%' inside TARGET. Both pointers are kept without copying, so the text
// must outlive the list. The variable member comes back zeroed for the caller to fill in.
struct pattern_var *create_pattern_var(const char *target, const char *suffix) {
  size_t len = strlen(target);
  struct pattern_var *p = (struct pattern_var *)xcalloc(sizeof(struct pattern_var));

  if (pattern_vars == nullptr) {
    pattern_vars = p;
  } else if (len < 256 && last_pattern_vars[len] != nullptr) {
    // Placing the entry right behind the last one of its length keeps definition order without a
    // walk. The cached pointers remain valid because entries are not removed from the list.
    p->next = last_pattern_vars[len]->next;
    last_pattern_vars[len]->next = p;
  } else {
    // Passing entries of equal length too puts the new one after them, which preserves definition
    // order for long patterns as well.
    struct pattern_var **v = &pattern_vars;
    while (*v && (*v)->len <= len) v = &(*v)->next;
    p->next = *v;
    *v = p;
  }
  if (len < 256) last_pattern_vars[len] = p;

  p->target = target;
  p->len = len;
  p->suffix = suffix + 1;
  return p;
}

// Continues after START, or from the head when START is null, so a caller can step through all
// matches.
struct pattern_var *lookup_pattern_var(struct pattern_var *start, const char *target) {
  size_t targlen = strlen(target);
  for (struct pattern_var *p = start ? start->next : pattern_vars; p; p = p->next) {
    // The `%' must match at least one character. `lib%.o' has length 6, so `lib.o' with 5 is
    // skipped; this also keeps the suffix comparison below from starting before the target. For
    // `libfoo.o', prefix_len is 3, suffix_len is 2 and `.o' is compared at offset 6.
    if (p->len > targlen) continue;
    size_t prefix_len = p->suffix - 1 - p->target;
    size_t suffix_len = p->len - prefix_len - 1;
    if (strncmp(p->target, target, prefix_len) == 0 &&
        strcmp(p->suffix, target + targlen - suffix_len) == 0)
      return p;
  }
  return nullptr;
}

static void free_variable_set_items(struct variable_set *set) {
  struct hash_table *table = &set->table;
  for (unsigned long i = 0; i < table->ht_size; ++i) {
    if (HASH_VACANT(table->ht_vec[i])) continue;
    struct variable *v = (struct variable *)table->ht_vec[i];
    count_temporary_name(set, std::string_view(v->name, v->length), false);
    free_variable(v);
  }
  hash_free(table, 0);
}

// Releases the link, its set and its records, but does not unlink it: nothing may still point to
// LIST, neither the current list nor another chain.
void free_variable_set(struct variable_set_list *list) {
  free_variable_set_items(list->set);
  free(list->set);
  free(list);
}

// The new scope is empty and current on return, and must be removed with pop_variable_scope. Over
// the global scope, the result is the global link itself with its contents exchanged, so every
// file chain sees the pushed variables too.
struct variable_set_list *push_new_variable_scope(void) {
  struct variable_set_list *setlist = create_new_variable_set();
  current_variable_set_list = setlist;
  if (setlist->next == &global_setlist) {
    // Every file's chain ends in the global link, so the pushed set takes the
    // global link's place and the global set moves one link down.
    struct variable_set *set = setlist->set;
    setlist->set = global_setlist.set;
    global_setlist.set = set;
    setlist->next = global_setlist.next;
    global_setlist.next = setlist;
    current_variable_set_list = &global_setlist;
  }
  struct variable_set *pushed = current_variable_set_list->set;
  struct variable_set_list *under = current_variable_set_list->next;
  // Marking the set while it is still empty ensures that each later definition in it is counted.
  pushed->temporary = 1;
  // When the scope underneath is temporary too, its below is inherited, so each set of a run
  // refers to the same link beneath the run. That link is released only after the whole run has
  // been popped.
  pushed->below = under != nullptr && under->set->temporary ? under->set->below : under;
  return current_variable_set_list;
}

void pop_variable_scope(void) {
  struct variable_set_list *setlist = current_variable_set_list;
  // The last link has no successor, so this stops a pop that would remove the global scope itself.
  if (setlist->next == nullptr) {
    fprintf(stderr, "%s: assertion failed: current_variable_set_list->next != NULL\n", program);
    abort();
  }
  struct variable_set *set;
  if (setlist != &global_setlist) {
    current_variable_set_list = setlist->next;
    set = setlist->set;
  } else {
    // Reverses the exchange made by the push: the global link takes back the set and successor of
    // the link beneath, and that spare link is freed in place of the global one.
    struct variable_set_list *next = global_setlist.next;
    set = global_setlist.set;
    global_setlist.set = next->set;
    global_setlist.next = next->next;
    global_setlist.next_is_parent = next->next_is_parent;
    setlist = next;
  }
  // The items go first, because lowering the name counts still reads the set's temporary mark.
  free_variable_set_items(set);
  free(set);
  free(setlist);
}

// Moves records by pointer. For a name present in both sets, the record in TO_SET wins and the
// other is released.
static void merge_variable_sets(struct variable_set *to_set, struct variable_set *from_set) {
  struct hash_table *from = &from_set->table;
  for (unsigned long i = 0; i < from->ht_size; ++i) {
    if (HASH_VACANT(from->ht_vec[i])) continue;
    struct variable *v = (struct variable *)from->ht_vec[i];
    void **slot = hash_find_slot(&to_set->table, v);
    if (HASH_VACANT(*slot))
      hash_insert_at(&to_set->table, v, slot);
    else
      free_variable(v);
  }
  // The records now belong to to_set or are gone; leave no dangling pointers.
  hash_delete_items(from);
}

// Merges the lists link by link and stops at the global link, which both may share and which must
// not be merged into itself. If the second list is longer, its remaining links are attached after
// the last merged pair; with two links against three, the third is attached whole.
void merge_variable_set_lists(struct variable_set_list **setlist0,
                              struct variable_set_list *setlist1) {
  if (setlist1 == nullptr) return;
  struct variable_set_list *to = *setlist0;
  struct variable_set_list *last0 = nullptr;
  while (to && setlist1 && to != &global_setlist && setlist1 != &global_setlist) {
    merge_variable_sets(to->set, setlist1->set);
    setlist1 = setlist1->next;
    last0 = to;
    to = to->next;
  }
  if (setlist1 == nullptr || setlist1 == &global_setlist) return;
  if (last0 == nullptr)
    *setlist0 = setlist1;
  else
    last0->next = setlist1;
}

// The data base dump.

static const char *origin_phrase(enum variable_origin origin) {
  switch (origin) {
    case o_default:
      return _("default");
    case o_env:
      return _("environment");
    case o_file:
      return _("makefile");
    case o_env_override:
      return _("environment under -e");
    case o_command:
      return _("command line");
    case o_override:
      return _("`override' directive");
    case o_automatic:
      return _("automatic");
    case o_invalid:
      break;
  }
  abort();
}

// An empty string also counts as whitespace, so print_definition tests for that separately.
static int only_whitespace_p(const char *s) {
  for (; *s; ++s)
    if (!ISSPACE(*s)) return 0;
  return 1;
}

// Writes V as a definition with operator OP ("" "+" "?" or ":"); a recursive value is
// written as it is, a simple one with its dollars doubled.
static void print_definition(const struct variable *v, const char *prefix, bool recursive,
                             const char *op) {
  printf("# %s", origin_phrase(v->origin));
  if (v->private_var) fputs(" private", stdout);
  if (v->fileinfo.filenm)
    printf(_(" (from `%s', line %lu)"), v->fileinfo.filenm, v->fileinfo.lineno);
  putchar('\n');
  fputs(prefix, stdout);
  // A recursive value with a newline cannot be written on one assignment line, so it takes the
  // define form.
  if (recursive && strchr(v->value, '\n') != nullptr) {
    printf("define %s\n%s\nendef\n", v->name, v->value);
    return;
  }
  printf("%s %s= ", v->name, op);
  // Blanks after the operator are skipped when a definition is read, so a value made of blanks
  // alone would be lost. As a function argument it survives.
  if (v->value[0] != '\0' && only_whitespace_p(v->value)) {
    printf("$(subst ,,%s)", v->value);
  } else if (recursive) {
    fputs(v->value, stdout);
  } else {
    for (const char *p = v->value; *p; ++p) {
      // A simple value is already expanded, so `a$b' is written as `a$$b' and reads back
      // unchanged.
      if (*p == '$') putchar('$');
      putchar(*p);
    }
  }
  putchar('\n');
}

static void print_variable(const struct variable *v, const char *prefix) {
  print_definition(v, prefix, v->recursive, v->recursive ? (v->append ? "+" : "") : ":");
}

// A pattern-specific definition is applied by its operator, which its recursive and
// append flags do not record, so the operator is what the dump shows.
static void print_pattern_variable(const struct variable *v) {
  // Indexed by the numeric value of the flavor, so the entries must follow any change in that
  // enumeration.
  static const char *const ops[] = {":", ":", "", "+", "?"};  // by variable_flavor
  print_definition(v, "# ", v->flavor != f_simple, ops[v->flavor]);
}

void print_variable_set(struct variable_set *set, const char *prefix) {
  struct hash_table *table = &set->table;
  for (unsigned long i = 0; i < table->ht_size; ++i)
    if (!HASH_VACANT(table->ht_vec[i]))
      print_variable((const struct variable *)table->ht_vec[i], prefix);
  fputs(_("# variable set hash-table stats:\n"), stdout);
  fputs("# ", stdout);
  hash_print_stats(table, stdout);
  putchar('\n');
}

void print_variable_data_base(void) {
  puts(_("\n# Variables\n"));
  print_variable_set(&global_variable_set, "");
  puts(_("\n# Pattern-specific Variable Values"));
  unsigned int count = 0;
  for (const struct pattern_var *p = pattern_vars; p; p = p->next) {
    ++count;
    printf("\n%s :\n", p->target);
    print_pattern_variable(&p->variable);
  }
  if (count)
    printf(_("\n# %u pattern-specific variable values"), count);
  else
    puts(_("\n# No pattern-specific variable values."));
}

void print_file_variables(const struct file *file) {
  if (file->variables) print_variable_set(file->variables->set, "# ");
}

// Assignment.

char *parse_variable_definition(const char *p, enum variable_flavor *flavor) {
  int wspace = 0;
  while (ISBLANK(*p)) ++p;
  for (;;) {
    char c = *p++;
    if (c == '\0' || c == '#') return nullptr;

    if (c == '$') {
      // A reference in the name may hold anything, "=" and ":" included.
      char open = *p++;
      if (open == '\0') return nullptr;
      if (open == '(' || open == '{') {
        // Counts just the kind of bracket that opened the reference, so `$(a$(b))=x' ends its name
        // at the second `)'. An unclosed reference runs to the end of the line and yields null.
        char close = open == '(' ? ')' : '}';
        int count = 1;
        for (; *p != '\0'; ++p) {
          if (*p == open)
            ++count;
          else if (*p == close && --count == 0) {
            ++p;
            break;
          }
        }
      }
      continue;
    }

    if (ISBLANK(c)) {
      wspace = 1;
      while (ISBLANK(*p)) ++p;
      if (*p == '\0') return nullptr;
      c = *p++;
    }

    if (c == '=') {
      *flavor = f_recursive;
      return const_cast<char *>(p);
    }
    if (*p == '=') {
      switch (c) {
        case ':':
          *flavor = f_simple;
          return const_cast<char *>(p + 1);
        case '+':
          *flavor = f_append;
          return const_cast<char *>(p + 1);
        case '?':
          *flavor = f_conditional;
          return const_cast<char *>(p + 1);
        default:
          // Another character before `=' belongs to the name when no blank came first: `a!=b'
          // defines `a!', whereas `a != b' is rejected.
          if (wspace) return nullptr;
          continue;
      }
    }
    if (c == ':' || wspace) return nullptr;
  }
}

// On success V's name is allocated and belongs to the caller, while its value points into LINE and
// lasts no longer than that buffer. Trailing blanks of the value are kept.
struct variable *assign_variable_definition(struct variable *v, char *line) {
  while (ISBLANK(*line)) ++line;
  enum variable_flavor flavor;
  char *p = parse_variable_definition(line, &flavor);
  if (p == nullptr) return nullptr;

  // Steps back over the operator, one character for `=' and two for the others. In `CFLAGS += -O2'
  // this lands on `+', and the loop then drops the blank before it.
  const char *name_end = p - (flavor == f_recursive ? 1 : 2);
  while (name_end > line && ISBLANK(name_end[-1])) --name_end;
  while (ISBLANK(*p)) ++p;
  v->value = p;
  v->flavor = flavor;

  std::string name(line, name_end - line);
  v->name = allocated_variable_expand(name.c_str());
  if (v->name[0] == '\0') fatal(v->fileinfo.filenm ? &v->fileinfo : NILF, _("empty variable name"));
  return v;
}

struct variable *try_variable_definition(const struct floc *flocp, char *line,
                                         enum variable_origin origin, int target_var) {
  struct variable v = {};
  set_location(&v, flocp);
  if (assign_variable_definition(&v, line) == nullptr) return nullptr;
  struct variable *vp =
      do_variable_definition(flocp, v.name, v.value, origin, v.flavor, target_var);
  // The definition has made its own copy of the name by now.
  free(v.name);
  return vp;
}

// Applies the side effect of defining a special variable.
static struct variable *set_special_var(struct variable *var) {
  // The first character of the value becomes the prefix, and an empty value brings back the tab.
  if (strcmp(var->name, ".RECIPEPREFIX") == 0) cmd_prefix = var->value[0] ? var->value[0] : '\t';
  return var;
}

// Appends a space and ADDITION to V's value, when ORIGIN may replace it.
static void append_in_place(struct variable *v, const char *addition, enum variable_origin origin,
                            const struct floc *flocp) {
  if (!takes_precedence(v, origin)) return;
  size_t oldlen = strlen(v->value);
  size_t addlen = strlen(addition);
  // Growing the value may move it: text taken from the value itself is copied first.
  std::string own;
  // std::less_equal gives a defined order even for pointers into unrelated strings, which the
  // plain operators do not promise.
  if (std::less_equal<const char *>()(v->value, addition) &&
      std::less_equal<const char *>()(addition, v->value + oldlen)) {
    own.assign(addition, addlen);
    addition = own.c_str();
  }
  // The two extra bytes hold the space and the terminator: 5 old and 3 added characters need 10
  // bytes.
  v->value = (char *)xrealloc(v->value, oldlen + addlen + 2);
  v->value[oldlen] = ' ';
  memcpy(v->value + oldlen + 1, addition, addlen + 1);
  set_location(v, flocp);
  v->origin = origin;
}

// With TARGET_VAR set, the definition goes to the current scope, which the caller must have
// selected; otherwise it goes to the global set, even while temporary scopes are pushed.
struct variable *do_variable_definition(const struct floc *flocp, const char *varname,
                                        const char *value, enum variable_origin origin,
                                        enum variable_flavor flavor, int target_var) {
  size_t namelen = strlen(varname);
  int append = 0;
  int conditional = 0;
  std::unique_ptr<char, decltype(&free)> built(nullptr, &free);
  const char *stored = value;

  switch (flavor) {
    case f_simple:
      built.reset(allocated_variable_expand(value));
      stored = built.get();
      break;
    case f_recursive:
      break;
    case f_conditional: {
      struct variable *v = lookup_variable(varname, namelen);
      // Any visible definition, including one in an outer scope, makes `?=' do nothing, and that
      // definition is what the caller receives.
      if (v) return v->special ? set_special_var(v) : v;
      conditional = 1;
      flavor = f_recursive;
      break;
    }
    case f_append: {
      struct variable_set *set = target_var ? current_variable_set_list->set : &global_variable_set;
      // A global += extends the value visible here; a target-specific one only its own.
      auto appended_to = [&]() {
        return target_var ? lookup_variable_in_set(varname, namelen, set)
                          : lookup_variable(varname, namelen);
      };
      struct variable *v = appended_to();
      flavor = f_recursive;
      // The flavor of the existing variable decides. With Y = b, adding $(Y) to a simple `a'
      // stores `a b' at once; adding it to a recursive `a' stores `a $(Y)' for later expansion.
      if (v != nullptr && !v->recursive) {
        built.reset(allocated_variable_expand(value));
        stored = built.get();
        flavor = f_simple;
        // The expansion may have redefined or removed the variable.
        v = appended_to();
      }
      // The flag stays set as long as this scope has just used `+='; after a plain assignment in
      // the same scope, further additions leave it clear.
      if (target_var) append = v == nullptr || v->append;
      if (v == nullptr) break;
      if (!v->expanding && lookup_variable_in_set(varname, namelen, set) == v) {
        // The common case of a list grown line by line: extend the value where it lies
        // instead of copying the whole list at every line.
        append_in_place(v, stored, env_overrides && origin == o_env ? o_env_override : origin,
                        flocp);
        v->append = append;
        v->conditional = 0;
        return v->special ? set_special_var(v) : v;
      }
      // Reached when the old value is being expanded or belongs to another set. The joined copy
      // leaves that text alone, and define_variable_in_set stores the result in the destination
      // set.
      std::string joined = std::string(v->value) + ' ' + stored;
      built.reset(xstrdup(joined.c_str()));
      stored = built.get();
      break;
    }
    default:
      abort();
  }

  struct variable *v =
      define_variable_in_set(varname, namelen, stored, origin, flavor == f_recursive,
                             target_var ? current_variable_set_list->set : nullptr, flocp);
  v->append = append;
  v->conditional = conditional;
  return v->special ? set_special_var(v) : v;
}

// Automatic variables and the child environment.

void define_automatic_variables(void) {
  char buf[32];
  snprintf(buf, sizeof buf, "%u", makelevel);
  define_variable_cname("MAKELEVEL", buf, o_env, 0);
  define_variable_cname("MAKE_VERSION", version_string, o_default, 0);

  // The environment's SHELL is for children only, never the makefile's shell.
  struct variable *v = define_variable_cname("SHELL", default_shell, o_default, 0);
  // An imported SHELL outranks the default, so the definition above returns it unchanged and it is
  // replaced here. One given on the command line is kept.
  if (v->value[0] == '\0' || v->origin == o_env || v->origin == o_env_override) {
    free(v->value);
    v->value = xstrdup(default_shell);
    v->origin = o_file;
  }

  v = define_variable_cname("MAKEFILES", "", o_default, 0);
  // Passed to children only once its origin is something other than the default.
  v->export_ = v_ifset;

  // Stored unexpanded, so each use follows the current target. With $@ as `src/foo.o', dir gives
  // `src/', patsubst drops the slash to leave `src', and the F form gives `foo.o'.
  static const char *const forms[][2] = {
      {"@D", "$(patsubst %/,%,$(dir $@))"},
      {"%D", "$(patsubst %/,%,$(dir $%))"},
      {"*D", "$(patsubst %/,%,$(dir $*))"},
      {"<D", "$(patsubst %/,%,$(dir $<))"},
      {"?D", "$(patsubst %/,%,$(dir $?))"},
      {"^D", "$(patsubst %/,%,$(dir $^))"},
      {"+D", "$(patsubst %/,%,$(dir $+))"},
      {"@F", "$(notdir $@)"},
      {"%F", "$(notdir $%)"},
      {"*F", "$(notdir $*)"},
      {"<F", "$(notdir $<)"},
      {"?F", "$(notdir $?)"},
      {"^F", "$(notdir $^)"},
      {"+F", "$(notdir $+)"},
  };
  for (const auto &form : forms) define_variable(form[0], 2, form[1], o_automatic, 1);
}

// Whether a variable is passed to children; may substitute the environment's SHELL.
static struct variable *exported_variable(struct variable *v) {
  // A target-specific variable without an export setting of its own takes that of the global
  // variable of the same name, and keeps it in the record.
  if (v->per_target && v->export_ == v_default) {
    struct variable *gv = lookup_variable_in_set(v->name, v->length, &global_variable_set);
    if (gv) v->export_ = gv->export_;
  }
  switch (v->export_) {
    case v_export:
      return v;
    case v_noexport:
      if (strcmp(v->name, "SHELL") == 0 && shell_var.value) return &shell_var;
      return nullptr;
    case v_ifset:
      return v->origin == o_default ? nullptr : v;
    case v_default:
      // Ordinary makefile variables need export_all_variables; those from the command line or the
      // environment pass without it. Defaults, automatic variables and names a shell could not use
      // are held back.
      if (v->origin == o_default || v->origin == o_automatic || !v->exportable) return nullptr;
      if (export_all_variables || v->origin == o_command || v->origin == o_env ||
          v->origin == o_env_override)
        return v;
      return nullptr;
  }
  return nullptr;
}

// Returns a null-terminated array whose strings and array are allocated for the caller. Without a
// file, or for one with no scope yet, the current chain is used.
char **target_environment(struct file *file) {
  struct variable_set_list *chain =
      file && file->variables ? file->variables : current_variable_set_list;
  struct hash_table table;
  init_variable_table(&table, 523);

  for (struct variable_set_list *s = chain; s; s = s->next) {
    struct hash_table *t = &s->set->table;
    for (unsigned long i = 0; i < t->ht_size; ++i) {
      if (HASH_VACANT(t->ht_vec[i])) continue;
      struct variable *v = exported_variable((struct variable *)t->ht_vec[i]);
      if (v == nullptr) continue;
      void **slot = hash_find_slot(&table, v);
      // The chain is walked from the inside out, so the first exported record of a name wins and a
      // target's value covers the global one.
      if (HASH_VACANT(*slot)) hash_insert_at(&table, v, slot);
    }
  }

  struct variable makelevel_key = make_key("MAKELEVEL", 9);
  // Taken out because the child gets a raised level at the end; leaving it would put the name in
  // the array twice.
  hash_delete(&table, &makelevel_key);

  // The two extra places are for MAKELEVEL and the closing null pointer: three variables need
  // five.
  char **env = (char **)xmalloc((table.ht_fill + 2) * sizeof(char *));
  char **e = env;
  for (unsigned long i = 0; i < table.ht_size; ++i) {
    if (HASH_VACANT(table.ht_vec[i])) continue;
    struct variable *v = (struct variable *)table.ht_vec[i];
    std::unique_ptr<char, decltype(&free)> expanded(nullptr, &free);
    const char *value = v->value;
    // Values that came from the environment go back as they are, so a dollar in them is not taken
    // for a reference.
    if (v->recursive && v->origin != o_env && v->origin != o_env_override) {
      expanded.reset(recursively_expand_for_file(v, file));
      value = expanded.get();
    }
    std::string entry = std::string(v->name) + "=" + value;
    *e++ = xstrdup(entry.c_str());
  }
  char buf[40];
  snprintf(buf, sizeof buf, "MAKELEVEL=%u", makelevel + 1);
  *e++ = xstrdup(buf);
  *e = nullptr;

  // The table borrowed its records from the scopes, so just the table itself is released.
  hash_free(&table, 0);
  return env;
}
