// Turning a command into an argument vector, directly or through the shell, and
// executing it in a child process.
#include <alloca.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "job.h"
#include "switches.h"
#include "variable.h"

const char *default_shell = "/bin/sh";

// Characters that only the shell can interpret when they appear outside single quotes.
static const char sh_chars[] = "#;\"*?[]&|<>(){}$`^~!";

// Commands that are shell built-ins or keywords: as a first word they need the shell.
static const char *const sh_cmds[] = {
    ".",      ":",    "break", "case",  "cd",     "continue", "eval",     "exec", "exit",
    "export", "for",  "if",    "login", "logout", "read",     "readonly", "set",  "shift",
    "switch", "test", "times", "trap",  "ulimit", "umask",    "unset",    "wait", "while"};

static const char *const bourne_shells[] = {"sh", "bash", "ksh", "rksh", "zsh", "ash", "dash"};

static bool is_sh_char(char c) {
  return c != '\0' && strchr(sh_chars, c) != 0;
}

static bool is_sh_cmd(const char *word) {
  for (const char *cmd : sh_cmds)
    if (strcmp(cmd, word) == 0) return true;
  return false;
}

int is_bourne_compatible_shell(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  for (const char *shell : bourne_shells)
    if (strcmp(shell, name) == 0) return 1;
  return 0;
}

// The outcome of splitting a command without a shell.
struct direct_split {
  char **argv;     // the words, or null for an empty command
  char *end;       // the newline that ended the command, or null at the end of the text
  bool use_shell;  // the command needs the shell; argv is null
};

// Splits LINE into words as the shell would, when that can be done here. Words are
// built in one buffer, which is the vector's first element; LINE itself is not changed.
// With STOP_AT_NEWLINE an unquoted or quoted newline ends the command.
static struct direct_split split_direct(char *line, bool stop_at_newline) {
  size_t room = strlen(line) + 1;
  char **argv = static_cast<char **>(xmalloc(room * sizeof(char *)));
  char *const buf = static_cast<char *>(xmalloc(room));
  char *ap = argv[0] = buf;  // a word never outgrows the text it comes from
  struct direct_split result = {0, 0, false};

  char quote = 0;                      // the open quote, or 0
  bool word_has_equals = false;        // the current word holds "="
  bool seen_nonequals = false;         // a completed word had no "="
  bool last_word_empty_quote = false;  // the current word is an empty quoted string
  unsigned int words = 0;              // completed words
  char *p;

  for (p = line; *p != '\0'; ++p) {
    if (quote) {
      if (*p == quote) {
        quote = 0;
        if (ap == argv[words]) last_word_empty_quote = true;
      } else if (*p == '\\' && p[1] == '\n') {
        *ap++ = *p++;
        *ap++ = *p;
      } else if (*p == '\n' && stop_at_newline) {
        break;
      } else {
        *ap++ = *p;
      }
      continue;
    }
    if (is_sh_char(*p) || (one_shell && *p == '\n')) goto use_shell;
    switch (*p) {
      case '=':
        // Leading words holding "=" are assignments only the shell performs.
        if (!seen_nonequals) goto use_shell;
        word_has_equals = true;
        *ap++ = '=';
        break;
      case '\\':
        if (p[1] == '\n') {
          ++p;
          if (ap == argv[words])
            while (ISBLANK(p[1])) ++p;
        } else if (p[1] != '\0') {
          *ap++ = *++p;
        }
        break;
      case '\'':
        quote = *p;
        break;
      case '\n':
        if (stop_at_newline) goto end_of_command;
        *ap++ = '\n';
        break;
      case ' ':
      case '\t':
        *ap++ = '\0';
        argv[++words] = ap;
        last_word_empty_quote = false;
        if (!word_has_equals) seen_nonequals = true;
        word_has_equals = false;
        if (words == 1 && is_sh_cmd(argv[0])) goto use_shell;
        while (ISBLANK(p[1])) ++p;
        break;
      default:
        *ap++ = *p;
        break;
    }
  }

end_of_command:
  if (quote) goto use_shell;
  *ap = '\0';
  if (*argv[words] != '\0' || last_word_empty_quote) ++words;
  argv[words] = 0;
  if (words == 1 && is_sh_cmd(argv[0])) goto use_shell;
  if (*p == '\n') result.end = p;
  if (words != 0) {
    result.argv = argv;
    return result;
  }
  free(buf);
  free(argv);
  return result;

use_shell:
  free(buf);
  free(argv);
  result.use_shell = true;
  return result;
}

// Skips the blanks and recipe-line prefixes at P, which mean nothing inside a script.
static const char *skip_line_prefixes(const char *p) {
  while (ISBLANK(*p) || *p == '-' || *p == '@' || *p == '+') ++p;
  return p;
}

// A one-shell recipe: the shell gets the whole text as one script.
static char **one_shell_argv(const char *line, const char *shell, const char *shellflags) {
  bool strip = is_bourne_compatible_shell(shell);
  size_t shell_len = strlen(shell) + 1, flags_len = strlen(shellflags) + 1;
  char **argv = static_cast<char **>(xmalloc(4 * sizeof(char *)));
  char *ap = argv[0] = static_cast<char *>(xmalloc(shell_len + flags_len + strlen(line) + 1));
  memcpy(ap, shell, shell_len);
  ap += shell_len;
  unsigned int n = 1;
  // An empty flags setting passes no argument, as on the ordinary shell path.
  if (*shellflags != '\0') {
    argv[n++] = ap;
    memcpy(ap, shellflags, flags_len);
    ap += flags_len;
  }
  argv[n++] = ap;
  argv[n] = 0;

  const char *p = strip ? skip_line_prefixes(line) : line;
  unsigned int backslashes = 0;
  while (*p != '\0') {
    char c = *ap++ = *p++;
    if (c == '\n' && strip && backslashes % 2 == 0) p = skip_line_prefixes(p);
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  *ap = '\0';
  return argv;
}

// Copies the words of TEXT split at blanks into the buffer at *AP, storing each in ARGV.
static unsigned int copy_blank_words(const char *text, char **argv, char **ap) {
  unsigned int n = 0;
  for (const char *p = next_token(text); *p != '\0'; p = next_token(p)) {
    const char *end = end_of_token(p);
    argv[n++] = *ap;
    memcpy(*ap, p, end - p);
    *ap += end - p;
    *(*ap)++ = '\0';
    p = end;
  }
  return n;
}

// For shell and flags settings that do not split cleanly: their words at blanks, then the
// command up to END unchanged.
static char **plain_shell_argv(const char *shell, const char *shellflags, const char *line,
                               const char *end) {
  size_t shell_len = strlen(shell), flags_len = strlen(shellflags), cmd_len = end - line;
  size_t room = shell_len + flags_len + cmd_len + 3;
  char **argv = static_cast<char **>(xmalloc(room * sizeof(char *)));
  // Words are copied in order, so the first one starts the buffer.
  char *ap = static_cast<char *>(xmalloc(room));
  unsigned int n = copy_blank_words(shell, argv, &ap);
  n += copy_blank_words(shellflags, argv + n, &ap);
  argv[n++] = ap;
  memcpy(ap, line, cmd_len);
  ap[cmd_len] = '\0';
  argv[n] = 0;
  return argv;
}

// The shell path: "SHELL FLAGS command" with the command escaped into one word, then
// split again so that settings of several words give several arguments.
static char **shell_argv(char *line, char **restp, const char *shell, const char *shellflags) {
  size_t shell_len = strlen(shell), flags_len = strlen(shellflags);
  std::unique_ptr<char, decltype(&free)> text(
      static_cast<char *>(xmalloc(shell_len + flags_len + 2 * strlen(line) + 3)), free);
  char *ap = text.get();
  memcpy(ap, shell, shell_len);
  ap += shell_len;
  *ap++ = ' ';
  memcpy(ap, shellflags, flags_len);
  ap += flags_len;
  *ap++ = ' ';
  char *const command_start = ap;

  char *p;
  for (p = line; *p != '\0'; ++p) {
    if (*p == '\n' && restp) {
      *restp = p;
      break;
    }
    if (*p == '\\' && p[1] == '\n') {
      // The shell sees the backslash-newline itself.
      *ap++ = '\\';
      *ap++ = '\\';
      *ap++ = '\n';
      ++p;
      continue;
    }
    if (*p == '\\' || *p == '\'' || *p == '"' || ISSPACE(*p) || is_sh_char(*p)) *ap++ = '\\';
    *ap++ = *p;
  }
  if (ap == command_start) return 0;
  *ap = '\0';

  struct direct_split split = split_direct(text.get(), false);
  if (split.use_shell || split.argv == 0) return plain_shell_argv(shell, shellflags, line, p);
  return split.argv;
}

char **construct_command_argv_internal(char *line, char **restp, const char *shell,
                                       const char *shellflags, const char *ifs) {
  if (restp) *restp = 0;
  while (ISBLANK(*line)) ++line;
  if (*line == '\0') return 0;
  if (shell == 0) shell = default_shell;
  bool direct =
      strcmp(shell, default_shell) == 0 && (ifs == 0 || ifs[strspn(ifs, " \t\n")] == '\0') &&
      (shellflags == 0 || strcmp(shellflags, "-c") == 0 || strcmp(shellflags, "-ec") == 0);
  if (shellflags == 0) shellflags = "";
  if (direct) {
    struct direct_split split = split_direct(line, restp != 0);
    if (!split.use_shell) {
      if (restp) *restp = split.end;
      return split.argv;
    }
  }
  if (one_shell) return one_shell_argv(line, shell, shellflags);
  return shell_argv(line, restp, shell, shellflags);
}

char **construct_command_argv(char *line, char **restp, struct file *file, int, char **) {
  int save_warn = warn_undefined_variables_flag;
  warn_undefined_variables_flag = 0;
  std::unique_ptr<char, decltype(&free)> shell(allocated_variable_expand_for_file("$(SHELL)", file),
                                               free);
  std::unique_ptr<char, decltype(&free)> shellflags(
      allocated_variable_expand_for_file("$(.SHELLFLAGS)", file), free);
  std::unique_ptr<char, decltype(&free)> ifs(allocated_variable_expand_for_file("$(IFS)", file),
                                             free);
  warn_undefined_variables_flag = save_warn;
  return construct_command_argv_internal(line, restp, shell.get(), shellflags.get(), ifs.get());
}

void child_execute_job(int stdin_fd, int stdout_fd, char **argv, char **envp) {
  if (stdin_fd != 0) dup2(stdin_fd, 0);
  if (stdout_fd != 1) dup2(stdout_fd, 1);
  if (stdin_fd != 0) close(stdin_fd);
  if (stdout_fd != 1) close(stdout_fd);
  exec_command(argv, envp);
}

// Executes the program the way execvp does, searching PATH when its name has no "/",
// but returns on a file that is not in an executable format instead of running it with a
// shell of its own choosing: the result then names that file (in FILE, room for a
// directory of PATH and the name), else it is null.
static const char *exec_searching_path(char **argv, const char *path, char *file) {
  const char *name = argv[0];
  if (*name == '\0') {  // names no file, not the directories of PATH
    errno = ENOENT;
    return 0;
  }
  if (strchr(name, '/') != 0) {
    execv(name, argv);
    return errno == ENOEXEC ? name : 0;
  }
  size_t name_len = strlen(name);
  bool denied = false;
  for (const char *dir = path;; ++dir) {
    const char *colon = strchrnul(dir, ':');
    size_t dir_len = colon - dir;
    memcpy(file, dir, dir_len);
    if (dir_len != 0) file[dir_len++] = '/';  // an empty entry is the current directory
    memcpy(file + dir_len, name, name_len + 1);
    execv(file, argv);
    if (errno == ENOEXEC) return file;
    if (errno == EACCES)
      denied = true;
    else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ELOOP &&
             errno != ENAMETOOLONG)
      return 0;
    if (*colon == '\0') break;
    dir = colon;
  }
  errno = denied ? EACCES : ENOENT;
  return 0;
}

// Runs SCRIPT, a program that is not in an executable format, as a script of the shell
// named by the (child's) environment.
static void exec_as_script(const char *script, char **argv) {
  const char *shell = getenv("SHELL");
  if (shell == 0) shell = default_shell;
  unsigned int argc = 0;
  while (argv[argc] != 0) ++argc;
  char **script_argv = static_cast<char **>(alloca((argc + 2) * sizeof(char *)));
  script_argv[0] = const_cast<char *>(shell);
  script_argv[1] = const_cast<char *>(script);
  memcpy(script_argv + 2, argv + 1, argc * sizeof(char *));
  execvp(shell, script_argv);
  if (errno == ENOENT)
    error(NILF, _("%s: Shell program not found"), shell);
  else
    perror_with_name("execvp: ", shell);
}

void exec_command(char **argv, char **envp) {
  child_access();
  environ = envp;
  const char *path = getenv("PATH");
  if (path == 0) path = "/bin:/usr/bin";
  // This runs in the child of vfork: buffers live on the stack, never in the shared heap.
  char *file = static_cast<char *>(alloca(strlen(path) + strlen(argv[0]) + 2));
  const char *script = exec_searching_path(argv, path, file);
  switch (errno) {
    case ENOENT:
      error(NILF, _("%s: Command not found"), argv[0]);
      break;
    case ENOEXEC:
      exec_as_script(script, argv);
      break;
    default:
      perror_with_name("execvp: ", argv[0]);
      break;
  }
  _exit(127);
}
