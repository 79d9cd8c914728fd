#pragma once
// Folder change watching as the core sees it. A watch covers one folder and its direct entries,
// not its sub-folders. Reports arrive on the watcher's own thread, with full paths; a failure of
// the watcher (a lost event queue, a watched folder that went away) arrives through the same
// callback as an error. The operating-system implementation lives in the platform layer; tests
// may use it directly or a fake of this interface.
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "lib/result.hpp"

namespace va {

enum class FolderChangeKind {
  Created,      // an entry appeared
  Removed,      // an entry was deleted
  RenamedFrom,  // an entry was renamed or moved away; the path is its old name
  RenamedTo,    // an entry was renamed or moved in; the path is its new name
  Modified,     // content, attributes or times of an entry (or of the folder) changed
  Access,       // an entry was read
  Other,
};

struct FolderChange {
  FolderChangeKind kind = FolderChangeKind::Other;
  // Full paths: the watched folder joined with the entry's name, or the folder itself when the
  // change concerns the folder.
  std::vector<std::filesystem::path> paths;
};

// One report: a change, or the watcher's failure (code "watch_error", the reason in the detail).
using FolderWatchReport = Result<FolderChange>;
using FolderWatchCallback = std::function<void(const FolderWatchReport&)>;

class FolderWatcher {
 public:
  // Destroying the watcher ends every watch; no callback runs after the destructor returns
  // (unless the destructor itself runs inside a callback, which is allowed).
  virtual ~FolderWatcher() = default;
  // Starts watching a folder (the folder itself and its direct entries). Fails with
  // "watch_failed" when the folder is missing, is not a folder, or the system refuses.
  virtual Result<void> watch(const std::filesystem::path& folder) = 0;
  // Ends the watch of a folder; "not_watched" when it had none.
  virtual Result<void> unwatch(const std::filesystem::path& folder) = 0;
};

// Creates a watcher with its callback; fails when the system cannot provide one.
using FolderWatcherFactory = std::function<Result<std::unique_ptr<FolderWatcher>>(FolderWatchCallback)>;

}  // namespace va
