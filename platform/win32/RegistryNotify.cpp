#include "win32/RegistryNotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "win32/WinError.h"

namespace win32::registry {

namespace {

struct Watch {
  std::shared_ptr<Store> store;
  std::uintptr_t owner = 0;
  std::u16string path;
  bool subtree = false;
  DWORD filter = 0;
  std::int64_t seenSeq = 0;
  std::function<void()> signal;
};

bool Matches(const Watch& w, const Change& c) {
  if ((c.kind & w.filter) == 0) return false;
  if (c.path == w.path) return true;
  return w.subtree && c.path.size() > w.path.size() && c.path.compare(0, w.path.size(), w.path) == 0 &&
         c.path[w.path.size()] == u'\\';
}

// The process's watch thread and its watches. Made once and never destroyed, so the detached
// thread never sees it go away while the process ends.
class Watcher {
 public:
  static Watcher& Instance() {
    static Watcher* watcher = new Watcher();
    return *watcher;
  }

  DWORD Arm(Watch watch) {
    if (DWORD err = watch.store->LastChange(watch.seenSeq); err != ERROR_SUCCESS) return err;
    {
      std::lock_guard lock(mutex_);
      if (folders_.insert(watch.store->Folder()).second && inotify_ >= 0)
        inotify_add_watch(inotify_, watch.store->Folder().c_str(), IN_MODIFY | IN_CREATE);
      watches_.push_back(std::make_shared<Watch>(std::move(watch)));
    }
    Wake();
    return ERROR_SUCCESS;
  }

  void End(std::uintptr_t owner) {
    std::vector<std::shared_ptr<Watch>> ended;
    {
      std::lock_guard lock(mutex_);
      auto it =
          std::stable_partition(watches_.begin(), watches_.end(), [owner](const auto& w) { return w->owner != owner; });
      ended.assign(it, watches_.end());
      watches_.erase(it, watches_.end());
    }
    for (auto& w : ended) w->signal();
  }

 private:
  Watcher() {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::thread([this] { Run(); }).detach();
  }

  void Wake() {
    if (wake_ >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
    }
  }

  // Reads the pending file events; true when one is a store's change signal (the database's own
  // files change before their commit can be seen and are passed over).
  bool SignalledByFiles() {
    alignas(inotify_event) char buffer[4096];
    bool signalled = false;
    for (;;) {
      const ssize_t n = inotify_ >= 0 ? read(inotify_, buffer, sizeof buffer) : -1;
      if (n <= 0) return signalled;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An overflowed queue may have lost the signal itself.
        if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && std::strcmp(event->name, kChangeSignalFile) == 0))
          signalled = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // Sleeps until a store signals a change or a watch is armed, then reads the journals. Without
  // an inotify instance (a process out of them) it falls back to reading every 200 ms.
  void Run() {
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      poll(fds, 2, inotify_ >= 0 ? -1 : 200);
      const bool signalled = SignalledByFiles();
      bool woken = false;
      if (wake_ >= 0) {
        std::uint64_t count = 0;
        woken = read(wake_, &count, sizeof count) > 0;
      }
      if (signalled || woken || inotify_ < 0) Scan();
    }
  }

  // Reads each store's journal once and fires the watches that a change matches.
  void Scan() {
    std::vector<std::shared_ptr<Watch>> watches;
    {
      std::lock_guard lock(mutex_);
      watches = watches_;
    }
    std::vector<std::shared_ptr<Watch>> fired;
    std::set<Store*> scanned;
    for (const auto& first : watches) {
      Store* store = first->store.get();
      if (!scanned.insert(store).second) continue;
      std::int64_t from = first->seenSeq;
      for (const auto& w : watches)
        if (w->store.get() == store) from = std::min(from, w->seenSeq);
      std::vector<Change> changes;
      std::int64_t oldest = 0;
      if (store->ChangesSince(from, changes, oldest) != ERROR_SUCCESS) continue;
      for (const auto& w : watches) {
        if (w->store.get() != store) continue;
        // A watch that fell behind the journal's start may have missed its change: fire it.
        bool hit = oldest > w->seenSeq + 1 && !changes.empty();
        for (const auto& c : changes)
          if (c.seq > w->seenSeq && Matches(*w, c)) hit = true;
        if (hit)
          fired.push_back(w);
        else if (!changes.empty())
          w->seenSeq = changes.back().seq;
      }
    }
    if (fired.empty()) return;
    {
      std::lock_guard lock(mutex_);
      // A watch ended by its key's closing meanwhile has been signalled there already.
      for (auto it = fired.begin(); it != fired.end();) {
        auto pos = std::find(watches_.begin(), watches_.end(), *it);
        if (pos == watches_.end()) {
          it = fired.erase(it);
        } else {
          watches_.erase(pos);
          ++it;
        }
      }
    }
    for (auto& w : fired) w->signal();
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Watch>> watches_;
  std::set<std::string> folders_;
  int inotify_ = -1;
  int wake_ = -1;
};

}  // namespace

DWORD ArmWatch(const std::shared_ptr<Store>& store, std::uintptr_t owner, std::u16string path, bool subtree,
               DWORD filter, std::function<void()> signal) {
  Watch w;
  w.store = store;
  w.owner = owner;
  w.path = std::move(path);
  w.subtree = subtree;
  w.filter = filter;
  w.signal = std::move(signal);
  return Watcher::Instance().Arm(std::move(w));
}

void EndWatches(std::uintptr_t owner) { Watcher::Instance().End(owner); }

}  // namespace win32::registry
