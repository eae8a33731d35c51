// Reading and rewriting the member headers of an ar archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file.h"

static const char ar_magic[] = "!<arch>\n";
static const int ar_header_size = 60;
// Short member names may have been cut to this many characters.
static const int ar_short_name_max = 15;

// One member header as it lies in the file.
struct ar_hdr {
  char ar_name[16];  // member name, space padded
  char ar_date[12];  // modification time, decimal seconds
  char ar_uid[6];    // owner id, decimal
  char ar_gid[6];    // group id, decimal
  char ar_mode[8];   // file mode, octal
  char ar_size[10];  // data size, decimal
  char ar_fmag[2];   // "`\n"
};
static_assert(sizeof(struct ar_hdr) == ar_header_size, "ar header layout");

// A header field as a terminated string.
static std::string field(const char *p, size_t n) {
  return std::string(p, n);
}

static bool read_fully(int fd, void *buf, size_t n) {
  return read(fd, buf, n) == (ssize_t)n;
}

// Turns the long-name table into terminated names in place.
static void terminate_long_names(std::string *table) {
  for (size_t i = 0; i < table->size(); ++i) {
    if ((*table)[i] != '\n') continue;
    (*table)[i] = '\0';
    if (i > 0 && (*table)[i - 1] == '/') (*table)[i - 1] = '\0';
  }
}

namespace {
// Closes a descriptor on every way out of the scan.
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};
}  // namespace

long ar_scan(const char *archive, ar_member_func_t function, const void *arg) {
  int desc = open(archive, O_RDONLY, 0);
  if (desc < 0) return -1;
  fd_closer closer{desc};

  char magic[sizeof ar_magic - 1];
  if (!read_fully(desc, magic, sizeof magic) || memcmp(magic, ar_magic, sizeof magic) != 0)
    return -2;

  // No member reaches past the end: a hostile size must not make us allocate for it.
  struct stat st;
  if (fstat(desc, &st) < 0) return -2;
  const long archive_size = (long)st.st_size;

  std::string long_names;
  bool have_long_names = false;
  long member_offset = sizeof magic;
  while (true) {
    if (lseek(desc, member_offset, SEEK_SET) < 0) return -2;
    struct ar_hdr hdr;
    ssize_t nread = read(desc, &hdr, sizeof hdr);
    if (nread == 0) return 0;
    if (nread != (ssize_t)sizeof hdr || memcmp(hdr.ar_fmag, "`\n", 2) != 0) return -2;

    std::string name = field(hdr.ar_name, sizeof hdr.ar_name);
    name.erase(name.find_last_not_of(' ') + 1);
    long eltsize = atol(field(hdr.ar_size, sizeof hdr.ar_size).c_str());
    if (eltsize < 0 || eltsize > archive_size - member_offset - ar_header_size) return -2;
    bool is_table = name == "//" || name == "ARFILENAMES/";
    if (!name.empty() && name.back() == '/') name.pop_back();

    int truncated = 1;
    if (is_table) {
      long_names.assign(eltsize, '\0');
      if (!read_fully(desc, long_names.data(), eltsize)) return -2;
      terminate_long_names(&long_names);
      have_long_names = true;
    } else if (have_long_names && !name.empty() && (name[0] == ' ' || name[0] == '/')) {
      long off = atol(name.c_str() + 1);
      if (off < 0 || (size_t)off >= long_names.size()) return -2;
      name = long_names.c_str() + off;
      truncated = 0;
    } else if (name.compare(0, 3, "#1/") == 0) {
      long namesize = atol(name.c_str() + 3);
      if (namesize < 0 || namesize > eltsize) return -2;
      name.assign(namesize, '\0');
      if (!read_fully(desc, name.data(), namesize)) return -2;
      name.resize(strlen(name.c_str()));
      truncated = 0;
    }

    if (!is_table) {
      long date = atol(field(hdr.ar_date, sizeof hdr.ar_date).c_str());
      int uid = atoi(field(hdr.ar_uid, sizeof hdr.ar_uid).c_str());
      int gid = atoi(field(hdr.ar_gid, sizeof hdr.ar_gid).c_str());
      unsigned int mode = 0;
      sscanf(field(hdr.ar_mode, sizeof hdr.ar_mode).c_str(), "%o", &mode);
      long fnval =
          (*function)(desc, name.c_str(), truncated, member_offset, member_offset + ar_header_size,
                      eltsize, date, uid, gid, (int)mode, arg);
      if (fnval != 0) return fnval;
    }

    member_offset += ar_header_size + eltsize;
    if (member_offset % 2 != 0) ++member_offset;
  }
}

int ar_name_equal(const char *name, const char *mem, int truncated) {
  const char *p = strrchr(name, '/');
  if (p != 0) name = p + 1;
  if (truncated) return strncmp(name, mem, ar_short_name_max) == 0;
  return strcmp(name, mem) == 0;
}

static long member_pos(int, const char *mem, int truncated, long hdrpos, long, long, long, int, int,
                       int, const void *name) {
  return ar_name_equal(static_cast<const char *>(name), mem, truncated) ? hdrpos : 0;
}

// Closes fd keeping errno, for the system-error result.
static int system_error(int fd) {
  int e = errno;
  close(fd);
  errno = e;
  return -3;
}

int ar_member_touch(const char *arname, const char *memname) {
  long pos = ar_scan(arname, member_pos, memname);
  if (pos < 0) return (int)pos;
  if (pos == 0) return 1;

  int fd = open(arname, O_RDWR, 0666);
  if (fd < 0) return -3;
  struct ar_hdr hdr;
  // Writing the header back unchanged gives the archive a fresh time.
  if (lseek(fd, pos, SEEK_SET) < 0 || !read_fully(fd, &hdr, sizeof hdr) ||
      lseek(fd, pos, SEEK_SET) < 0 || write(fd, &hdr, sizeof hdr) != (ssize_t)sizeof hdr)
    return system_error(fd);

  struct stat st;
  int r;
  while ((r = fstat(fd, &st)) != 0 && errno == EINTR) {
  }
  if (r != 0) return system_error(fd);

  char date[sizeof hdr.ar_date + 1];
  snprintf(date, sizeof date, "%-*ld", (int)sizeof hdr.ar_date, (long)st.st_mtime);
  memcpy(hdr.ar_date, date, sizeof hdr.ar_date);
  if (lseek(fd, pos, SEEK_SET) < 0 || write(fd, &hdr, sizeof hdr) != (ssize_t)sizeof hdr)
    return system_error(fd);
  close(fd);
  return 0;
}
