// Tests of how commands become argument vectors: which run directly, which need the
// shell, and how words, quotes, newlines and the shell settings come out.
#include "job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file.h"
#include "hash.h"
#include "switches.h"
#include "tables.h"
#include "variable.h"

namespace {

const std::vector<std::string> kNull = {"<null>"};

struct argv_case {
  const char *line;                 // the command text
  std::vector<std::string> expect;  // the vector, or kNull
  const char *rest = nullptr;       // with a rest pointer: the text after the newline
  const char *shell = nullptr;      // SHELL setting (null: default)
  const char *flags = "-c";         // .SHELLFLAGS setting
  const char *ifs = "";             // IFS setting
  bool oneshell = false;            // .ONESHELL in force
  bool use_rest = false;            // pass a rest pointer
};

std::vector<std::string> to_vector(char **argv) {
  if (argv == nullptr) return kNull;
  std::vector<std::string> out;
  for (char **p = argv; *p; ++p) out.push_back(*p);
  free(argv[0]);
  free(argv);
  return out;
}

void check(const argv_case &c) {
  std::string text = c.line;
  char *rest = nullptr;
  one_shell = c.oneshell;
  char **argv = construct_command_argv_internal(text.data(), c.use_rest ? &rest : nullptr, c.shell,
                                                c.flags, c.ifs);
  one_shell = 0;
  EXPECT_EQ(to_vector(argv), c.expect) << "command: " << c.line;
  if (c.rest == nullptr) {
    EXPECT_EQ(rest, nullptr) << "command: " << c.line;
  } else {
    ASSERT_NE(rest, nullptr) << "command: " << c.line;
    EXPECT_EQ(*rest, '\n');
    EXPECT_STREQ(rest + 1, c.rest) << "command: " << c.line;
  }
}

TEST(JobArgv, DirectPathSplitsWordsAndQuotes) {
  const argv_case cases[] = {
      {"cc -c foo.c", {"cc", "-c", "foo.c"}},
      {"  cc   -c\tfoo.c  ", {"cc", "-c", "foo.c"}},
      {"echo 'a  b'", {"echo", "a  b"}},
      {"echo a\\ b", {"echo", "a b"}},
      {"echo '' x", {"echo", "", "x"}},
      {"echo ''", {"echo", ""}},
      {"echo 'a'''b", {"echo", "ab"}},
      {"echo a\\", {"echo", "a"}},
      {"echo \\'x", {"echo", "'x"}},
      {"cmd FOO=1", {"cmd", "FOO=1"}},
      {"./configure --prefix=/usr", {"./configure", "--prefix=/usr"}},
      // Backslash-newline joins words, or is dropped with the blanks after it when it
      // starts a word; inside single quotes it stays.
      {"echo a\\\nb", {"echo", "ab"}},
      {"echo \\\n   b", {"echo", "b"}},
      {"echo 'a\\\nb'", {"echo", "a\\\nb"}},
      // Without a rest pointer a newline is part of the word.
      {"echo a\nb", {"echo", "a\nb"}},
      {"", kNull},
      {"  \t ", kNull},
      {"echo hi", {"echo", "hi"}, nullptr, nullptr, "-ec"},
      {"echo a", {"echo", "a"}, nullptr, "/bin/sh", nullptr, nullptr},
  };
  for (const argv_case &c : cases) check(c);
}

TEST(JobArgv, ShellCharactersAndBuiltinsForceTheShell) {
  const argv_case cases[] = {
      {"echo \"x\"", {"/bin/sh", "-c", "echo \"x\""}},
      {"ls *.c", {"/bin/sh", "-c", "ls *.c"}},
      {"echo $HOME", {"/bin/sh", "-c", "echo $HOME"}},
      {"a && b", {"/bin/sh", "-c", "a && b"}},
      {"echo a # c", {"/bin/sh", "-c", "echo a # c"}},
      {"echo ~", {"/bin/sh", "-c", "echo ~"}},
      {"echo 'a", {"/bin/sh", "-c", "echo 'a"}},
      {"FOO=1 cmd", {"/bin/sh", "-c", "FOO=1 cmd"}},
      {"A=1 B=2", {"/bin/sh", "-c", "A=1 B=2"}},
      {"cd dir", {"/bin/sh", "-c", "cd dir"}},
      {"test -f x", {"/bin/sh", "-c", "test -f x"}},
      {":", {"/bin/sh", "-c", ":"}},
      {"exit", {"/bin/sh", "-c", "exit"}},
      {"set -e", {"/bin/sh", "-c", "set -e"}},
      // Quoted characters of the shell are harmless; a built-in name later is not a builtin.
      {"echo 'a;b'", {"echo", "a;b"}},
      {"echo cd", {"echo", "cd"}},
      {"cdx dir", {"cdx", "dir"}},
      // The command reaches the shell as one word, escapes removed, backslash-newline kept.
      {"echo $x \\\nb 'q' \\\\", {"/bin/sh", "-c", "echo $x \\\nb 'q' \\\\"}},
  };
  for (const argv_case &c : cases) check(c);
}

TEST(JobArgv, ShellSettingsDecideThePath) {
  const argv_case cases[] = {
      {"echo hi", {"/bin/bash", "-c", "echo hi"}, nullptr, "/bin/bash"},
      {"echo hi", {"/bin/sh", "-e", "-c", "echo hi"}, nullptr, nullptr, "-e -c"},
      {"echo hi", {"/bin/sh", "-x", "-c", "echo hi"}, nullptr, "/bin/sh -x"},
      {"echo hi", {"/bin/sh", "echo hi"}, nullptr, nullptr, ""},
      {"echo hi", {"/bin/sh", "-c", "echo hi"}, nullptr, nullptr, "-c", ":"},
      {"echo hi", {"echo", "hi"}, nullptr, nullptr, "-c", " \t\n"},
      // Settings that cannot be split as words are passed through at blanks.
      {"echo hi", {"/opt/my(sh)", "-c", "echo hi"}, nullptr, "/opt/my(sh)"},
      {"echo $x", {"/bin/sh", "-o", "x;y", "echo $x"}, nullptr, nullptr, "-o x;y"},
  };
  for (const argv_case &c : cases) check(c);
}

TEST(JobArgv, RestPointerSplitsCommandsAtNewlines) {
  argv_case cases[] = {
      {"echo a\necho b", {"echo", "a"}, "echo b"},
      {"echo $x\necho b", {"/bin/sh", "-c", "echo $x"}, "echo b"},
      {"echo a\\\nb\nc", {"echo", "ab"}, "c"},
      {"echo $a\\\nb\nc", {"/bin/sh", "-c", "echo $a\\\nb"}, "c"},
      {"  \necho b", kNull, "echo b"},
      {"echo a", {"echo", "a"}},
      // A newline inside quotes still ends the command.
      {"echo 'a\nb'", {"/bin/sh", "-c", "echo 'a"}, "b'"},
      {"echo hi\nx", {"/bin/bash", "-c", "echo hi"}, "x", "/bin/bash"},
  };
  for (argv_case &c : cases) {
    c.use_rest = true;
    check(c);
  }
}

TEST(JobArgv, OneShellRunsTheWholeRecipeAsOneScript) {
  argv_case cases[] = {
      {"echo a\n@echo b\n  -+false", {"/bin/sh", "-c", "echo a\necho b\nfalse"}},
      // An escaped newline continues a line, so what follows is not a prefix; without a
      // character of the shell such a recipe is still one simple command.
      {"echo $a \\\n@b", {"/bin/sh", "-c", "echo $a \\\n@b"}},
      {"echo a \\\n@b", {"echo", "a", "@b"}},
      {"echo a \\\\\n@b", {"/bin/sh", "-c", "echo a \\\\\nb"}},
      // Only a Bourne-compatible shell has its prefixes removed.
      {"echo a\n@echo b", {"/bin/csh", "-c", "echo a\n@echo b"}, nullptr, "/bin/csh"},
      {"echo a\n@echo b", {"/bin/bash", "-e", "echo a\necho b"}, nullptr, "/bin/bash", "-e"},
      // A simple one-line recipe still runs directly.
      {"echo a", {"echo", "a"}},
  };
  for (argv_case &c : cases) {
    c.oneshell = true;
    c.use_rest = true;
    check(c);
  }
}

// The settings come from the variables visible to the target, read without warnings
// about undefined ones.
TEST(JobArgv, SettingsComeFromTheTargetsVariables) {
  init_global_tables_once();
  define_variable_global("SHELL", 5, "/bin/sh", o_file, 0, NILF);
  define_variable_global(".SHELLFLAGS", 11, "-c", o_file, 0, NILF);
  struct file *f = enter_file(strcache_add("job-test-target"));
  initialize_file_variables(f, 0);
  define_variable_for_file("SHELL", 5, "/bin/bash", o_file, 0, f);

  warn_undefined_variables_flag = 1;
  testing::internal::CaptureStderr();
  std::string global_cmd = "echo a", target_cmd = "echo b";
  char *rest = nullptr;
  EXPECT_EQ(to_vector(construct_command_argv(global_cmd.data(), &rest, nullptr, 0, nullptr)),
            (std::vector<std::string>{"echo", "a"}));
  EXPECT_EQ(to_vector(construct_command_argv(target_cmd.data(), &rest, f, 0, nullptr)),
            (std::vector<std::string>{"/bin/bash", "-c", "echo b"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(warn_undefined_variables_flag, 1);
  warn_undefined_variables_flag = 0;

  define_variable_global(".SHELLFLAGS", 11, "-e -c", o_file, 0, NILF);
  EXPECT_EQ(to_vector(construct_command_argv(global_cmd.data(), &rest, nullptr, 0, nullptr)),
            (std::vector<std::string>{"/bin/sh", "-e", "-c", "echo a"}));
  define_variable_global(".SHELLFLAGS", 11, "-c", o_file, 0, NILF);
}

TEST(JobArgv, BourneCompatibleShellNames) {
  const struct {
    const char *path;
    int expect;
  } cases[] = {
      {"/bin/sh", 1},  {"sh", 1},         {"/usr/bin/bash", 1}, {"ksh", 1},    {"rksh", 1},
      {"/bin/zsh", 1}, {"ash", 1},        {"/bin/dash", 1},     {"C:\\sh", 1}, {"/bin/csh", 0},
      {"/bin/shx", 0}, {"/bin/bash5", 0}, {"/bin/sh/", 0},      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(is_bourne_compatible_shell(c.path), c.expect) << c.path;
}

}  // namespace

namespace {

// What a command run through child_execute_job wrote and how it ended.
struct exec_result {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, or -1 when not a normal exit
};

std::string read_fd(int fd) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
  close(fd);
  return text;
}

exec_result run_exec(std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    close(err[0]);
    dup2(err[1], 2);
    close(err[1]);
    program = "make";
    child_execute_job(0, out[1], argv.data(), envp.data());
  }
  close(out[1]);
  close(err[1]);
  exec_result r;
  r.out = read_fd(out[0]);
  r.err = read_fd(err[0]);
  int status;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class JobExec : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/jobexec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A script without an interpreter line, which says which shell runs it.
    script_ = dir_ + "/qav-script";
    FILE *f = fopen(script_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("echo \"args=$*\" \"bash=${BASH_VERSION:+yes}\"\n", f);
    fclose(f);
    chmod(script_.c_str(), 0755);
  }
  void TearDown() override {
    unlink(script_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, script_;
};

TEST_F(JobExec, RunsProgramsFoundInPath) {
  exec_result r = run_exec({"echo", "a b", "c"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.out, "a b c\n");
  EXPECT_EQ(r.status, 0);
  r = run_exec({"sh", "-c", "echo $X"}, {"PATH=/nonexistent::/bin", "X=from-env"});
  EXPECT_EQ(r.out, "from-env\n");
}

TEST_F(JobExec, MissingProgramExitsWith127) {
  exec_result r = run_exec({"nosuchprogram", "x"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "make: nosuchprogram: Command not found\n");
  EXPECT_EQ(r.out, "");
  // An empty name is not looked for in the directories of PATH.
  r = run_exec({"", "x"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "make: : Command not found\n");
}

TEST_F(JobExec, ScriptRunsThroughTheChildsShell) {
  // Found through PATH or named by path, the script gets its arguments.
  exec_result r = run_exec({"qav-script", "1", "2"}, {"PATH=/bin:" + dir_, "SHELL=/bin/bash"});
  EXPECT_EQ(r.out, "args=1 2 bash=yes\n") << r.err;
  EXPECT_EQ(r.status, 0);
  r = run_exec({script_, "1"}, {"PATH=/bin"});
  EXPECT_EQ(r.out, "args=1 bash=\n");

  r = run_exec({script_}, {"PATH=/bin", "SHELL=/no/such/sh"});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "make: /no/such/sh: Shell program not found\n");
}

}  // namespace
