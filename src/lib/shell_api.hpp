#pragma once
// What the core asks of the desktop shell, and what the shell asks of the core. The run function
// configures the shell only through these interfaces, so it has no GUI dependency; the GTK shell
// in src/shell implements them, and tests can drive the core with fakes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"

namespace va {

class AppHandle;

// The window events the shell reports to the window-event listener.
enum class WindowEvent {
  CloseRequested,
  Destroyed,
  Moved,
  Resized,
  Focused,
  Unfocused,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};

const char* window_event_name(WindowEvent e);

// One command call from a page after the shell's access check: the name, the arguments object,
// the label of the window whose web view delivered the message, and the resolver that answers it.
struct Invocation {
  std::string cmd;
  nlohmann::json args;
  std::string window_label;
  Resolver resolver;
};

// Returns false when the name is not one of the program's commands; the shell then rejects the
// call as not found. For a known name the call is always answered, now or later.
using InvokeHandler = std::function<bool(AppHandle&, Invocation&)>;

// The start-up hook; an error makes the shell stop the program.
using SetupHook = std::function<Result<void>(AppHandle&)>;

using WindowEventListener = std::function<void(AppHandle&, const std::string& label, WindowEvent)>;
using SecondInstanceHandler =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
// A global shortcut changed state; `id` is the identifier the shortcut service handed out.
using ShortcutHandler = std::function<void(AppHandle&, uint32_t id, bool pressed)>;
// Called with a window's label whenever one of the program's windows becomes ready.
using WindowReadyHook = std::function<void(AppHandle&, const std::string& label)>;

// The events a window's own hook hears, with the identifier its creator gave it: moves and resizes
// while it lives, then its destruction. Called on the main thread; must not wait for it.
using WindowEventHook = std::function<void(uint64_t window_id, WindowEvent event)>;

// One display as the shell reports it. Positions and sizes are physical pixels on the virtual
// desktop; `name` is the output's name, empty where the platform gives none.
struct MonitorInfo {
  std::string name;
  double scale_factor = 1.0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const MonitorInfo&) const = default;
};

struct WindowPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const WindowPoint&) const = default;
};

struct WindowSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

// A window the core asks for at run time (the minimap and the price tooltip). Position and size
// are logical units (physical pixels divided by the window's scale factor).
struct WindowSpec {
  std::string label;
  std::string page;  // path of a built-in page, for example "/overlay.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> x;
  std::optional<int> y;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  // Whether the window may take the keyboard focus at all, and whether it takes it when shown.
  bool focus = true;
  bool focus_on_map = true;
  // Left out of pagers and workspace switchers.
  bool skip_pager = false;
  // Asks for capture exclusion right after the window is built (see set_content_protection).
  bool content_protected = false;
  // Hears this window's moves, resizes and destruction, with `window_id`.
  uint64_t window_id = 0;
  WindowEventHook on_event;
};

// Window operations the core may ask for; every call is carried out on the main thread, in the
// order the calls were made. A call naming a label without a window returns false (or none).
// Calls that answer a value wait for the main thread, so they must not be made while the main
// thread waits for the caller. The operations after request_exit have defaults for shells that
// lack them: nothing is done and false or none is answered.
class WindowService {
 public:
  virtual ~WindowService() = default;
  virtual bool create_window(const WindowSpec& spec) = 0;
  virtual bool exists(const std::string& label) = 0;
  virtual bool show(const std::string& label) = 0;
  virtual bool hide(const std::string& label) = 0;
  virtual bool close(const std::string& label) = 0;
  // Restores from minimised, shows and focuses; used to bring `main` to the front.
  virtual bool focus(const std::string& label) = 0;
  // Outer top-left corner and inner size, in physical pixels.
  virtual bool set_position(const std::string& label, int x, int y) = 0;
  virtual bool set_size(const std::string& label, int width, int height) = 0;
  virtual bool set_always_on_top(const std::string& label, bool on) = 0;
  // Keeps the window out of screen captures where the platform supports it; false elsewhere.
  virtual bool set_content_protection(const std::string& label, bool on) = 0;
  // Lets mouse input pass through the window.
  virtual bool set_ignore_cursor_events(const std::string& label, bool on) = 0;
  // Asks the event loop to end the process with `code`.
  virtual void request_exit(int code) = 0;
  // Closes every window and ends the event loop so the run function can start the program's
  // replaced executable in this process (see updater/restart.hpp). False when there is no loop
  // to end; the caller then starts it at once.
  virtual bool request_restart() { return false; }

  // The labels of every window that holds a web view now, shown or hidden.
  virtual std::vector<std::string> window_labels() { return {}; }
  // Every monitor, in the platform's order; none when the list cannot be had.
  virtual std::optional<std::vector<MonitorInfo>> monitors() { return std::nullopt; }
  // The window's outer top-left corner and its inner size, in physical pixels.
  virtual std::optional<WindowPoint> outer_position(const std::string&) { return std::nullopt; }
  virtual std::optional<WindowSize> inner_size(const std::string&) { return std::nullopt; }
  // The monitor the platform says the window is on.
  virtual std::optional<MonitorInfo> current_monitor(const std::string&) { return std::nullopt; }
  virtual bool set_resizable(const std::string&, bool) { return false; }
  // Taskbar and pager entries, and whether the window may take the focus and takes it when shown.
  virtual bool set_skip_taskbar(const std::string&, bool) { return false; }
  virtual bool set_skip_pager(const std::string&, bool) { return false; }
  virtual bool set_accept_focus(const std::string&, bool) { return false; }
  virtual bool set_focus_on_map(const std::string&, bool) { return false; }
  // Shows the window without giving it the focus (see set_focus_on_map) and raises it.
  virtual bool show_no_activate(const std::string&) { return false; }
};

// Brings `main` to the front when it exists.
void focus_main_window(AppHandle& app);

// Global shortcuts: bindings are accelerator texts in canonical form ("Ctrl+Alt+M").
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  // The shortcut's identifier, or an error code: "invalid" (the text names no key this desktop
  // has), "in_use" (another program holds the combination).
  virtual Result<uint32_t> register_shortcut(const std::string& accelerator) = 0;
  virtual void unregister_all() = 0;
};

// The self-updater's settings, registered by the shell only when the updater extension is (a
// non-blank public key); the updater reads them when it starts.
struct UpdaterSettings {
  std::string public_key;
  std::vector<std::string> endpoints;
};

// The shell as the run function configures it. Extensions are initialised in the order they are
// added, when the application is built.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  virtual void add_single_instance(SecondInstanceHandler on_second_instance) = 0;
  virtual void add_deep_link() = 0;
  virtual void add_opener() = 0;
  virtual void add_dialogs() = 0;
  virtual void add_notifications() = 0;
  virtual void add_global_shortcuts(ShortcutHandler handler) = 0;
  virtual void add_window_ready_extension(std::string name, WindowReadyHook hook) = 0;
  virtual void add_updater(std::string public_key) = 0;
  virtual void on_window_event(WindowEventListener listener) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  virtual void set_setup(SetupHook hook) = 0;
  // Builds the application context; run calls it on the context thread.
  virtual void build_context() = 0;
  // Builds the application and runs the event loop; returns the exit code the loop ended with,
  // or an error text when the application could not be built.
  virtual Result<int> build_and_run() = 0;
};

}  // namespace va
