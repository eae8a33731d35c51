// An in-memory file system with a clock the test sets, answering the
// program's questions in place of the disk for the life of the object:
// times are exact, nothing is written and nothing needs to sleep.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "file.h"
#include "fs.h"

class fake_fs {
 public:
  fake_fs() {
    current_ = this;
    entries_[""] = {S_IFDIR, 0, 0, "", next_ino_++};
    fs = &ops_;
  }
  ~fake_fs() {
    fs = &real_fs;
    current_ = nullptr;
  }
  fake_fs(const fake_fs &) = delete;
  fake_fs &operator=(const fake_fs &) = delete;

  // Creates NAME, or redates it, with the time S seconds and NS nanoseconds;
  // missing directories on the way are created.
  void file(const std::string &name, long long s, int ns = 0) { put(name, S_IFREG, s, ns, ""); }
  void dir(const std::string &name) { put(name, S_IFDIR, 0, 0, ""); }
  // A symbolic link to TARGET (relative to the link's directory) dated S.
  void link(const std::string &name, const std::string &target, long long s) {
    put(name, S_IFLNK, s, 0, target);
  }
  // Sets the clock that touching and the program's "now" read.
  void set_clock(long long s, int ns = 0) {
    clock_s_ = s;
    clock_ns_ = ns;
  }
  bool exists(const std::string &name) const { return entries_.count(normal(name)) != 0; }
  // The time of NAME as the program encodes it; mtime_nonexistent when missing.
  file_timestamp time_of(const std::string &name) const {
    auto it = entries_.find(normal(name));
    return it == entries_.end() ? mtime_nonexistent
                                : file_timestamp_cons(nullptr, it->second.s, it->second.ns);
  }
  // Every name the program touched or removed, in order.
  const std::vector<std::string> &touched() const { return touched_; }
  const std::vector<std::string> &removed() const { return removed_; }

 private:
  // One name: a file, a directory or a link.
  struct entry {
    mode_t kind;         // S_IFREG, S_IFDIR or S_IFLNK
    long long s;         // modification time, seconds
    int ns;              // and nanoseconds
    std::string target;  // what a link points to
    ino_t ino;           // distinct per entry, as the directory cache keys on it
  };
  // A listing in progress.
  struct listing {
    std::vector<std::string> names;  // the names, in order
    size_t next;                     // the one read next
  };

  // NAME without "." components, repeated or trailing slashes; ".." drops the
  // previous component. The current directory is "".
  static std::string normal(const std::string &name) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= name.size()) {
      size_t j = name.find('/', i);
      if (j == std::string::npos) j = name.size();
      std::string part = name.substr(i, j - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      i = j + 1;
    }
    std::string out = name.size() > 0 && name[0] == '/' ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
    return out;
  }
  static std::string parent(const std::string &key) {
    size_t slash = key.rfind('/');
    return slash == std::string::npos ? "" : slash == 0 ? "/" : key.substr(0, slash);
  }

  void put(const std::string &name, mode_t kind, long long s, int ns, const std::string &target) {
    std::string key = normal(name);
    for (std::string p = parent(key); !p.empty() && p != "/" && !entries_.count(p); p = parent(p))
      entries_[p] = {S_IFDIR, 0, 0, "", next_ino_++};
    auto it = entries_.find(key);
    ino_t ino = it != entries_.end() ? it->second.ino : next_ino_++;
    entries_[key] = {kind, s, ns, target, ino};
  }

  // The entry NAME leads to, following links (the last one only when
  // FOLLOW); null with errno set as the system would.
  const entry *resolve(const std::string &name, bool follow, int hops = 0) const {
    if (hops > 40) {
      errno = ELOOP;
      return nullptr;
    }
    std::string key = normal(name);
    if (key.empty()) return &entries_.at("");
    std::string up = parent(key);
    if (!up.empty() && up != "/") {
      const entry *d = resolve(up, true, hops + 1);
      if (d == nullptr) return nullptr;
      if (d->kind != S_IFDIR) {
        errno = ENOTDIR;
        return nullptr;
      }
    }
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      errno = ENOENT;
      return nullptr;
    }
    if (!follow || it->second.kind != S_IFLNK) return &it->second;
    const std::string &t = it->second.target;
    return resolve(t[0] == '/' || up.empty() ? t : up + "/" + t, true, hops + 1);
  }

  static int fill(const entry *e, struct stat *st) {
    if (e == nullptr) return -1;
    memset(st, 0, sizeof *st);
    st->st_mode = e->kind | 0644;
    st->st_dev = 1;
    st->st_ino = e->ino;
    st->st_mtim.tv_sec = e->s;
    st->st_mtim.tv_nsec = e->ns;
    return 0;
  }
  static int do_stat(const char *name, struct stat *st) {
    return fill(current_->resolve(name, true), st);
  }
  static int do_lstat(const char *name, struct stat *st) {
    return fill(current_->resolve(name, false), st);
  }
  static ssize_t do_read_link(const char *name, char *buf, size_t size) {
    const entry *e = current_->resolve(name, false);
    if (e == nullptr) return -1;
    if (e->kind != S_IFLNK) {
      errno = EINVAL;
      return -1;
    }
    size_t n = e->target.size() < size ? e->target.size() : size;
    memcpy(buf, e->target.data(), n);
    return (ssize_t)n;
  }
  static struct fs_dir *do_open_dir(const char *name) {
    const entry *e = current_->resolve(name, true);
    if (e == nullptr) return nullptr;
    if (e->kind != S_IFDIR) {
      errno = ENOTDIR;
      return nullptr;
    }
    std::string key = normal(name);
    auto *l = new listing{{".", ".."}, 0};
    for (const auto &[k, v] : current_->entries_)
      if (!k.empty() && k != key && parent(k) == key)
        l->names.push_back(k.substr(k.rfind('/') + 1));
    return reinterpret_cast<struct fs_dir *>(l);
  }
  static const char *do_read_dir(struct fs_dir *dir) {
    auto *l = reinterpret_cast<listing *>(dir);
    errno = 0;
    return l->next < l->names.size() ? l->names[l->next++].c_str() : nullptr;
  }
  static void do_close_dir(struct fs_dir *dir) { delete reinterpret_cast<listing *>(dir); }
  static int do_touch(const char *name, const char **step) {
    fake_fs *f = current_;
    std::string up = parent(normal(name));
    const entry *d = f->resolve(up, true);
    if (d == nullptr || d->kind != S_IFDIR) {
      if (d != nullptr) errno = ENOTDIR;
      *step = "touch: open: ";
      return -1;
    }
    f->touched_.push_back(name);
    f->put(name, S_IFREG, f->clock_s_, f->clock_ns_, "");
    return 0;
  }
  static int do_remove(const char *name) {
    fake_fs *f = current_;
    auto it = f->entries_.find(normal(name));
    if (it == f->entries_.end()) {
      errno = ENOENT;
      return -1;
    }
    f->removed_.push_back(name);
    f->entries_.erase(it);
    return 0;
  }
  static void do_now(struct timespec *ts, int *resolution_ns) {
    ts->tv_sec = current_->clock_s_;
    ts->tv_nsec = current_->clock_ns_;
    *resolution_ns = 1;
  }

  static inline fake_fs *current_ = nullptr;
  // The inode number given next; never reused in the process, as the
  // directory cache keeps listings by inode for good.
  static inline ino_t next_ino_ = 2;
  const struct fs_ops ops_ = {do_stat,      do_lstat, do_read_link, do_open_dir, do_read_dir,
                              do_close_dir, do_touch, do_remove,    do_now};
  std::map<std::string, entry> entries_;  // every name, keyed by its normal form
  long long clock_s_ = 1000000;           // the clock: seconds
  int clock_ns_ = 0;                      // and nanoseconds
  std::vector<std::string> touched_;      // names touched, in order
  std::vector<std::string> removed_;      // names removed, in order
};
