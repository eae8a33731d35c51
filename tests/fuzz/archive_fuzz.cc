// Scans an arbitrary file as an ar archive: member headers, long-name tables, BSD names,
// and member globbing over them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "harness.h"

// Reads every field a caller of the scan may use.
static long visit_member(int, const char *mem, int truncated, long hdrpos, long datapos, long size,
                         long date, int uid, int gid, int mode, const void *arg) {
  long *sum = const_cast<long *>(static_cast<const long *>(arg));
  *sum += (long)strlen(mem) + truncated + hdrpos + datapos + size + date + uid + gid + mode;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  init_global_tables_once();
  static std::string path = "archive-" + std::to_string(getpid()) + ".a";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != (ssize_t)size) abort();
  close(fd);

  run_guarded([&] {
    long sum = 0;
    ar_scan(path.c_str(), visit_member, &sum);
    free_ns_chain(ar_glob(strcache_add(path.c_str()), "*[a-z]*", sizeof(struct nameseq)));
  });
  return 0;
}
