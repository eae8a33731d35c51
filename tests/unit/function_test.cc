// Tests of the built-in functions, through the expansion entry points.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "file.h"
#include "hash.h"
#include "switches.h"
#include "tables.h"
#include "variable.h"

namespace {

// Expands complete call texts with variable_expand and compares the results, so call recognition,
// argument splitting and the functions themselves are tested together. The tables are set up once
// for the suite, and variables put in by define are not removed after a test, which is why they
// carry the fn_ prefix. Most tests pass a table of cases to expect_expansions; those on messages
// capture the output streams, and those on fatal errors run the expansion in a child process.
class FunctionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A name set earlier in the same process is kept, so expected messages are built from program
    // instead of a fixed name.
    if (program == nullptr) program = "make";
    init_global_tables_once();
  }

  // By default the value is recursive and is expanded at each reference; passing 0 stores a simple
  // value that is used as it stands.
  static void define(const char *name, const char *value, int recursive = 1,
                     enum variable_origin origin = o_file) {
    define_variable_in_set(name, strlen(name), value, origin, recursive, nullptr, nullptr);
  }

  // Returns a string of its own, so the result can be kept and compared later.
  static std::string expand(const char *text) { return variable_expand(text); }
};

struct expansion_case {
  const char *text;      // text to expand
  const char *expected;  // its expansion
};

// The expected text is wrapped in a string so that contents and not addresses are compared; on
// failure the expanded text is shown.
void expect_expansions(const std::vector<expansion_case> &cases) {
  for (const expansion_case &c : cases)
    EXPECT_EQ(variable_expand(c.text), std::string(c.expected)) << c.text;
}

// The text as a POSIX extended regular expression matching it literally.
std::string literal_regex(const std::string &text) {
  std::string re;
  // Puts a backslash before each special character, so "(2)" becomes "\(2\)" and the stars of a
  // fatal message match themselves.
  for (char c : text) {
    if (strchr(".[]{}()\\*+?^$|", c)) re += '\\';
    re += c;
  }
  return re;
}

TEST_F(FunctionTest, CallRecognitionAndArgumentSplitting) {
  define("fn_x", "q");
  // A comma inside a variable appears only after the arguments have been split, so it can be
  // passed where a written comma would end the argument.
  define("fn_comma", ",", 0);
  // Shares its name with a built-in function, to show that $(info) without a blank is still a
  // variable reference.
  define("info", "the variable");
  // Only the bracket kind that opened the call nests. In $(join {a,b},x) the braces do not protect
  // the comma, so the arguments are "{a" and "b},x" and the result is {ab},x; in ${join {a,b},x}
  // they do, which gives {a,b}x.
  expect_expansions({
      // A name is a function only when a blank follows it.
      {"$(info)", "the variable"},
      {"$(subst\ta,b,abc)", "bbc"},
      {"$(SUBST a,b,abc)", ""},
      {"$(subst-x a,b,abc)", ""},
      {"${subst a,b,abc}", "bbc"},
      // Leading blanks of the first argument belong to the call syntax.
      {"$(subst    a,b,abc)", "bbc"},
      // The last argument takes the rest of the text, commas included.
      {"$(subst a,b,a,a)", "b,b"},
      {"$(word 2,${fn_x},a b)", "b"},
      {"$(if ,a,b,c)", "b,c"},
      // Commas inside references and inside the call's own bracket kind do not split.
      {"$(subst $(fn_comma),-,a$(fn_comma)b)", "a-b"},
      {"$(join (a,b),x)", "(a,b)x"},
      {"$(join {a,b},x)", "{ab},x"},
      {"${join (a,b),x}", "(ab),x"},
      {"${join {a,b},x}", "{a,b}x"},
      // Text after the call is scanned on.
      {"<$(subst a,b,a)>$(fn_x)", "<b>q"},
  });
}

TEST_F(FunctionTest, TextFunctions) {
  define("fn_src", "a.c  b.c");
  // Blanks are treated differently from one function to another: wordlist copies a stretch of the
  // original, so "b  c" keeps two blanks, while patsubst with a percent sign joins its words with
  // one. An empty replacement drops the word. In a\%% the first percent sign is literal and the
  // second is the wildcard, so a%b has stem b and gives xb. A dot in a directory name is no
  // suffix, and a word number too big for the list gives an empty result.
  expect_expansions({
      {"$(subst ee,EE,feet on the street)", "fEEt on the strEEt"},
      {"$(subst ,x,ab)", "abx"},
      {"$(subst a,,banana)", "bnn"},
      {"$(patsubst %.c,%.o,a.c b.c c.h)", "a.o b.o c.h"},
      {"$(patsubst %.c,,a.c b.h)", "b.h"},
      {"$(patsubst %.c,x.o,a.c b.h)", "x.o b.h"},
      {"$(patsubst a.c,z,a.c  xa.c)", "z  xa.c"},
      {"$(patsubst %,x%y,a  b)", "xay xby"},
      {"$(patsubst a\\%%,x%,a%b a% ab)", "xb x ab"},
      {"$(patsubst %.c,%.o,$(fn_src))", "a.o b.o"},
      {"$(strip  a   b  )", "a b"},
      {"$(strip a\n\tb\r\n)", "a b"},
      {"$(strip )", ""},
      {"$(findstring an,banana)", "an"},
      {"$(findstring x,banana)", ""},
      {"$(sort b a b c)", "a b c"},
      {"$(sort c\tb  a b\ta)", "a b c"},
      {"$(sort ab a abc a)", "a ab abc"},
      {"$(sort )", ""},
      {"$(word 2,a b c)", "b"},
      {"$(word 4,a b c)", ""},
      {"$(word 2 ,a b c)", "b"},
      {"$(word 99999999999999,a b c)", ""},
      {"$(wordlist 2,3,a  b  c  d)", "b  c"},
      {"$(wordlist 3,2,a b c)", ""},
      {"$(wordlist 2,9,a b c)", "b c"},
      {"$(wordlist 4,9,a b c)", ""},
      {"$(wordlist 1,1,  a b)", "a"},
      {"$(words a b c)", "3"},
      {"$(words )", "0"},
      {"$(words a\nb c)", "2"},
      {"$(firstword  a b)", "a"},
      {"$(firstword )", ""},
      {"$(lastword a b )", "b"},
      {"$(lastword )", ""},
      {"$(join a b c,1 2)", "a1 b2 c"},
      {"$(join a,1  2 3)", "a1 2 3"},
      {"$(dir src/a.c b.c /)", "src/ ./ /"},
      {"$(notdir src/a.c dir/)", "a.c "},
      {"$(notdir a  b)", "a b"},
      {"$(suffix a.c b x.y/z)", ".c"},
      {"$(suffix a.b.c src.d/e.f)", ".c .f"},
      {"$(basename a.c x.y/z)", "a x.y/z"},
      {"$(basename a.b.c d/.e)", "a.b d/"},
      {"$(addprefix src/,a  b)", "src/a src/b"},
      {"$(addsuffix .c,a b)", "a.c b.c"},
      {"$(addprefix x,)", ""},
  });
}

TEST_F(FunctionTest, FilterMatchesWithAndWithoutTheWordTable) {
  // Results follow the order of the words, not of the patterns, and repeated words stay. The last
  // two cases mix three literals with two wildcard patterns, so both ways of matching must put
  // their results back into one ordered list. An empty filter matches nothing, so filter-out then
  // keeps all words.
  expect_expansions({
      {"$(filter %.c %.s,a.c b.s c.h)", "a.c b.s"},
      {"$(filter-out %.c %.s,a.c b.s c.h)", "c.h"},
      {"$(filter a,a a)", "a a"},
      {"$(filter a,)", ""},
      {"$(filter ,a b)", ""},
      {"$(filter-out ,a  b)", "a b"},
      {"$(filter a\\%b,a%b ab)", "a%b"},
      // Two literals and four words: every pair is compared.
      {"$(filter a b,a b c a)", "a b a"},
      {"$(filter-out a b,a b c a)", "c"},
      // Two literals and five words: the words are looked up in a table,
      // duplicates included, with the same result.
      {"$(filter a b,a b c a b)", "a b a b"},
      {"$(filter-out a b,a b c a b)", "c"},
      {"$(filter e d a x% %.c,e d xa a y.c a q)", "e d xa a y.c a"},
      {"$(filter-out e d a x% %.c,e d xa a y.c a q)", "q"},
  });
}

TEST_F(FunctionTest, VariableInquiries) {
  // The body refers to another variable so that value can be seen to return the text as written,
  // without expanding it.
  define("fn_rec", "$(fn_nothing)");
  define("fn_simple", "plain", 0);
  define("fn_env", "e", 1, o_env);
  define("fn_cmd", "c", 1, o_command);
  define("fn_over", "o", 1, o_override);
  // The name given to origin is not trimmed, so "fn_rec " with its trailing blank counts as
  // another variable, an undefined one.
  expect_expansions({
      {"$(origin fn_nosuch)", "undefined"},
      {"$(origin fn_rec)", "file"},
      {"$(origin fn_env)", "environment"},
      {"$(origin fn_cmd)", "command line"},
      {"$(origin fn_over)", "override"},
      {"$(origin fn_rec )", "undefined"},
      {"$(foreach v,a,$(origin v))", "automatic"},
      {"$(flavor fn_rec)", "recursive"},
      {"$(flavor fn_simple)", "simple"},
      {"$(flavor fn_nosuch)", "undefined"},
      {"$(value fn_rec)", "$(fn_nothing)"},
      {"$(value fn_nosuch)", ""},
  });
}

TEST_F(FunctionTest, ForeachScope) {
  define("fn_loop", "outer", 0);
  // Recursive on purpose: its reference to fn_loop is resolved on each round and so sees the
  // current loop value instead of "outer".
  define("fn_body", "<$(fn_loop)>");
  // The loop variable hides an outer one just for the length of the loop, as the nested case
  // shows: after the inner loop gives "a b", $(x) is 1 again, which makes "a b1". Rounds are
  // joined by a blank even when the body is empty, so two empty rounds give one blank.
  expect_expansions({
      {"$(foreach x,a b c,[$(x)])", "[a] [b] [c]"},
      {"$(foreach x,a b,)", " "},
      {"$(foreach x,,[$(x)])", ""},
      {"$(foreach fn_loop,a  b,$(fn_body))|$(fn_loop)", "<a> <b>|outer"},
      {"$(foreach x,1 2,$(foreach x,a b,$(x))$(x))", "a b1 a b2"},
      // The loop variable's name is the expansion, trailing blank included.
      {"$(foreach fn_loop ,a,$(fn_loop))", "outer"},
  });
}

TEST_F(FunctionTest, ConditionsAreLazy) {
  // Blanks written in a condition are stripped before expansion and count as empty, but a blank
  // that comes out of a variable makes the condition true.
  define("fn_space", " ", 0);
  // Capture covers the whole table, because an argument that is expanded and then thrown away
  // would leave no trace in the result; its warning on stderr does.
  testing::internal::CaptureStderr();
  expect_expansions({
      {"$(if ,yes,no)", "no"},
      {"$(if \t\n,yes,no)", "no"},
      {"$(if $(fn_space),yes,no)", "yes"},
      {"$(if $(fn_nosuch),yes,no)", "no"},
      {"$(if x,yes)", "yes"},
      {"$(if ,yes)", ""},
      {"$(if x,yes,$(warning else expanded))", "yes"},
      {"$(if ,$(warning then expanded),no)", "no"},
      {"$(or ,,b,c)", "b"},
      {"$(or ,$(fn_nosuch))", ""},
      {"$(or a,$(warning or went on))", "a"},
      {"$(and a,b,c)", "c"},
      {"$(and a,,$(warning and went on))", ""},
      {"$(and a,$(fn_nosuch),$(warning and went on))", ""},
      {"$(and $(fn_space))", " "},
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FunctionTest, CallArgumentsAndRecursion) {
  define("fn_f", "<$(1)|$(2)|$(0)>");
  // Passes one argument on while being called with three. The inner call must see $(2) and $(3) as
  // empty and not as the outer b and c, although origin still reports automatic for them.
  define("fn_three", "$(call fn_inner,z)");
  define("fn_inner", "<$(1)|$(2)|$(3)|$(origin 2)>");
  // Tells a missing argument from an empty one: "a" alone leaves 2 undefined, while "a," defines
  // it as empty.
  define("fn_has2", "$(origin 2)");
  // Reverses a list by recursion: for "a b c" it first reverses "b c" and then adds a blank and a,
  // giving " c b a". It ends only because if leaves the inner call unexpanded once $(1) is empty,
  // which happens as wordlist 2,1 of a single word is empty.
  define("fn_rev", "$(if $(1),$(call fn_rev,$(wordlist 2,$(words $(1)),$(1))) $(firstword $(1)))");
  define("fn_empty", "");
  expect_expansions({
      {"$(call fn_f,x,y)", "<x|y|fn_f>"},
      {"$(call  fn_f ,x)", "<x||fn_f>"},
      {"$(call fn_three,a,b,c)", "<z|||automatic>"},
      {"$(call fn_has2,a)", "undefined"},
      {"$(call fn_has2,a,)", "automatic"},
      {"$(call fn_rev,a b c)", " c b a"},
      {"$(call fn_nosuch,a)", ""},
      {"$(call fn_empty,a)", ""},
      {"$(call ,a)", ""},
      // A built-in gets the call's arguments, expanded and split at every comma.
      {"$(call strip, a  b )", "a b"},
      {"$(call subst,a,b,banana)", "bbnbnb"},
      {"$(call if,,$(fn_f),no)", "no"},
      {"$(call strip)", ""},
      // The numbered variables are gone after the call.
      {"$(call fn_f,x)$(origin 1)", "<x||fn_f>undefined"},
  });
}

TEST_F(FunctionTest, Messages) {
  testing::internal::CaptureStdout();
  // The call itself expands to nothing, so the text around it closes up, and its comma is printed
  // because the message is one argument.
  EXPECT_EQ(expand("a$(info a,b)b"), "ab");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a,b\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(expand("$(warning careful, now)"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(program) + ": careful, now\n");
}

TEST_F(FunctionTest, AbspathAndRealpath) {
  // Relative names are resolved against this global. It is pointed at a local array here, so it
  // must be restored before the test returns.
  char *saved = starting_directory;
  char dir[] = "/x";
  starting_directory = dir;
  // A name that is too long is left out by itself; its neighbours in the list are still resolved.
  std::string long_name = "$(abspath a " + std::string(1024, 'n') + " b)";
  // A result may use 1023 bytes; one more does not fit with the terminator.
  std::string longest = "$(abspath " + std::string(1020, 'n') + ")";
  // "/x/" and 1020 letters make 1023 bytes, the longest result allowed; the case with 1021 letters
  // would need 1024 and gives nothing.
  std::string longest_result = "/x/" + std::string(1020, 'n');
  std::string too_long = "$(abspath " + std::string(1021, 'n') + ")";
  // Dots are resolved on the text: a/../b/./c/ under /x steps into a and back out, then gives
  // /x/b/c without the trailing slash. Going up from the root stays at the root. realpath, in
  // contrast, drops a name that does not exist.
  expect_expansions({
      {"$(abspath a/../b/./c/)", "/x/b/c"},
      {"$(abspath /../a)", "/a"},
      {"$(abspath //a//b/)", "/a/b"},
      {"$(abspath / . ..)", "/ /x /"},
      {"$(abspath a/../../..)", "/"},
      {"$(abspath )", ""},
      {long_name.c_str(), "/x/a /x/b"},
      {longest.c_str(), longest_result.c_str()},
      {too_long.c_str(), ""},
      {"$(realpath /fn-no-such-file)", ""},
      {"$(realpath / /.)", "/ /"},
  });
  // Without a starting directory a relative name cannot be made absolute and is dropped, while /b
  // needs no base.
  starting_directory = nullptr;
  EXPECT_EQ(expand("$(abspath a /b)"), "/b");
  starting_directory = saved;
}

TEST_F(FunctionTest, FatalErrors) {
  // The count in the message is the number of arguments found, and the missing bracket it names is
  // the kind that opened the call, so "${subst a,b,c)" asks for a brace.
  const struct {
    const char *text;     // text to expand
    const char *message;  // the diagnostic, after the program name
  } cases[] = {
      {"$(word 0,a)", "first argument to `word' function must be greater than 0"},
      {"$(word x,a)", "non-numeric first argument to `word' function: 'x'"},
      {"$(word ,a)", "non-numeric first argument to `word' function: ''"},
      {"$(word -1,a)", "non-numeric first argument to `word' function: '-1'"},
      {"$(wordlist z,1,a)", "non-numeric first argument to `wordlist' function: 'z'"},
      {"$(wordlist 1,2 3,a)", "non-numeric second argument to `wordlist' function: '2 3'"},
      {"$(wordlist 0,2,a)", "invalid first argument to `wordlist' function: `0'"},
      {"$(subst a,b)", "insufficient number of arguments (2) to function `subst'"},
      {"$(foreach x,y)", "insufficient number of arguments (2) to function `foreach'"},
      {"$(call subst,a)", "insufficient number of arguments (1) to function `subst'"},
      {"$(subst a,b,c", "unterminated call to function `subst': missing `)'"},
      {"${subst a,b,c)", "unterminated call to function `subst': missing `}'"},
      {"$(error stop, here)", "stop, here"},
  };
  for (const auto &c : cases) {
    std::string expected = std::string(program) + ": *** " + c.message + ".  Stop.\n";
    // Each expansion ends its process with status 2, so it runs in a child. The anchors make the
    // pattern cover all of stderr, so extra output fails the case too.
    EXPECT_EXIT(variable_expand(c.text), testing::ExitedWithCode(2),
                "^" + literal_regex(expected) + "$")
        << c.text;
  }
}

// Long lists must cost time linear in their length: a quadratic path would
// take minutes here.
TEST_F(FunctionTest, LongListsRunInLinearTime) {
  std::string list;
  for (int i = 0; i < 100000; ++i) list += "w" + std::to_string(i) + ".c ";
  // Stored as a simple variable, so that a reference inserts the list without expanding it again.
  define("fn_long", list.c_str(), 0);

  // The steady clock is not moved by changes to the system time.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(expand("$(words $(patsubst %.c,%.o,$(fn_long)))"), "100000");
  EXPECT_EQ(expand("$(words $(filter %.c,$(fn_long)))"), "100000");
  // None of the 100000 patterns has a percent sign, so they can be looked up in a table; comparing
  // each pair would take about ten billion comparisons. The added x matches none of them, which is
  // the single word filter-out leaves below.
  EXPECT_EQ(expand("$(words $(filter $(fn_long),$(fn_long) x))"), "100000");
  EXPECT_EQ(expand("$(words $(filter-out $(fn_long),$(fn_long) x))"), "1");
  EXPECT_EQ(expand("$(words $(foreach w,$(fn_long),<$(w)>))"), "100000");
  // Sorting the list joined to itself also removes duplicates, so 200000 words come back as
  // 100000.
  EXPECT_EQ(expand("$(words $(sort $(fn_long) $(fn_long)))"), "100000");
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  // The limit applies to the six expansions together.
  EXPECT_LT(seconds.count(), 20.0);
}

}  // namespace
