// The build's timeline (--trace-file): one event of the trace event format per recipe,
// from its first command to its end, with the job slot it ran in as its lane. Sub-makes
// append to the same file; each event is one write to a file opened for appending, so
// the events of concurrent makes never mix. The make that opened the file closes the
// array on every way out, a fatal signal included, so that the file is always one JSON
// array once the build has ended.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "job.h"
#include "misc.h"
#include "switches.h"

struct stringlist *trace_file_option;

// The trace file, -1 while there is none.
static int trace_fd = -1;
// This make opened the array and closes it; its sub-makes only append.
static bool closes_array;
// The process that closes the array: a forked child must not.
static pid_t closer_pid;
// Which lanes a running recipe holds, lane N at index N - 1.
static std::vector<bool> busy_lanes;

static long long now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// Appends TEXT as the body of a JSON string. Bytes that do not form UTF-8 become the
// replacement character, so that any name still gives a file readers accept.
static void append_json_string(std::string &out, const char *text) {
  out += '"';
  const unsigned char *p = (const unsigned char *)text;
  while (*p != '\0') {
    unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
      ++p;
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++p;
    } else if (c < 0x80) {
      out += (char)c;
      ++p;
    } else {
      int len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
      int i = 1;
      while (len > 0 && i < len && (p[i] & 0xc0) == 0x80) ++i;
      if (len == 0 || i < len) {
        out += "\\ufffd";
        ++p;
      } else {
        out.append((const char *)p, len);
        p += len;
      }
    }
  }
  out += '"';
}

// One write, so that the text lands whole between the events of other makes.
// A full disk loses events, never the build.
static void write_text(const std::string &text) {
  write_all(trace_fd, text.data(), text.size());
}

static std::string process_name_event(const char *directory) {
  std::string text = "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":";
  text += std::to_string(getpid());
  text += ",\"tid\":0,\"args\":{\"name\":";
  append_json_string(text, directory != 0 ? directory : "?");
  text += "}}";
  return text;
}

// Makes the name absolute, so that sub-makes in other directories find the same file.
static void make_absolute(const char **name, const char *invocation_dir) {
  if ((*name)[0] == '/' || invocation_dir == 0) return;
  std::string path = std::string(invocation_dir) + "/" + *name;
  free(const_cast<char *>(*name));
  *name = xstrdup(path.c_str());
}

void trace_setup(const char *invocation_dir, const std::string &inherited_name, bool restarted) {
  if (trace_file_option == 0 || trace_file_option->idx == 0) return;
  const char **value = &trace_file_option->list[trace_file_option->idx - 1];
  make_absolute(value, invocation_dir);
  // The file a parent make opened, passed on unchanged.
  bool appending = makelevel > 0 && inherited_name == *value;
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  if (!appending && !restarted) flags |= O_TRUNC;
  trace_fd = open(*value, flags, 0666);
  if (trace_fd < 0) {
    perror_with_name(_("cannot open trace file "), *value);
    return;
  }
  closes_array = !appending;
  closer_pid = getpid();
  // A restarted run is the same process: its name is in the file already.
  if (restarted) return;
  std::string text = appending ? ",\n" : "[";
  write_text(text + process_name_event(starting_directory));
}

void trace_recipe_started(struct child *child) {
  if (trace_fd < 0) return;
  child->started_us = now_us();
  size_t lane = 0;
  while (lane < busy_lanes.size() && busy_lanes[lane]) ++lane;
  if (lane == busy_lanes.size()) busy_lanes.push_back(false);
  busy_lanes[lane] = true;
  child->lane = lane + 1;
}

void trace_recipe_ended(struct child *child) {
  if (trace_fd < 0 || child->lane == 0) return;
  busy_lanes[child->lane - 1] = false;
  const struct file *file = child->file;
  const struct floc &where = file->cmds->fileinfo;
  const char *outcome = handling_fatal_signal      ? "interrupted"
                        : file->update_status == 0 ? "succeeded"
                                                   : "failed";
  std::string text = ",\n{\"name\":";
  append_json_string(text, file->name);
  text += ",\"cat\":\"recipe\",\"ph\":\"X\",\"ts\":" + std::to_string(child->started_us);
  text += ",\"dur\":" + std::to_string(now_us() - child->started_us);
  text += ",\"pid\":" + std::to_string(getpid()) + ",\"tid\":" + std::to_string(child->lane);
  text += ",\"args\":{";
  if (where.filenm != 0) {
    text += "\"file\":";
    append_json_string(text, where.filenm);
    text += ",\"line\":" + std::to_string(where.lineno) + ",";
  }
  text += "\"outcome\":\"" + std::string(outcome) + "\"}}";
  write_text(text);
  child->lane = 0;
}

void trace_finish(void) {
  if (trace_fd < 0 || getpid() != closer_pid) return;
  if (closes_array) write_text("\n]\n");
  close(trace_fd);
  trace_fd = -1;
}
