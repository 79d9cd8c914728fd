#pragma once
// Our desktop shell over GTK 3 and WebKitGTK: labelled windows whose web views share one web
// context, the built-in file scheme, the page bridge with per-window permissions, events to the
// pages, the registry of shared objects and the extensions the run function registers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/shell_api.hpp"

namespace va::shell {

struct AppContext;

// The scheme and origin every built-in page is served from.
inline constexpr const char* kAppScheme = "velgan";
inline constexpr const char* kAppOrigin = "velgan://localhost";

// True for a URI on the app origin ("velgan://localhost/..." or the bare origin).
bool is_app_uri(const std::string& uri);

class GtkShell;

// Creates the shell for this process's command line. The shell lives until the process ends.
std::shared_ptr<GtkShell> make_gtk_shell(int argc, char** argv);
ShellBuilder& as_builder(GtkShell& shell);
AppHandle& app_of(GtkShell& shell);
// The context once build_context has run (null before).
std::shared_ptr<const AppContext> context_of(GtkShell& shell);

// Runs `body` as an async function in the page world of the window `label` and hands its
// awaited result as JSON text (or the script error's message) to `done` on the main thread.
// Used by the shell's own tests to act as a page would.
struct ScriptResult {
  bool ok = false;
  std::string text;
};
void run_page_script(GtkShell& shell, const std::string& label, const std::string& body,
                     std::function<void(ScriptResult)> done);

}  // namespace va::shell
