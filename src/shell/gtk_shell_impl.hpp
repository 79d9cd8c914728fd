/*
 * Gives the shell's parts the few helpers they share and the one class behind every service
 * interface: lifecycle tracing, posting work onto the GLib main loop, a render-node probe, compact
 * JSON text, the per-window record and the holder that answers a page's call. GtkShell first
 * collects builder choices (extension names, hooks, handlers) and then serves windows, events,
 * notifications and shortcuts. Calls from other threads either queue a task on the main thread and
 * return at once (with_window) or queue it and block on its answer (on_main_sync, read_window).
 * The window map is read only inside such main-thread tasks, while a label set guarded by a mutex
 * mirrors it so exists and window_labels can answer from any thread without touching GTK.
 */
#pragma once
// The desktop shell's one class, shared by the files that hold its parts: gtk_app.cpp (start,
// command line, the event loop, global shortcuts), gtk_windows.cpp (window creation, geometry and
// window events), gtk_scheme.cpp (the built-in file scheme and the navigation policy),
// gtk_bridge.cpp (script messages, the shell's own commands, event delivery, page scripts) and
// gtk_dialogs.cpp (file dialogs). Private to src/shell/; the rest of the program sees gtk_shell.hpp.
#include "shell/gtk_shell.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "build_settings.hpp"
#include "lib/deep_link.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/own_environment.hpp"
#include "platform/display_backend.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "platform/x11_shortcuts.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/context.hpp"

namespace va::shell {

using Clock = std::chrono::steady_clock;

// Shell lifecycle lines on the error stream, for smoke tests and measurements only.
inline bool trace_enabled() {
  // A function-local static, so the variable is read once on the first call and later changes to
  // it are ignored; unset, empty or exactly "0" means off, while "1" or "yes" means on.
  static const bool on = [] {
    const char* v = std::getenv("VA_SHELL_TRACE");
    return v && *v && std::string(v) != "0";
  }();
  return on;
}

inline void trace(const std::string& line) {
  if (!trace_enabled()) return;
  std::fprintf(stderr, "va-shell: %s\n", line.c_str());
  std::fflush(stderr);
}

// Runs `fn` on the main loop's thread, later; safe from any thread.
inline void post_to_main(std::function<void()> fn) {
  // GLib carries only a gpointer, so the function is moved to the heap; the destroy notify deletes
  // it once the source is done, and returning G_SOURCE_REMOVE makes it run a single time.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

inline bool has_render_node() {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable /dev/dri end the loop quietly, so the
  // answer is false rather than an exception.
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    // rfind with position 0 is a prefix test: "renderD128" matches, "card0" does not.
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

inline std::string json_text(const nlohmann::ordered_json& v) {
  // Indent -1 gives one compact line, ensure_ascii false keeps UTF-8 as is, and the replace
  // handler swaps invalid UTF-8 for U+FFFD instead of throwing.
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One record per labelled window, owned by windows_; ignore_cursor is what apply_input_shape reads
// to choose between an empty input shape and none.
struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::set<std::string> subscriptions;
  bool ready = false;
  GtkShell* shell = nullptr;
  uint64_t window_id = 0;
  WindowEventHook on_event;
  bool ignore_cursor = false;
};

// Answers a page's call exactly once, on the main thread. A call whose resolver is dropped
// without an answer is answered with an error, so the page never waits forever.
struct ReplyHolder {
  WebKitScriptMessageReply* reply;
  std::atomic<bool> answered{false};
  // Takes its own reference on the reply; the destructor hands the matching unref to the main
  // thread.
  explicit ReplyHolder(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  ~ReplyHolder() {
    WebKitScriptMessageReply* r = reply;
    // Read when the holder is destroyed: if nothing was sent by then, the error envelope below
    // goes out before the reference is dropped.
    bool done = answered.load();
    post_to_main([r, done] {
      if (!done) send(r, "{\"err\":\"command ended without an answer\"}");
      webkit_script_message_reply_unref(r);
    });
  }
  static void send(WebKitScriptMessageReply* r, const std::string& envelope) {
    // One JavaScriptCore context, made on the first send and kept for the process, holds every
    // string handed back as a reply value.
    static JSCContext* js = jsc_context_new();
    JSCValue* v = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(r, v);
    g_object_unref(v);
  }
};

class GtkShell final : public ShellBuilder,
                       public WindowService,
                       public EventSink,
                       public Notifier,
                       public ShortcutService,
                       public std::enable_shared_from_this<GtkShell> {
 public:
  // The constructing thread is taken as the main thread, so the shell must be built on the thread
  // that later runs the loop; on_main_sync compares against it.
  GtkShell(int argc, char** argv) : argc_(argc), argv_(argv), main_thread_(std::this_thread::get_id()) {
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  }

  AppHandle& app() { return app_; }
  std::shared_ptr<const AppContext> context() const { return ctx_; }

  // ---- ShellBuilder ----
  void add_single_instance(SecondInstanceHandler h) override {
    // Each builder call appends its name, so the list keeps call order and a second call adds the
    // name again while its handler replaces the first.
    extensions_.push_back("single-instance");
    on_second_ = std::move(h);
  }
  void add_deep_link() override { extensions_.push_back("deep-link"); }
  void add_opener() override { extensions_.push_back("opener"); }
  void add_dialogs() override {
    extensions_.push_back("dialog");
    dialogs_ = true;
  }
  void add_notifications() override {
    extensions_.push_back("notification");
    notifications_ = true;
  }
  void add_global_shortcuts(ShortcutHandler h) override {
    extensions_.push_back("global-shortcut");
    shortcut_handler_ = std::move(h);
  }
  void add_window_ready_extension(std::string name, WindowReadyHook hook) override {
    extensions_.push_back(name);
    // Hooks accumulate, one per call, unlike the single handlers the other add_ methods keep.
    ready_hooks_.push_back(std::move(hook));
  }
  void add_updater(std::string key) override {
    extensions_.push_back("updater");
    updater_key_ = std::move(key);
  }
  void on_window_event(WindowEventListener l) override { window_listener_ = std::move(l); }
  void set_invoke_handler(InvokeHandler h) override { invoke_ = std::move(h); }
  void set_setup(SetupHook h) override { setup_ = std::move(h); }
  void build_context() override {
    ctx_ = build_app_context();
    trace("context built " + elapsed());
  }
  std::string elapsed() const {
    // Milliseconds since the shell was constructed, as in "250ms".
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count()) + "ms";
  }
  Result<int> build_and_run() override;

  // ---- WindowService ----
  bool create_window(const WindowSpec& spec) override {
    // Blocks until the window exists or has failed on the main thread, which is why spec can be
    // captured by reference.
    return on_main_sync([&] { return create_window_now(spec); });
  }
  bool exists(const std::string& label) override {
    std::lock_guard lk(labels_mu_);
    return labels_.count(label) > 0;
  }
  bool show(const std::string& label) override {
    // True means only that the label was known and the task was queued; if the window is gone when
    // it runs, nothing happens.
    return with_window(label, [](Window& w) { gtk_widget_show(w.window); });
  }
  bool hide(const std::string& label) override {
    return with_window(label, [](Window& w) { gtk_widget_hide(w.window); });
  }
  bool close(const std::string& label) override {
    return with_window(label, [](Window& w) { gtk_window_close(GTK_WINDOW(w.window)); });
  }
  bool focus(const std::string& label) override {
    return with_window(label, [](Window& w) {
      // Deiconify and show first so present has a mapped window to raise, then keyboard focus goes
      // into the web view.
      gtk_window_deiconify(GTK_WINDOW(w.window));
      gtk_widget_show(w.window);
      gtk_window_present(GTK_WINDOW(w.window));
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }
  // GDK speaks logical units: physical pixels divided by the window's integer scale.
  bool set_position(const std::string& label, int x, int y) override {
    return with_window(label, [x, y](Window& w) {
      // Integer division truncates: at scale 2, x = 301 becomes 150 logical and lands on physical
      // 300; max guards against a reported scale of 0.
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    });
  }
  bool set_size(const std::string& label, int width, int height) override {
    return with_window(label, [width, height](Window& w) {
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      // At scale 2 a width of 1 would become 0, so each side is clamped to at least 1.
      int lw = std::max(1, width / scale), lh = std::max(1, height / scale);
      // A window that may not be resized keeps the size it is given, and no other.
      if (!gtk_window_get_resizable(GTK_WINDOW(w.window))) gtk_widget_set_size_request(GTK_WIDGET(w.view), lw, lh);
      gtk_window_resize(GTK_WINDOW(w.window), lw, lh);
    });
  }
  bool set_always_on_top(const std::string& label, bool on) override {
    return with_window(label, [on](Window& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on); });
  }
  bool set_content_protection(const std::string&, bool) override {
    // X11 has no way to keep a window out of other programs' screen captures, so a window built
    // with content_protected is built like any other.
    return false;
  }
  bool set_ignore_cursor_events(const std::string& label, bool on) override {
    return with_window(label, [on](Window& w) {
      // Stored on the record so apply_input_shape, which takes only the Window, can decide.
      w.ignore_cursor = on;
      apply_input_shape(w);
    });
  }
  // An empty input shape lets every click through to what lies beneath.
  static void apply_input_shape(Window& w) {
    if (w.ignore_cursor) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(w.window, empty);
      cairo_region_destroy(empty);
    } else {
      // A null region removes the custom shape, so the whole window takes input again.
      gtk_widget_input_shape_combine_region(w.window, nullptr);
    }
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lk(labels_mu_);
    // A copy taken under the lock, in the set's sorted order.
    return {labels_.begin(), labels_.end()};
  }
  std::optional<std::vector<MonitorInfo>> monitors() override {
    return on_main_sync([]() -> std::optional<std::vector<MonitorInfo>> {
      GdkDisplay* display = gdk_display_get_default();
      // No display gives nullopt, while a display with no monitors gives an empty list.
      if (!display) return std::nullopt;
      std::vector<MonitorInfo> out;
      int n = gdk_display_get_n_monitors(display);
      for (int i = 0; i < n; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
      }
      return out;
    });
  }
  std::optional<WindowPoint> outer_position(const std::string& label) override {
    return read_window<WindowPoint>(label, [](Window& w) -> std::optional<WindowPoint> {
      // An unrealized window has no position yet; otherwise logical (100, 50) at scale 2 reports
      // (200, 100).
      if (!gtk_widget_get_realized(w.window)) return std::nullopt;
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
      return WindowPoint{x * scale, y * scale};
    });
  }
  std::optional<WindowSize> inner_size(const std::string& label) override {
    return read_window<WindowSize>(label, [](Window& w) -> std::optional<WindowSize> {
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
      // A negative size is treated as unknown rather than cast to a huge unsigned value.
      if (width < 0 || height < 0) return std::nullopt;
      return WindowSize{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
    });
  }
  std::optional<MonitorInfo> current_monitor(const std::string& label) override {
    return read_window<MonitorInfo>(label, [](Window& w) -> std::optional<MonitorInfo> {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      // Before realization there is no GdkWindow, hence no monitor.
      if (!gdk) return std::nullopt;
      GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(w.window), gdk);
      if (!m) return std::nullopt;
      return monitor_info(m);
    });
  }
  bool set_resizable(const std::string& label, bool on) override {
    return with_window(label, [on](Window& w) {
      GtkWindow* gw = GTK_WINDOW(w.window);
      if (!on) {
        // The current size becomes the only one: without a size request GTK would shrink a window
        // that may not be resized to what its content asks for.
        int width = 0, height = 0;
        gtk_window_get_size(gw, &width, &height);
        // The request pins the view before resizing is turned off below.
        gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
      } else {
        // -1, -1 drops the pin so the window can shrink again.
        gtk_widget_set_size_request(GTK_WIDGET(w.view), -1, -1);
      }
      gtk_window_set_resizable(gw, on);
    });
  }
  bool set_skip_taskbar(const std::string& label, bool on) override {
    return with_window(label, [on](Window& w) { gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), on); });
  }
  bool set_skip_pager(const std::string& label, bool on) override {
    return with_window(label, [on](Window& w) { gtk_window_set_skip_pager_hint(GTK_WINDOW(w.window), on); });
  }
  bool set_accept_focus(const std::string& label, bool on) override {
    return with_window(label, [on](Window& w) { gtk_window_set_accept_focus(GTK_WINDOW(w.window), on); });
  }
  bool set_focus_on_map(const std::string& label, bool on) override {
    return with_window(label, [on](Window& w) { gtk_window_set_focus_on_map(GTK_WINDOW(w.window), on); });
  }
  bool show_no_activate(const std::string& label) override {
    return with_window(label, [](Window& w) {
      GtkWindow* gw = GTK_WINDOW(w.window);
      // Turned off before the show so mapping does not take focus; it stays off afterwards.
      gtk_window_set_focus_on_map(gw, FALSE);
      gtk_widget_show(GTK_WIDGET(w.view));
      gtk_widget_show(w.window);
      gtk_window_set_keep_above(gw, TRUE);
      // Raising needs a realized GdkWindow; without one, keep-above alone applies.
      if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_raise(gdk);
    });
  }
  void request_exit(int code) override {
    // Recorded first so whichever path ends the process can read it.
    exit_code_ = code;
    if (!loop_running_) {
      std::fflush(nullptr);
      // With no loop to stop, streams are flushed and _Exit ends the process at once, skipping
      // destructors and atexit handlers.
      std::_Exit(code);
    }
    post_to_main([this] {
      // A GtkApplication is quit through GApplication; otherwise a plain gtk_main loop is ended.
      if (gapp_) g_application_quit(G_APPLICATION(gapp_));
      else gtk_main_quit();
    });
  }

  bool request_restart() override {
    // No restart is possible before the loop runs; the caller gets false and nothing is changed.
    if (!loop_running_) return false;
    restarting_ = true;
    post_to_main([this] {
      // The windows go first, so their web processes end with them; the main window's end then
      // asks for the loop's end as well.
      std::vector<GtkWidget*> open;
      // The widgets are gathered before any is destroyed, so the map is never walked while destroy
      // handlers run.
      for (auto& [label, w] : windows_) open.push_back(w->window);
      for (GtkWidget* w : open) gtk_widget_destroy(w);
    });
    // Exit code 0 is recorded and the quit is queued after the teardown task.
    request_exit(0);
    return true;
  }

  // ---- EventSink ----
  bool emit(std::string_view event, std::string_view payload_json) override {
    // No label means the event goes to every window.
    return deliver(std::nullopt, std::string(event), payload_json);
  }
  bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    return deliver(std::string(label), std::string(event), payload_json);
  }

  // ---- Notifier ----
  bool notify(const std::string& title, const std::string& body) override {
    // False when notifications were not added, there is no GtkApplication yet, or it has no
    // application id.
    if (!notifications_ || !gapp_ || !g_application_get_application_id(G_APPLICATION(gapp_))) return false;
    // The platform notifier escapes markup in bodies and sends on the main thread.
    std::call_once(notifier_once_,
                   [this] { desktop_notifier_ = platform::make_desktop_notifier(G_APPLICATION(gapp_)); });
    return desktop_notifier_->notify(title, body);
  }

  // ---- ShortcutService ----
  Result<uint32_t> register_shortcut(const std::string& accelerator) override {
    return on_main_sync([&]() -> Result<uint32_t> {
      // A missing X11 helper is reported as an error instead of failing later inside add.
      if (!x11_shortcuts_) return fail("invalid", "global shortcuts need an X11 display");
      return x11_shortcuts_->add(accelerator);
    });
  }
  void unregister_all() override {
    on_main_sync([&] {
      if (x11_shortcuts_) x11_shortcuts_->remove_all();
      // The dummy true gives on_main_sync a non-void result, since promise<void>::set_value cannot
      // take the result of a void call.
      return true;
    });
  }

  void run_script(const std::string& label, const std::string& body, std::function<void(ScriptResult)> done);

  // Signal entry points.
  void on_command_line(GApplicationCommandLine* cl);
  void on_script_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean on_decide_policy(Window* w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_load_changed(Window* w, WebKitLoadEvent event);
  void on_window_destroyed(Window* w);
  void window_event(Window* w, WindowEvent e) {
    // With no listener set, the event is dropped.
    if (window_listener_) window_listener_(app_, w->label, e);
  }
  void serve_scheme(WebKitURISchemeRequest* request);
  GdkFilterReturn on_x_event(GdkXEvent* xev);

 private:
  template <class F>
  auto on_main_sync(F&& fn) -> decltype(fn()) {
    // On the main thread the work runs directly: queuing it and then waiting would block the very
    // loop that has to run it.
    if (std::this_thread::get_id() == main_thread_) return fn();
    std::promise<decltype(fn())> p;
    auto fut = p.get_future();
    // Capturing by reference is sound because fut.get() below keeps this frame alive until the
    // task has run.
    post_to_main([&] { p.set_value(fn()); });
    return fut.get();
  }

  // Runs `fn` on the window on the main thread and waits for its answer; none without a window.
  template <class T, class F>
  std::optional<T> read_window(const std::string& label, F fn) {
    // The locked label check skips a main-thread round trip for unknown labels; the lookup is
    // repeated inside because the window may close in between.
    if (!exists(label)) return std::nullopt;
    return on_main_sync([&]() -> std::optional<T> {
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::nullopt;
      return fn(*it->second);
    });
  }

  static MonitorInfo monitor_info(GdkMonitor* m) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    // GDK geometry is logical, so each value is scaled: a 1920x1080 monitor at x 1920 with scale 2
    // reports 3840x2160 at x 3840.
    int scale = std::max(1, gdk_monitor_get_scale_factor(m));
    MonitorInfo info;
    // On X11 GDK names a monitor's model after its RandR output ("HDMI-1", "screen").
    const char* model = gdk_monitor_get_model(m);
    info.name = model ? model : "";
    info.scale_factor = scale;
    info.x = r.x * scale;
    info.y = r.y * scale;
    // Negative widths and heights are clamped to 0 before the unsigned cast.
    info.width = static_cast<uint32_t>(std::max(0, r.width) * scale);
    info.height = static_cast<uint32_t>(std::max(0, r.height) * scale);
    return info;
  }

  template <class F>
  bool with_window(const std::string& label, F fn) {
    if (!exists(label)) return false;
    // label and fn are copied into the task because the caller returns before it runs.
    post_to_main([this, label, fn] {
      auto it = windows_.find(label);
      if (it != windows_.end()) fn(*it->second);
    });
    return true;
  }

  bool create_window_now(const WindowSpec& spec);
  void startup(const std::vector<std::string>& args);
  bool deliver(std::optional<std::string> label, std::string event, std::string_view payload_json);
  void handle_shell_command(Window* w, const std::string& cmd, const nlohmann::json& args, const Resolver& r);
  void open_dialog(Window* w, bool save, const nlohmann::json& args, const Resolver& r);
  void install_shortcuts();
  void setup_web_context();

  int argc_;
  char** argv_;
  std::vector<std::string> args_;
  std::thread::id main_thread_;
  AppHandle app_;
  std::shared_ptr<const AppContext> ctx_;

  std::vector<std::string> extensions_;
  SecondInstanceHandler on_second_;
  ShortcutHandler shortcut_handler_;
  std::vector<WindowReadyHook> ready_hooks_;
  std::string updater_key_;
  bool dialogs_ = false;
  bool notifications_ = false;
  WindowEventListener window_listener_;
  InvokeHandler invoke_;
  SetupHook setup_;

  GtkApplication* gapp_ = nullptr;
  std::once_flag notifier_once_;
  std::shared_ptr<Notifier> desktop_notifier_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* web_settings_ = nullptr;
  std::unique_ptr<platform::LocalInstanceGuard> local_guard_;
  std::unique_ptr<platform::X11Shortcuts> x11_shortcuts_;
  bool started_ = false;
  // The flags below are atomic because request_exit and request_restart may be called from any
  // thread while the main loop reads and writes them.
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> restarting_{false};
  std::atomic<int> exit_code_{0};
  Clock::time_point t0_ = Clock::now();

  // Touched here only inside main-thread tasks; labels_ mirrors its keys for other threads.
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::mutex labels_mu_;
  std::set<std::string> labels_;
};

}  // namespace va::shell
