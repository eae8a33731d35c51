// Progress of the build (--progress): each recipe that starts is announced with the
// build's figures in front of its echoed line, or of its target's name when it is silent.
// On a terminal, silent recipes share one status line that rewrites itself; in a log,
// every announcement is a line of its own. A sub-make counts its own recipes and puts
// its level in front of its figures.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "job.h"
#include "switches.h"

struct stringlist *progress_option;

// Whether announcements are made at all.
static bool enabled;
// The announcement's format.
static const char *format;
// Silent recipes update one line of a terminal rather than adding lines.
static bool status_line;
// The status line is the last text on the terminal, with no newline after it.
static bool line_pending;
// The target the status line shows.
static std::string status_target;
static progress_figures figures;
// When this make started, for the elapsed time.
static struct timespec start_time;

// The terminal's "erase to the end of the line".
static const char erase_rest[] = "\x1b[K";

void progress_setup(void) {
  if (progress_option == 0 || progress_option->idx == 0) return;
  // What -n, -q and -t print must not change.
  if (just_print_flag || question_flag || touch_flag) return;
  enabled = true;
  format = progress_option->list[progress_option->idx - 1];
  // A sub-make shares the terminal with its parent's line: it writes lines of its own.
  status_line = makelevel == 0 && isatty(1);
  clock_gettime(CLOCK_MONOTONIC, &start_time);
}

static double elapsed_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start_time.tv_sec) + (now.tv_nsec - start_time.tv_nsec) / 1e9;
}

std::string format_progress(const char *fmt, const progress_figures &fig, double elapsed) {
  std::string out;
  char buf[32];
  for (const char *p = fmt; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 'f':
        out += std::to_string(fig.finished);
        break;
      case 't':
        out += std::to_string(fig.started);
        // The walk decides a target just before its recipe starts: more may follow.
        if (!fig.walk_done) out += '+';
        break;
      case 'r':
        out += std::to_string(fig.started - fig.finished);
        break;
      case 'e':
        snprintf(buf, sizeof buf, "%.1f", elapsed);
        out += buf;
        break;
      case 'p':
        out += std::to_string(fig.started == 0 ? 0 : fig.finished * 100 / fig.started) + "%";
        break;
      case '%':
        out += '%';
        break;
      default:
        out += '%';
        out += *p;
    }
  }
  return out;
}

static std::string current_announcement(void) {
  std::string text = format_progress(format, figures, elapsed_seconds());
  if (makelevel > 0) text = std::to_string(makelevel) + "> " + text;
  return text;
}

static void write_status_line(void) {
  std::string text = "\r" + current_announcement() + status_target + erase_rest;
  fputs(text.c_str(), stdout);
  fflush(stdout);
  line_pending = true;
}

void progress_clear_status_line(void) {
  if (!line_pending) return;
  fputs("\r", stdout);
  fputs(erase_rest, stdout);
  fflush(stdout);
  line_pending = false;
}

std::string progress_recipe_started(void) {
  if (!enabled) return std::string();
  ++figures.started;
  progress_clear_status_line();
  return current_announcement();
}

void progress_silent_recipe(const std::string &announcement, const char *target) {
  // The directory announcement, when one is due, comes first.
  message(0, 0);
  if (!status_line) {
    message(0, "%s%s", announcement.c_str(), target);
    return;
  }
  status_target = target;
  write_status_line();
}

void progress_recipe_ended(const struct child *child) {
  if (!enabled || !child->announced) return;
  ++figures.finished;
  if (line_pending) write_status_line();
}

void progress_finish(void) {
  if (!enabled || figures.started == 0) return;
  figures.walk_done = true;
  if (line_pending) {
    write_status_line();
    fputs("\n", stdout);
    line_pending = false;
    return;
  }
  std::string text = current_announcement();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  message(0, "%s", text.c_str());
}
