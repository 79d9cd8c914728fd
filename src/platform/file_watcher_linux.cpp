/*
 * Watches folders with one inotify instance that a dedicated thread reads, and turns each kernel
 * event into a FolderChange or an error for the callback. A shared Core holds the inotify and
 * eventfd descriptors, the map from watch descriptor to folder, the stop flag and the callback.
 * The watcher object and its thread each keep a reference to Core, so it lives until both let go.
 * watch and unwatch edit the map under the mutex while the thread reads it. Destruction sets the
 * stop flag and writes the eventfd to wake the blocked poll, then joins the thread, or detaches it
 * when running on that thread.
 */
#include "platform/file_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "lib/thread.hpp"

namespace va {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes inotify_add_watch fail on a path that is not a folder. The *_SELF bits let the
// thread notice when the watched folder itself disappears.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                           IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string errno_text(int e) { return std::strerror(e); }

// Shared by the watcher object and its thread, so that the thread may outlive the object when the
// object is destroyed from inside a callback.
struct Core {
  // Both descriptors stay -1 until make_inotify_folder_watcher opens them, so the destructor
  // closes only what was opened.
  int ino = -1;
  int wake = -1;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::map<int, fs::path> folders;  // watch descriptor → watched folder
  FolderWatchCallback callback;

  // Runs when the last shared_ptr goes, which is after the thread has let go of its copy.
  ~Core() {
    if (ino >= 0) ::close(ino);
    if (wake >= 0) ::close(wake);
  }

  void report_error(std::string detail) { callback(fail("watch_error", std::move(detail))); }

  // Runs on the watcher thread for one event. The lookup and any erase happen under mu, but the
  // callback runs after the lock is released, so a callback that calls watch or unwatch does not
  // deadlock.
  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      report_error("event queue overflow; changes were lost");
      return;
    }
    fs::path folder;
    bool gone = false;
    {
      std::lock_guard lk(mu);
      auto it = folders.find(ev.wd);
      if (it == folders.end()) return;  // a watch already ended by unwatch
      folder = it->second;
      if (ev.mask & (IN_IGNORED | IN_MOVE_SELF)) {
        // The folder was deleted, moved away or its file system unmounted: the watch no longer
        // names the folder, so it ends here and the owner hears of it as an error.
        gone = true;
        // IN_IGNORED means the kernel has already dropped the watch. After IN_MOVE_SELF the watch
        // still exists, so it is removed here.
        if (ev.mask & IN_MOVE_SELF) inotify_rm_watch(ino, ev.wd);
        folders.erase(it);
      }
    }
    if (gone) {
      report_error("watched folder is gone: " + folder.string());
      return;
    }
    if (ev.mask & IN_DELETE_SELF) return;  // IN_IGNORED follows and reports it
    FolderChange change;
    if (ev.mask & IN_CREATE)
      change.kind = FolderChangeKind::Created;
    else if (ev.mask & IN_DELETE)
      change.kind = FolderChangeKind::Removed;
    else if (ev.mask & IN_MOVED_FROM)
      change.kind = FolderChangeKind::RenamedFrom;
    else if (ev.mask & IN_MOVED_TO)
      change.kind = FolderChangeKind::RenamedTo;
    else if (ev.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE))
      change.kind = FolderChangeKind::Modified;
    else if (ev.mask & IN_ACCESS)
      change.kind = FolderChangeKind::Access;
    else
      change.kind = FolderChangeKind::Other;
    // An event about the folder itself has no name (len 0). An entry's name, padded with NULs, is
    // joined to the folder: folder /logs and name a.txt give /logs/a.txt.
    change.paths.push_back(ev.len > 0 && ev.name[0] ? folder / ev.name : folder);
    callback(change);
  }

  void run() {
    // One read takes many events. A single event is at most sizeof(inotify_event) + NAME_MAX + 1
    // bytes, so one always fits.
    alignas(inotify_event) char buf[64 * 1024];
    while (!stop.load()) {
      // No timeout: the eventfd becomes readable only when the destructor writes to it.
      pollfd fds[2] = {{ino, POLLIN, 0}, {wake, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        report_error("poll failed: " + errno_text(errno));
        return;
      }
      // A wake-up or a set stop flag ends the thread before more events are read, even when
      // inotify also has data.
      if (stop.load() || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      // ino is nonblocking, so a read with nothing waiting gives EAGAIN and goes back to poll.
      ssize_t n = ::read(ino, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        report_error("reading change events failed: " + errno_text(errno));
        return;
      }
      // Events vary in length: each header is followed by len name bytes. With a 16-byte header
      // and len 16, the next event starts 32 bytes further on.
      for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        handle(*ev);
        // The callback may have destroyed the watcher; the rest of the buffer is then dropped.
        if (stop.load()) return;
        off += ssize_t(sizeof(inotify_event) + ev->len);
      }
    }
  }
};

class InotifyFolderWatcher final : public FolderWatcher {
 public:
  // The thread captures its own shared_ptr to Core, not this, so it never touches the watcher
  // object and may outlive it.
  explicit InotifyFolderWatcher(std::shared_ptr<Core> core) : core_(std::move(core)) {
    std::shared_ptr<Core> c = core_;
    thread_ = std::thread([c] {
      pthread_setname_np(pthread_self(), "va-fswatch");
      run_guarded("velgan-atlas-folder-watcher", [&] { c->run(); });
    });
  }

  ~InotifyFolderWatcher() override {
    core_->stop.store(true);
    uint64_t one = 1;
    // Writing 1 makes the eventfd readable and wakes the poll. The stop flag is already set for
    // the check that follows.
    [[maybe_unused]] ssize_t w = ::write(core_->wake, &one, sizeof one);
    // Joining from the thread itself would fail with a deadlock error, hence the identity check.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // destroyed by its own callback; the thread ends once the callback returns
    else if (thread_.joinable())
      thread_.join();
  }

  Result<void> watch(const fs::path& folder) override {
    std::lock_guard lk(core_->mu);
    // Adding under mu keeps handle from seeing the new descriptor before the map has it. Watching
    // the same folder again yields the same descriptor, which only overwrites the entry.
    int wd = inotify_add_watch(core_->ino, folder.c_str(), kMask);
    if (wd < 0) return fail("watch_failed", folder.string() + ": " + errno_text(errno));
    core_->folders[wd] = folder;
    return {};
  }

  // Searches by exact path equality with the folder given to watch. The IN_IGNORED the kernel then
  // queues finds no map entry and is dropped in handle.
  Result<void> unwatch(const fs::path& folder) override {
    std::lock_guard lk(core_->mu);
    for (auto it = core_->folders.begin(); it != core_->folders.end(); ++it) {
      if (it->second == folder) {
        inotify_rm_watch(core_->ino, it->first);
        core_->folders.erase(it);
        return {};
      }
    }
    return fail("not_watched", folder.string());
  }

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FolderWatcher>> make_inotify_folder_watcher(FolderWatchCallback callback) {
  auto core = std::make_shared<Core>();
  core->callback = std::move(callback);
  // IN_CLOEXEC keeps the descriptor out of programs the process starts. IN_NONBLOCK makes a read
  // with nothing waiting return EAGAIN instead of blocking.
  core->ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (core->ino < 0) return fail("watcher_unavailable", "inotify: " + errno_text(errno));
  core->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Returning here releases core, whose destructor closes the inotify descriptor opened above.
  if (core->wake < 0) return fail("watcher_unavailable", "eventfd: " + errno_text(errno));
  // std::thread throws std::system_error when no thread can be started. The partly built watcher
  // and Core are then released.
  try {
    return std::unique_ptr<FolderWatcher>(new InotifyFolderWatcher(std::move(core)));
  } catch (const std::system_error& e) {
    return fail("watcher_unavailable", e.what());
  }
}

FolderWatcherFactory inotify_folder_watcher_factory() {
  return [](FolderWatchCallback cb) { return make_inotify_folder_watcher(std::move(cb)); };
}

}  // namespace va
