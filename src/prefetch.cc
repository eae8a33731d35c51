// Reading file times ahead of the goal walk, on worker threads.
//
// The files the walk will visit are laid out once, in the order the walk
// visits them, as one 64-bit word each: first the address of the name to
// stat, then, once a worker has read it, the time with done_bit set. The
// workers take the words in small batches from one shared counter; each word
// is written once after the threads started, by the worker that took it, with
// a release store that the walk's acquire load pairs with, or by the walk
// itself when it moved the counter past words no worker took. The workers
// allocate nothing and never touch a file record.
#include "prefetch.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "fs.h"
#include "job.h"
#include "switches.h"

// Marks a word that holds a time read by a worker; the address of a name never has it.
static constexpr uint64_t done_bit = uint64_t(1) << 63;
// The prefetch_slot of a file visited when laying out the words that got none.
static constexpr unsigned int no_slot = ~0u;

// Below this many files the threads cost more than they save.
static constexpr size_t min_files = 500;
// Each further worker is worth it for about this many files.
static constexpr size_t files_per_worker = 250;
static constexpr unsigned int max_workers = 8;
// Words a worker takes from the shared counter at once.
static constexpr size_t batch = 16;
// Stat needs little stack.
static constexpr size_t worker_stack = 256 * 1024;

enum prefetch_phase { phase_idle, phase_running, phase_over };

// The state of the one prefetch of a run. Nothing here has a destructor: a
// fatal signal may end the run while workers still read the words.
struct prefetch {
  volatile sig_atomic_t phase;                    // prefetch_phase; read by signal handlers
  uint64_t *words;                                // one a file, in walk order
  size_t count;                                   // number of words
  std::atomic<size_t> next;                       // first word no worker took yet
  std::atomic<bool> stopping;                     // tells the workers to return
  int (*stat_path)(const char *, struct stat *);  // the real stat, retried on EINTR
  pthread_t workers[max_workers];                 // the threads started
  unsigned int nworkers;                          // how many of them
};

static struct prefetch pf;

// The time file_timestamp_cons gives for a stat result without a warning;
// mtime_unknown for times it would have to clamp and warn about, which the
// walk reads again itself.
static file_timestamp plain_time(const struct stat *st) {
  long long s = st->st_mtim.tv_sec;
  long ns = st->st_mtim.tv_nsec;
  if (s < 0 || s >= (1LL << 32) || ns < 0 || ns > 999999999) return mtime_unknown;
  return ((file_timestamp)s << FILE_TIMESTAMP_LO_BITS) + (file_timestamp)ns + mtime_ordinary_min;
}

// What the walk may take for NAME: a time, mtime_nonexistent, or mtime_unknown
// when the error must be reported by the walk itself.
static file_timestamp read_time(const char *name) {
  struct stat st;
  if (pf.stat_path(name, &st) == 0) return plain_time(&st);
  return errno == ENOENT || errno == ENOTDIR ? mtime_nonexistent : mtime_unknown;
}

// A worker: reads the words of one batch after another until none is left or
// it is told to stop.
static void *work(void *) {
  for (;;) {
    size_t begin = pf.next.fetch_add(batch, std::memory_order_relaxed);
    if (begin >= pf.count) return 0;
    size_t end = begin + batch < pf.count ? begin + batch : pf.count;
    for (size_t i = begin; i < end; ++i) {
      if (pf.stopping.load(std::memory_order_relaxed)) return 0;
      std::atomic_ref<uint64_t> word(pf.words[i]);
      const char *name = (const char *)word.load(std::memory_order_relaxed);
      word.store(done_bit | read_time(name), std::memory_order_release);
    }
  }
}

// Whether the walk will read FILE's time from the file system under its name.
static bool worth_reading(const struct file *file) {
  return !file->phony && file->last_mtime == mtime_unknown && !ar_name(file->name);
}

// Gives FILE a word, or marks it visited without one.
static void take(struct file *file) {
  if (worth_reading(file) && pf.count < files.ht_fill) {
    pf.words[pf.count++] = (uint64_t)(uintptr_t)file->name;
    file->prefetch_slot = (unsigned int)pf.count;
  } else {
    file->prefetch_slot = no_slot;
  }
}

// Lays out the words of the files reachable from GOALS, each before its
// prerequisites and those in their order, as the walk meets them.
static void lay_out(struct dep *goals) {
  std::vector<const struct dep *> pending;  // per level, the next link to follow
  pending.push_back(goals);
  while (!pending.empty()) {
    const struct dep *d = pending.back();
    if (d == 0) {
      pending.pop_back();
      continue;
    }
    pending.back() = d->next;
    if (d->file == 0) continue;
    struct file *file = follow_renamed(d->file);
    if (file->prefetch_slot != 0) continue;
    take(file);
    // The last pushed is followed first: the rule's own prerequisites lead.
    if (file->also_make != 0) pending.push_back(file->also_make);
    for (struct file *f = file->prev; f != 0; f = f->prev)
      if (f->deps != 0) pending.push_back(f->deps);
    if (file->deps != 0) pending.push_back(file->deps);
  }
}

// Threads worth starting for the laid out words, given the processors this
// process may run on; the walk itself keeps one.
static unsigned int worker_count(void) {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
  size_t n = (size_t)CPU_COUNT(&cpus) - 1;
  if (n > max_workers) n = max_workers;
  if (n > pf.count / files_per_worker + 1) n = pf.count / files_per_worker + 1;
  return (unsigned int)n;
}

// Starts the workers with every signal blocked, so that the handlers always
// run on the main thread.
static void start_workers(unsigned int n) {
  // Once a thread exists the standard streams lock on every call, even after the
  // workers are joined. Only the main thread ever writes to them, and the trace of
  // -d writes a great many small pieces.
  __fsetlocking(stdout, FSETLOCKING_BYCALLER);
  __fsetlocking(stderr, FSETLOCKING_BYCALLER);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, worker_stack);
  while (pf.nworkers < n && pthread_create(&pf.workers[pf.nworkers], &attr, work, 0) == 0)
    ++pf.nworkers;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, 0);
}

static void stop_at_exit(void) {
  prefetch_stop();
}

void prefetch_start(struct dep *goals) {
  // Under -L the walk reads the links on the way as well; a test's file
  // system need not be safe to share between threads.
  if (pf.phase != phase_idle || fs != &real_fs || check_symlink_flag || files.ht_fill < min_files)
    return;
  // The files are marked as laid out once: there is no second prefetch.
  pf.phase = phase_over;
  pf.words = (uint64_t *)xmalloc(files.ht_fill * sizeof *pf.words);
  lay_out(goals);
  unsigned int n = pf.count >= min_files ? worker_count() : 0;
  if (n > 0) {
    pf.stat_path = fs->stat_path;
    start_workers(n);
  }
  if (pf.nworkers == 0) {
    free(pf.words);
    pf.words = 0;
    return;
  }
  pf.phase = phase_running;
  atexit(stop_at_exit);
}

// Marks the words from FIRST up to LAST, which no worker will take any more, as
// answered with mtime_unknown: a file met later in the walk than it was laid out
// must not wait for them.
static void give_up(size_t first, size_t last) {
  for (size_t i = first; i < last; ++i)
    std::atomic_ref<uint64_t>(pf.words[i])
        .store(done_bit | mtime_unknown, std::memory_order_relaxed);
}

// The answer of the worker that took word SLOT - 1, waited for: it is on its way.
static file_timestamp awaited_time(unsigned int slot) {
  std::atomic_ref<uint64_t> word(pf.words[slot - 1]);
  uint64_t value;
  for (unsigned int spins = 0; ((value = word.load(std::memory_order_acquire)) & done_bit) == 0;
       ++spins)
    if (spins >= 64) sched_yield();
  return value & ~done_bit;
}

file_timestamp prefetched_mtime(const struct file *file) {
  if (pf.phase != phase_running) return mtime_unknown;
  unsigned int slot = file->prefetch_slot;
  if (slot == 0 || slot == no_slot) return mtime_unknown;
  uint64_t word = std::atomic_ref<uint64_t>(pf.words[slot - 1]).load(std::memory_order_acquire);
  if ((word & done_bit) != 0) return word & ~done_bit;
  // No worker took it yet: the walk reads it itself, and the workers skip what it passed,
  // so that every name is still read once.
  size_t next = pf.next.load(std::memory_order_relaxed);
  while (next < slot)
    if (pf.next.compare_exchange_weak(next, slot, std::memory_order_relaxed)) {
      give_up(next, slot);
      return mtime_unknown;
    }
  return awaited_time(slot);
}

void prefetch_stop(void) {
  if (pf.phase != phase_running) return;
  pf.phase = phase_over;
  pf.stopping.store(true, std::memory_order_relaxed);
  // A signal handler does not wait: the workers only stat names and write
  // their words, which stay allocated, until the process ends.
  if (handling_fatal_signal) return;
  for (unsigned int i = 0; i < pf.nworkers; ++i) pthread_join(pf.workers[i], 0);
  free(pf.words);
  pf.words = 0;
}
