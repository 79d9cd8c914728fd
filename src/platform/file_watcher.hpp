#pragma once
// The folder change watcher of this operating system: inotify. Each watch covers the folder and
// its direct entries; reports arrive on the watcher's own thread ("va-fswatch") with full paths.
// Reads of an entry are not reported, since the program's own reads of the game's logs would
// otherwise wake the log watcher again and again.
#include <memory>

#include "logs/folder_watcher.hpp"

namespace va {

// Fails with "watcher_unavailable" when the system gives no inotify instance (for example when
// the per-user limit of instances is reached).
Result<std::unique_ptr<FolderWatcher>> make_inotify_folder_watcher(FolderWatchCallback callback);

// The factory form, for the code that starts watchers.
FolderWatcherFactory inotify_folder_watcher_factory();

}  // namespace va
