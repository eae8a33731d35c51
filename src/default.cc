// The built-in suffixes, suffix rules, pattern rules and variables that every
// run starts with unless -r or -R turns them off.
#include <cstring>
#include <string>

#include "job.h"
#include "rule.h"
#include "switches.h"
#include "variable.h"

// Holds the built-in rules and variables as tables of text and enters them into the same
// structures that makefile definitions use. The suffix list becomes the prerequisites of
// .SUFFIXES, each suffix rule becomes a file record with a recipe, and the pattern rules go
// through install_pattern_rule. Recipes name their tools through variables such as $(COMPILE.c),
// which the variable table supplies, so the tables depend on each other. Two separate flags switch
// off the rules and the variables.
static const char default_suffixes[] =
    ".out .a .ln .o .c .cc .C .cpp .p .f .F .m .r .y .l .ym .yl .s .S .mod .sym .def .h "
    ".ps .dvi .tex .ms .me .mm .w .ch .web .sh .hh .hpp";

// Each row is target pattern, prerequisites and recipe. The first serves archive members: for
// lib.a(x.o) the stem is x.o, $@ is lib.a and $< is x.o, so with the default variables the command
// is ar rv lib.a x.o. The web rules need a pattern because they take two prerequisites, both
// passed by $^, where a suffix rule has a single source. The table is not const because
// install_pattern_rule is given a pointer to each row.
static struct pspec default_pattern_rules[] = {
    {"(%)", "%", "$(AR) $(ARFLAGS) $@ $<"},
    // The removal is silent so that only the copy is echoed.
    {"%.out", "%", "@rm -f $@ \n cp $< $@"},
    {"%.c", "%.w %.ch", "$(CTANGLE) $^ $@"},
    {"%.tex", "%.w %.ch", "$(CWEAVE) $^ $@"},
};

// These fetch a file from RCS or SCCS, for example foo.c from RCS/foo.c,v or from SCCS/s.foo.c. A
// bare % matches any target name, so the rules are installed as terminal ones: they apply only
// when the prerequisite really exists, and the search does not try to build a version control file
// by yet another rule.
static struct pspec default_terminal_rules[] = {
    {"%", "%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%", "$(CHECKOUT,v)"},
    {"%", "s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
    {"%", "SCCS/s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
};

// File name and recipe of each built-in suffix rule.
static const char *const default_suffix_rules[][2] = {
    {".o", "$(LINK.o) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".s", "$(LINK.s) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".S", "$(LINK.S) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".c", "$(LINK.c) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cc", "$(LINK.cc) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".C", "$(LINK.C) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cpp", "$(LINK.cpp) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".f", "$(LINK.f) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".m", "$(LINK.m) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".p", "$(LINK.p) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".F", "$(LINK.F) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".r", "$(LINK.r) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".mod", "$(COMPILE.mod) -o $@ -e $@ $^"},
    {".def.sym", "$(COMPILE.def) -o $@ $<"},
    {".sh", "cat $< >$@ \n chmod a+x $@"},
    {".s.o", "$(COMPILE.s) -o $@ $<"},
    {".S.o", "$(COMPILE.S) -o $@ $<"},
    {".c.o", "$(COMPILE.c) $(OUTPUT_OPTION) $<"},
    {".cc.o", "$(COMPILE.cc) $(OUTPUT_OPTION) $<"},
    {".C.o", "$(COMPILE.C) $(OUTPUT_OPTION) $<"},
    {".cpp.o", "$(COMPILE.cpp) $(OUTPUT_OPTION) $<"},
    {".f.o", "$(COMPILE.f) $(OUTPUT_OPTION) $<"},
    {".m.o", "$(COMPILE.m) $(OUTPUT_OPTION) $<"},
    {".p.o", "$(COMPILE.p) $(OUTPUT_OPTION) $<"},
    {".F.o", "$(COMPILE.F) $(OUTPUT_OPTION) $<"},
    {".r.o", "$(COMPILE.r) $(OUTPUT_OPTION) $<"},
    {".mod.o", "$(COMPILE.mod) -o $@ $<"},
    {".c.ln", "$(LINT.c) -C$* $<"},
    {".y.ln", "$(YACC.y) $< \n $(LINT.c) -C$* y.tab.c \n $(RM) y.tab.c"},
    {".l.ln", "@$(RM) $*.c\n $(LEX.l) $< > $*.c\n$(LINT.c) -i $*.c -o $@\n $(RM) $*.c"},
    {".y.c", "$(YACC.y) $< \n mv -f y.tab.c $@"},
    {".l.c", "@$(RM) $@ \n $(LEX.l) $< > $@"},
    {".ym.m", "$(YACC.m) $< \n mv -f y.tab.c $@"},
    {".lm.m", "@$(RM) $@ \n $(LEX.m) $< > $@"},
    {".F.f", "$(PREPROCESS.F) $(OUTPUT_OPTION) $<"},
    {".r.f", "$(PREPROCESS.r) $(OUTPUT_OPTION) $<"},
    {".l.r", "$(LEX.l) $< > $@ \n mv -f lex.yy.r $@"},
    {".S.s", "$(PREPROCESS.S) $< > $@"},
    // Documents in the three troff macro packages, typeset to PostScript or DVI.
    {".ms.ps", "$(TROFF) -ms $< > $@"},
    {".me.ps", "$(TROFF) -me $< > $@"},
    {".mm.ps", "$(TROFF) -mm $< > $@"},
    {".tex.dvi", "$(TEX) $<"},
    {".ms.dvi", "$(DVITROFF) -ms $< > $@"},
    {".me.dvi", "$(DVITROFF) -me $< > $@"},
    {".mm.dvi", "$(DVITROFF) -mm $< > $@"},
    {".w.c", "$(CTANGLE) $< - $@"},
    {".web.p", "$(TANGLE) $<"},
    {".w.tex", "$(CWEAVE) $< - $@"},
    {".web.tex", "$(WEAVE) $<"},
};

// Name and value of each built-in variable.
static const char *const default_variables[][2] = {
    {"AR", "ar"},
    {"ARFLAGS", "rv"},
    {"AS", "as"},
    {"CC", "cc"},
    {"CXX", "c++"},
    {"OBJC", "cc"},
    {"CHECKOUT,v", "+$(if $(wildcard $@),,$(CO) $(COFLAGS) $< $@)"},
    {"CO", "co"},
    {"COFLAGS", ""},
    {"CPP", "$(CC) -E"},
    {"FC", "f77"},
    {"F77", "$(FC)"},
    {"F77FLAGS", "$(FFLAGS)"},
    {"GET", "get"},
    {"LD", "ld"},
    {"LEX", "lex"},
    {"LINT", "lint"},
    {"M2C", "m2c"},
    {"PC", "pc"},
    {"YACC", "yacc"},
    {"TROFF", "groff -Tps"},
    {"TEX", "tex"},
    {"DVITROFF", "groff -Tdvi"},
    {"WEAVE", "weave"},
    {"CWEAVE", "cweave"},
    {"TANGLE", "tangle"},
    {"CTANGLE", "ctangle"},
    {"RM", "rm -f"},

    {"LINK.o", "$(CC) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"COMPILE.C", "$(COMPILE.cc)"},
    {"COMPILE.cpp", "$(COMPILE.cc)"},
    {"LINK.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.C", "$(LINK.cc)"},
    {"LINK.cpp", "$(LINK.cc)"},
    {"YACC.y", "$(YACC) $(YFLAGS)"},
    {"YACC.m", "$(YACC) $(YFLAGS)"},
    {"LEX.l", "$(LEX) $(LFLAGS) -t"},
    {"LEX.m", "$(LEX) $(LFLAGS) -t"},
    {"COMPILE.f", "$(FC) $(FFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.f", "$(FC) $(FFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.r", "$(FC) $(FFLAGS) $(RFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.def", "$(M2C) $(M2FLAGS) $(DEFFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.mod", "$(M2C) $(M2FLAGS) $(MODFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.s", "$(CC) $(ASFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.s", "$(AS) $(ASFLAGS) $(TARGET_MACH)"},
    {"LINK.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(TARGET_MACH) -c"},
    {"PREPROCESS.S", "$(CC) -E $(CPPFLAGS)"},
    {"PREPROCESS.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -F"},
    {"PREPROCESS.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -F"},
    {"LINT.c", "$(LINT) $(LINTFLAGS) $(CPPFLAGS) $(TARGET_ARCH)"},

    {"OUTPUT_OPTION", "-o $@"},
    {"SCCS_OUTPUT_OPTION", "-G$@"},
    {".LIBPATTERNS", "lib%.so lib%.a"},
};

void set_default_suffixes(void) {
  suffix_file = enter_file(strcache_add(".SUFFIXES"));
  const char *text = "";
  if (!no_builtin_rules_flag) {
    // The parser advances a char pointer through its input, which the const table cannot provide,
    // so it works on a writable copy.
    std::string list(default_suffixes);
    char *p = list.data();
    suffix_file->deps = enter_prereqs(PARSE_FILE_SEQ(&p, dep, '\0', nullptr, 0), nullptr);
    text = default_suffixes;
  }
  define_variable_cname("SUFFIXES", text, o_default, 0);
}

// A suffix rule is stored as a file whose name is the joined suffixes: the row .c.o becomes a file
// called .c.o that carries the compile recipe. A single suffix such as .c stands for making a
// program straight from its source.
void install_default_suffix_rules(void) {
  if (no_builtin_rules_flag) return;
  for (const auto &row : default_suffix_rules) {
    struct file *f = enter_file(strcache_add(row[0]));
    // A recipe already present wins, so a rule that was read before this call is not overwritten
    // by the built-in one.
    if (f->cmds != nullptr) continue;
    // Zeroed memory matters here. A null file name in fileinfo makes print_commands report the
    // recipe as built-in, and null command_lines tells chop_commands that the text is still to be
    // split. That split copies each line, so a row with \n in it, such as .sh, yields two command
    // lines without touching the table.
    f->cmds = (struct commands *)xcalloc(sizeof(struct commands));
    // The text is never written to, so the table's copy is shared.
    f->cmds->commands = (char *)row[1];
  }
}

// The second argument is what sets the two tables apart: 0 for ordinary rules, 1 for terminal
// ones. A row moved to the other table therefore changes how the implicit search treats it, not
// just its place.
void install_default_implicit_rules(void) {
  if (no_builtin_rules_flag) return;
  for (struct pspec &p : default_pattern_rules) install_pattern_rule(&p, 0);
  for (struct pspec &p : default_terminal_rules) install_pattern_rule(&p, 1);
}

void define_default_variables(void) {
  // This flag is separate from the one for rules. If only the variables are off, the built-in
  // recipes remain but their references, such as $(COMPILE.c), find no default here.
  if (no_builtin_variables_flag) return;
  // The values are stored unexpanded, as the final 1 asks. They refer to variables a makefile may
  // set later, such as CFLAGS, and CHECKOUT,v even uses $@ and $<, which have a value only while a
  // recipe is expanded. So a changed CC also reaches COMPILE.c, LINK.c and CPP. The origin
  // o_default marks them as built-in, the weakest kind of definition.
  for (const auto &row : default_variables)
    define_variable(row[0], strlen(row[0]), row[1], o_default, 1);
}
