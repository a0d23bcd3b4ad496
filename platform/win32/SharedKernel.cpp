/*
 * Keeps the locks and the wake-up counter that the kernel objects share, in a file mapped by the
 * processes of one machine root. The first call that needs them goes through TheKernel, which maps
 * the file, or anonymous memory when that fails, and keeps the result for the life of the process.
 * Waiters read the counter, sleep while it is unchanged, and are woken by whoever moves it on. A
 * per-thread key for recording ownership is made here too, apart from the mapping.
 */
#include "win32/SharedKernel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "win32/MachineRoot.h"

namespace win32::kernel {

namespace {

constexpr std::uint32_t kMagic = 0x4b4c5137;  // "7QLK"
constexpr std::uint32_t kLayoutVersion = 1;

// Processes read this layout straight from the file, so a changed field needs a new
// kLayoutVersion; the stored size catches just those changes that alter the size.
struct SharedArea {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t size;
  std::uint32_t reserved;
  pthread_mutex_t kernelLock;
  pthread_mutex_t namesLock;
  alignas(64) std::uint32_t wakeCounter;
};

struct Kernel {
  SharedArea* area = nullptr;
  std::string objectsFolder;
};

void InitArea(SharedArea* area) {
  InitRobustMutex(&area->kernelLock, true);
  InitRobustMutex(&area->namesLock, true);
  area->wakeCounter = 0;
  area->version = kLayoutVersion;
  area->size = sizeof(SharedArea);
  // Stored last, with release order: if a process dies earlier on a fresh file, magic is still 0
  // and the next one initialises again.
  __atomic_store_n(&area->magic, kMagic, __ATOMIC_RELEASE);
}

// Maps the machine's kernel file, initialising it when no process has done so yet (or one died
// before it finished). Returns nullptr when the file cannot be made.
SharedArea* MapSharedArea(const std::string& folder) {
  std::string path = folder + "/kernel";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  SharedArea* area = nullptr;
  // The file lock makes checking and initialising one step between processes; a signal may
  // interrupt the wait, hence the retry.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
  struct stat st {};
  // A new file has size 0 and is extended with zero bytes, so its magic cannot match and InitArea
  // runs. A file already long enough is not resized.
  if (::fstat(fd, &st) == 0 &&
      (static_cast<std::size_t>(st.st_size) >= sizeof(SharedArea) || ::ftruncate(fd, sizeof(SharedArea)) == 0)) {
    void* p = ::mmap(nullptr, sizeof(SharedArea), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      area = static_cast<SharedArea*>(p);
      if (__atomic_load_n(&area->magic, __ATOMIC_ACQUIRE) != kMagic || area->version != kLayoutVersion ||
          area->size != sizeof(SharedArea))
        InitArea(area);
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  // The mapping outlives the closed descriptor, so the pointer is all that needs keeping.
  return area;
}

Kernel& TheKernel() {
  // A function-local static is initialised once even when threads race here, so they all get the
  // same area.
  static Kernel kernel = [] {
    Kernel k;
    std::string folder = MachineFolder("objects");
    k.area = MapSharedArea(folder);
    if (k.area) {
      // Set just for the shared file; in the fallback it stays empty, which is how ObjectsFolder
      // reports that named objects have no place.
      k.objectsFolder = folder;
    } else {
      // No machine root to share: this process's objects still work among its own threads.
      void* p = ::mmap(nullptr, sizeof(SharedArea), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) {
        std::fprintf(stderr, "vlq07: cannot map the kernel object state\n");
        std::abort();
      }
      k.area = static_cast<SharedArea*>(p);
      InitArea(k.area);
    }
    return k;
  }();
  return kernel;
}

// The callers pass the futex operations without the private flag, because the word is shared
// between processes.
long Futex(std::uint32_t* address, int op, std::uint32_t value, const timespec* timeout) {
  return ::syscall(SYS_futex, address, op, value, timeout, nullptr, 0);
}

}  // namespace

void InitRobustMutex(pthread_mutex_t* mutex, bool shared) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (shared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void LockRobust(pthread_mutex_t* mutex) {
  // EOWNERDEAD still means this thread now holds the mutex. Unlocking it without marking it
  // consistent would make it unusable for every later locker.
  int rc = pthread_mutex_lock(mutex);
  if (rc == EOWNERDEAD) {
    // The holder died inside a short state update; the state it guards stays usable.
    pthread_mutex_consistent(mutex);
  } else if (rc != 0) {
    std::fprintf(stderr, "vlq07: kernel lock unusable (%d)\n", rc);
    std::abort();
  }
}

void UnlockRobust(pthread_mutex_t* mutex) { pthread_mutex_unlock(mutex); }

void LockKernel() { LockRobust(&TheKernel().area->kernelLock); }
void UnlockKernel() { UnlockRobust(&TheKernel().area->kernelLock); }
void LockNames() { LockRobust(&TheKernel().area->namesLock); }
void UnlockNames() { UnlockRobust(&TheKernel().area->namesLock); }

std::uint32_t WakeCounter() { return __atomic_load_n(&TheKernel().area->wakeCounter, __ATOMIC_SEQ_CST); }

// The kernel compares the counter with seen as it puts the thread to sleep, so a bump after the
// caller's read makes this return at once. The result is dropped: a wake-up, a time-out and a
// signal look the same, and callers must test their condition and remaining time again.
void SleepOnWakeCounter(std::uint32_t seen, DWORD milliseconds) {
  std::uint32_t* counter = &TheKernel().area->wakeCounter;
  if (milliseconds == INFINITE) {
    Futex(counter, FUTEX_WAIT, seen, nullptr);
    return;
  }
  // 2500 ms becomes 2 s and 500 * 1000000 = 500000000 ns, below the one second that tv_nsec must
  // not reach.
  timespec timeout{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  Futex(counter, FUTEX_WAIT, seen, &timeout);
}

void BumpWakeCounter() {
  std::uint32_t* counter = &TheKernel().area->wakeCounter;
  // The counter moves before the wake, so a thread just about to sleep sees a new value. Wrapping
  // past the 32-bit limit is harmless, as sleepers compare for equality.
  __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
  Futex(counter, FUTEX_WAKE, INT_MAX, nullptr);
}

const std::string& ObjectsFolder() { return TheKernel().objectsFolder; }

std::uint64_t CurrentThreadKey() {
  // Made at a thread's first call and then fixed for its lifetime. The loop repeats on 0, so 0 is
  // not handed out as a key.
  thread_local std::uint64_t key = [] {
    std::uint64_t k = 0;
    while (k == 0) {
      if (::getrandom(&k, sizeof(k), 0) != static_cast<ssize_t>(sizeof(k))) {
        // No entropy source: the thread id and the time still make a key unique in practice.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        k = (static_cast<std::uint64_t>(::gettid()) << 40) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
            (static_cast<std::uint64_t>(now.tv_sec) << 20);
      }
    }
    return k;
  }();
  return key;
}

}  // namespace win32::kernel
