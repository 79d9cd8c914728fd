#pragma once
// The run function: configures the desktop shell (extensions in their fixed order, the
// window-event listener, the dispatcher and the start-up hook), builds the application context
// on a thread with an 8 MiB stack, then builds the application and runs the event loop. The
// process ends from inside the event loop; run returns only if the loop itself returns.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "lib/app.hpp"
#include "lib/shell_api.hpp"

namespace va {

inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// Ends the process with the loop's exit code. Code 101 stands for a panic of the run function.
// The updater's key and feed are the build settings unless a test program names others.
[[noreturn]] void run(ShellBuilder& shell, const UpdaterConfig& updater_config = {});

// Window-event listener: the destruction of `main` ends the process with exit code 0.
void on_main_window_event(AppHandle& app, const std::string& label, WindowEvent event);

// Single-instance callback in the running instance: deep link first, then `main` to the front.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// The dispatcher's verdict check: whether the remote configuration demands a newer program
// version, or none while no remote-configuration state is registered.
std::optional<bool> remote_config_update_required(AppHandle& app);

// The updater public-key text trimmed of white space at both ends.
std::string trimmed_updater_key(const std::string& key);

// Closes the application database, the quest store and the data cache that are registered, each
// under the lock its users take, so no transaction is open at the close and a user that comes
// later finds the connection closed. Only for a process that never goes back to work: the update
// restart once the loop has ended. False when a connection did not close cleanly.
bool close_shared_databases(AppHandle& app);

// Runs `body` on a new thread with the given stack size and waits for it. Returns false (with
// the system's error text) when the thread cannot be created.
bool run_on_sized_thread(size_t stack_bytes, void (*body)(void*), void* arg, std::string& error);

}  // namespace va
