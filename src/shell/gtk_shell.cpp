/*
 * Hosts the program's pages in GTK windows, one web view each, and connects them to native code.
 * The builder methods record extensions in order; build_context then build_and_run choose
 * single-instance handling, start GTK and the web context, and run startup, which activates the
 * extensions, creates the configured windows and runs the setup hook. windows_ is used on the main
 * thread only; other threads reach it through post_to_main, on_main_sync, with_window and
 * read_window, while labels_ under its mutex answers exists directly. Page calls, events, the
 * built-in scheme and navigation checks run through per-window signal handlers.
 */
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
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "platform/x11_shortcuts.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/context.hpp"

namespace va::shell {

// The origin must be followed by the end, '/', '?' or '#': with origin "X", both "X" and "X/a"
// match but "Xy" does not, so a longer host sharing the prefix is refused.
bool is_app_uri(const std::string& uri) {
  const std::string origin = kAppOrigin;
  if (uri.compare(0, origin.size(), origin) != 0) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

namespace {

using Clock = std::chrono::steady_clock;

// Shell lifecycle lines on the error stream, for smoke tests and measurements only.
bool trace_enabled() {
  // Read once on the first call and kept; any non-empty value other than "0" turns tracing on.
  static const bool on = [] {
    const char* v = std::getenv("VA_SHELL_TRACE");
    return v && *v && std::string(v) != "0";
  }();
  return on;
}

void trace(const std::string& line) {
  if (!trace_enabled()) return;
  std::fprintf(stderr, "va-shell: %s\n", line.c_str());
  std::fflush(stderr);
}

// Runs `fn` on the main loop's thread, later; safe from any thread.
void post_to_main(std::function<void()> fn) {
  // The heap copy is freed by the destroy notify, after the single run that G_SOURCE_REMOVE allows
  // or when the source is dropped without running.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Any /dev/dri entry whose name starts with "renderD" counts; a missing or unreadable directory
// ends the loop through the error code and yields false.
bool has_render_node() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

std::string json_text(const nlohmann::ordered_json& v) {
  // Compact text; invalid UTF-8 in strings is replaced instead of throwing, so a reply never fails
  // to serialise.
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// One record per window, owned by windows_; its raw pointer is given to each signal handler, so it
// must stay alive until the widget's destroy signal has run.
struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  // Event names the page asked for through shell:listen; deliver checks them.
  std::set<std::string> subscriptions;
  // Set at the first finished load, so ready hooks run once per window even when the page reloads.
  bool ready = false;
  GtkShell* shell = nullptr;
  uint64_t window_id = 0;
  // Per-window hook from the spec; it hears Moved, Resized and Destroyed with window_id.
  WindowEventHook on_event;
  // Kept so the map-event handler can apply the empty input shape again.
  bool ignore_cursor = false;
};

// Answers a page's call exactly once, on the main thread. A call whose resolver is dropped
// without an answer is answered with an error, so the page never waits forever.
struct ReplyHolder {
  // A reference of the holder's own, taken in the constructor and released by the task the
  // destructor posts.
  WebKitScriptMessageReply* reply;
  // Atomic because the resolver and the destructor may run on different threads.
  std::atomic<bool> answered{false};
  explicit ReplyHolder(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  // The last copy may be dropped on any thread, so the destructor only posts; the answered flag is
  // read now, before posting.
  ~ReplyHolder() {
    WebKitScriptMessageReply* r = reply;
    bool done = answered.load();
    post_to_main([r, done] {
      if (!done) send(r, "{\"err\":\"command ended without an answer\"}");
      webkit_script_message_reply_unref(r);
    });
  }
  static void send(WebKitScriptMessageReply* r, const std::string& envelope) {
    // A single JavaScript context, made on first use, only serves to build string values; the
    // envelope goes to the page as a JSON string.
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
  // The constructing thread is taken as the loop's thread; on_main_sync compares against it.
  GtkShell(int argc, char** argv) : argc_(argc), argv_(argv), main_thread_(std::this_thread::get_id()) {
    // The launch arguments are kept for the lock-file guard and for startup when no application
    // object runs.
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  }

  AppHandle& app() { return app_; }
  std::shared_ptr<const AppContext> context() const { return ctx_; }

  // ---- ShellBuilder ----
  void add_single_instance(SecondInstanceHandler h) override {
    // The order of extensions_ is the order in which startup activates them.
    extensions_.push_back("single-instance");
    on_second_ = std::move(h);
  }
  void add_deep_link() override { extensions_.push_back("deep-link"); }
  void add_opener() override { extensions_.push_back("opener"); }
  void add_dialogs() override {
    extensions_.push_back("dialog");
    // This flag, not the list entry, lets shell:dialog_open and shell:dialog_save run.
    dialogs_ = true;
  }
  void add_notifications() override {
    extensions_.push_back("notification");
    // notify also needs a registered application object, so this alone does not make it work.
    notifications_ = true;
  }
  void add_global_shortcuts(ShortcutHandler h) override {
    extensions_.push_back("global-shortcut");
    shortcut_handler_ = std::move(h);
  }
  void add_window_ready_extension(std::string name, WindowReadyHook hook) override {
    // The name is only recorded; every hook runs for each window at its first finished load.
    extensions_.push_back(name);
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
    // Must come before build_and_run, which otherwise fails with no_context.
    ctx_ = build_app_context();
    trace("context built " + elapsed());
  }
  std::string elapsed() const {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count()) + "ms";
  }
  Result<int> build_and_run() override;

  // ---- WindowService ----
  bool create_window(const WindowSpec& spec) override {
    // Builds on the main thread and waits; false when the label already exists.
    return on_main_sync([&] { return create_window_now(spec); });
  }
  bool exists(const std::string& label) override {
    // labels_ mirrors the keys of windows_ under its own mutex, so any thread can ask without
    // waiting for the loop.
    std::lock_guard lk(labels_mu_);
    return labels_.count(label) > 0;
  }
  bool show(const std::string& label) override {
    // Like every with_window caller, true means only that the label existed when the action was
    // queued; the action runs later on the main thread.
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
      gtk_window_deiconify(GTK_WINDOW(w.window));
      gtk_widget_show(w.window);
      gtk_window_present(GTK_WINDOW(w.window));
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }
  // GDK speaks logical units: physical pixels divided by the window's integer scale.
  bool set_position(const std::string& label, int x, int y) override {
    return with_window(label, [x, y](Window& w) {
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      // Integer division drops the remainder: x = 1001 at scale 2 moves to logical 500, physical
      // 1000.
      gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    });
  }
  bool set_size(const std::string& label, int width, int height) override {
    return with_window(label, [width, height](Window& w) {
      int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      // At least one logical pixel: width 1 at scale 2 gives 0, raised to 1.
      int lw = std::max(1, width / scale), lh = std::max(1, height / scale);
      // A window that may not be resized keeps the size it is given, and no other.
      if (!gtk_window_get_resizable(GTK_WINDOW(w.window))) gtk_widget_set_size_request(GTK_WIDGET(w.view), lw, lh);
      gtk_window_resize(GTK_WINDOW(w.window), lw, lh);
    });
  }
  bool set_always_on_top(const std::string& label, bool on) override {
    return with_window(label, [on](Window& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on); });
  }
  // Always false: the request is never carried out.
  bool set_content_protection(const std::string&, bool) override {
    // X11 has no way to keep a window out of other programs' screen captures, so a window built
    // with content_protected is built like any other.
    return false;
  }
  bool set_ignore_cursor_events(const std::string& label, bool on) override {
    return with_window(label, [on](Window& w) {
      w.ignore_cursor = on;
      // Recorded before applying so the map-event handler can apply it again after the window is
      // remapped.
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
      gtk_widget_input_shape_combine_region(w.window, nullptr);
    }
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lk(labels_mu_);
    // A copy taken under the lock, in the set's sorted order.
    return {labels_.begin(), labels_.end()};
  }
  std::optional<std::vector<MonitorInfo>> monitors() override {
    // GDK is asked on the main thread while the caller waits; without a default display the answer
    // is none.
    return on_main_sync([]() -> std::optional<std::vector<MonitorInfo>> {
      GdkDisplay* display = gdk_display_get_default();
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
      // An unrealized window has no position on screen yet, so none is answered.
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
      if (width < 0 || height < 0) return std::nullopt;
      return WindowSize{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
    });
  }
  std::optional<MonitorInfo> current_monitor(const std::string& label) override {
    return read_window<MonitorInfo>(label, [](Window& w) -> std::optional<MonitorInfo> {
      // Without a GdkWindow, i.e. before the window is realized, no monitor can be found.
      GdkWindow* gdk = gtk_widget_get_window(w.window);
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
        // The size request sits on the view, so the window cannot become smaller than its current
        // size.
        gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
      } else {
        // -1 for both sides clears the request, letting the window shrink again.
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
      // Focus on map is turned off before showing so mapping does not take the keyboard focus; the
      // window is then kept above and raised.
      gtk_window_set_focus_on_map(gw, FALSE);
      gtk_widget_show(GTK_WIDGET(w.view));
      gtk_widget_show(w.window);
      gtk_window_set_keep_above(gw, TRUE);
      if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_raise(gdk);
    });
  }
  void request_exit(int code) override {
    // Stored before quitting so build_and_run returns this code after the loop ends.
    exit_code_ = code;
    // Before the loop runs there is nothing to quit, so the process ends at once without running
    // destructors.
    if (!loop_running_) {
      std::fflush(nullptr);
      std::_Exit(code);
    }
    // Quits whichever loop build_and_run started: the application object's run, or gtk_main when
    // gapp_ is null.
    post_to_main([this] {
      if (gapp_) g_application_quit(G_APPLICATION(gapp_));
      else gtk_main_quit();
    });
  }

  bool request_restart() override {
    // False before the loop runs; restarting_ is set first so build_and_run sees it once the loop
    // has ended.
    if (!loop_running_) return false;
    restarting_ = true;
    post_to_main([this] {
      // The windows go first, so their web processes end with them; the main window's end then
      // asks for the loop's end as well.
      std::vector<GtkWidget*> open;
      // Widgets are collected first because each destroy reaches on_window_destroyed, which
      // removes the entry from windows_ while this loop would still walk it.
      for (auto& [label, w] : windows_) open.push_back(w->window);
      for (GtkWidget* w : open) gtk_widget_destroy(w);
    });
    // The quit task is queued after the destroy task, so the windows go before the loop ends.
    request_exit(0);
    return true;
  }

  // ---- EventSink ----
  bool emit(std::string_view event, std::string_view payload_json) override {
    // No label: every window subscribed to the event gets it.
    return deliver(std::nullopt, std::string(event), payload_json);
  }
  bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    return deliver(std::string(label), std::string(event), payload_json);
  }

  // ---- Notifier ----
  bool notify(const std::string& title, const std::string& body) override {
    // False without the notifications extension, without an application object (the lock-file mode
    // leaves gapp_ null), or when it has no identifier.
    if (!notifications_ || !gapp_ || !g_application_get_application_id(G_APPLICATION(gapp_))) return false;
    // The platform notifier escapes markup in bodies and sends on the main thread.
    std::call_once(notifier_once_,
                   [this] { desktop_notifier_ = platform::make_desktop_notifier(G_APPLICATION(gapp_)); });
    return desktop_notifier_->notify(title, body);
  }

  // ---- ShortcutService ----
  Result<uint32_t> register_shortcut(const std::string& accelerator) override {
    return on_main_sync([&]() -> Result<uint32_t> {
      // install_shortcuts leaves x11_shortcuts_ empty on a display that is not X11, so registering
      // then fails.
      if (!x11_shortcuts_) return fail("invalid", "global shortcuts need an X11 display");
      return x11_shortcuts_->add(accelerator);
    });
  }
  void unregister_all() override {
    // Waits until the removal has run; the true return only gives on_main_sync a value to carry.
    on_main_sync([&] {
      if (x11_shortcuts_) x11_shortcuts_->remove_all();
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
    // Without a listener the event is dropped.
    if (window_listener_) window_listener_(app_, w->label, e);
  }
  void serve_scheme(WebKitURISchemeRequest* request);
  GdkFilterReturn on_x_event(GdkXEvent* xev);

 private:
  template <class F>
  auto on_main_sync(F&& fn) -> decltype(fn()) {
    // On the main thread fn runs directly: posting and then waiting there would block the loop
    // that has to run the task.
    if (std::this_thread::get_id() == main_thread_) return fn();
    std::promise<decltype(fn())> p;
    auto fut = p.get_future();
    // Capturing by reference holds because this thread waits in get until set_value has run.
    post_to_main([&] { p.set_value(fn()); });
    return fut.get();
  }

  // Runs `fn` on the window on the main thread and waits for its answer; none without a window.
  template <class T, class F>
  std::optional<T> read_window(const std::string& label, F fn) {
    // exists is only a quick check; the window may be gone by the time the main thread runs, hence
    // the second lookup there.
    if (!exists(label)) return std::nullopt;
    return on_main_sync([&]() -> std::optional<T> {
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::nullopt;
      return fn(*it->second);
    });
  }

  // GDK gives geometry in logical units; it is scaled to physical pixels, so 1920x1080 at x 1920
  // and scale 2 gives 3840x2160 at x 3840. A negative width or height becomes 0.
  static MonitorInfo monitor_info(GdkMonitor* m) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    int scale = std::max(1, gdk_monitor_get_scale_factor(m));
    MonitorInfo info;
    // On X11 GDK names a monitor's model after its RandR output ("HDMI-1", "screen").
    const char* model = gdk_monitor_get_model(m);
    info.name = model ? model : "";
    info.scale_factor = scale;
    info.x = r.x * scale;
    info.y = r.y * scale;
    info.width = static_cast<uint32_t>(std::max(0, r.width) * scale);
    info.height = static_cast<uint32_t>(std::max(0, r.height) * scale);
    return info;
  }

  template <class F>
  bool with_window(const std::string& label, F fn) {
    if (!exists(label)) return false;
    // The label is copied into the task because the caller's string may be gone when it runs; a
    // window closed meanwhile is skipped.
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

  // Null when the plain GTK loop runs; create_window_now, notify and request_exit choose their
  // path by it.
  GtkApplication* gapp_ = nullptr;
  std::once_flag notifier_once_;
  std::shared_ptr<Notifier> desktop_notifier_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* web_settings_ = nullptr;
  // Set by the lock-file guard when this process became the first instance.
  std::unique_ptr<platform::LocalInstanceGuard> local_guard_;
  std::unique_ptr<platform::X11Shortcuts> x11_shortcuts_;
  // Set by startup; before that a command-line signal means this process's own launch, and after
  // the run an unset flag means the launch was handed over.
  bool started_ = false;
  // Set just before a loop starts; request_exit and request_restart act directly or through the
  // loop by it.
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> restarting_{false};
  std::atomic<int> exit_code_{0};
  // Construction time; every trace line reports milliseconds since then.
  Clock::time_point t0_ = Clock::now();

  // Used on the main thread only; the Window records live here until their widget is destroyed.
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::mutex labels_mu_;
  // Label set read from other threads under labels_mu_; kept equal to the keys of windows_.
  std::set<std::string> labels_;
};

// ---------------------------------------------------------------------------------------------
// Built-in file scheme.

void GtkShell::serve_scheme(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  auto not_found = [&] {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  };
  // Only the app origin is served; any other host of the scheme has nothing.
  if (!is_app_uri(uri) || !ctx_ || !ctx_->assets) return not_found();
  // The rest after the origin, e.g. "/index.html", is what resolve_request_path maps to an asset
  // key.
  std::string path = uri.substr(std::string(kAppOrigin).size());
  auto key = resolve_request_path(*ctx_->assets, path);
  if (!key) return not_found();
  auto body = ctx_->assets->get(*key);
  if (!body) return not_found();
  std::string type = media_type(*key, *body);
  // g_bytes_new copies the body, so the response does not depend on the buffer returned by get.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  std::string content_type = type;
  // Textual types get a charset: "text/html" becomes "text/html; charset=utf-8", while "image/png"
  // stays as it is.
  if (type.rfind("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml") content_type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // Only keys ending in ".html" get a Content-Security-Policy, built from the configured policy
  // and the inline hashes recorded for that page; the size test keeps a key that is only ".html"
  // out.
  if (key->size() > 5 && key->compare(key->size() - 5, 5, ".html") == 0) {
    std::string policy = page_policy(ctx_->csp, ctx_->assets->policy_hashes(*key));
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership of the headers
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::setup_web_context() {
  // The pages' storage (local storage shared by every window of the origin) and the engine's
  // cache live under the program's identifier, beside its other files.
  WebKitWebsiteDataManager* data = nullptr;
  // Without an app data directory the engine's default data manager is used.
  if (app_.paths().app_data_dir) {
    std::string base = (*app_.paths().app_data_dir / "webview").string();
    // The cache goes under the user cache directory, e.g. ~/.cache/<identifier>/webview.
    std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / ctx_->identifier / "webview").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  web_context_ = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Every request for the app scheme, from any view of this context, goes to serve_scheme.
  webkit_web_context_register_uri_scheme(
      web_context_, kAppScheme,
      [](WebKitURISchemeRequest* req, gpointer self) { static_cast<GtkShell*>(self)->serve_scheme(req); }, this,
      nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
  // The app scheme counts as a secure origin and may take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);

  // One settings object, shared by every view create_window_now builds.
  web_settings_ = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings_, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(web_settings_, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings_, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings_, FALSE);
  // Keep keyboard zoom off, like the configuration says; Ctrl and the wheel do nothing either.
  webkit_settings_set_zoom_text_only(web_settings_, FALSE);
}

// ---------------------------------------------------------------------------------------------
// Windows.

bool GtkShell::create_window_now(const WindowSpec& spec) {
  // A label already in use returns false with nothing built; this runs on the main thread only.
  if (windows_.count(spec.label)) return false;
  auto w = std::make_unique<Window>();
  w->label = spec.label;
  w->shell = this;
  w->window_id = spec.window_id;
  w->on_event = spec.on_event;

  w->ucm = webkit_user_content_manager_new();
  // The handler is registered in the bridge world with a reply, so only scripts of that world can
  // post and the page can await the answer.
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kMessageHandler, kBridgeWorld);
  // The detailed signal name carries the handler name, so only that handler's messages arrive
  // here.
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(w->ucm, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->on_script_message(win, value, reply);
                     // TRUE tells WebKit the reply is taken care of, here later through the
                     // resolver.
                     return TRUE;
                   }),
                   w.get());
  // Both scripts go to the top frame only, at document start, so the bridge exists before the
  // page's own scripts run; the marker runs in the page's world, the bridge in its own.
  WebKitUserScript* marker = webkit_user_script_new(kMarkerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, marker);
  webkit_user_content_manager_add_script(w->ucm, bridge);
  webkit_user_script_unref(marker);
  webkit_user_script_unref(bridge);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         w->ucm, "settings", web_settings_, nullptr));
  g_object_unref(w->ucm);  // the view keeps it

  // With an application object the window belongs to it; otherwise it is a plain toplevel served
  // by gtk_main.
  w->window = gapp_ ? gtk_application_window_new(gapp_) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_default_size(gw, spec.width, spec.height);
  gtk_window_set_resizable(gw, spec.resizable);
  gtk_window_set_decorated(gw, spec.decorations);
  gtk_window_set_keep_above(gw, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
  gtk_window_set_accept_focus(gw, spec.focus);
  gtk_window_set_focus_on_map(gw, spec.focus_on_map);
  gtk_window_set_skip_pager_hint(gw, spec.skip_pager);
  if (!spec.decorations) gtk_window_set_deletable(gw, FALSE);
  // A window that may not be resized gets its size as a request on the view, so GTK cannot shrink
  // it to its content.
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.width, spec.height);
  // The position is used only when both coordinates are given and is passed as is, without the
  // scale division set_position applies.
  if (spec.x && spec.y) gtk_window_move(gw, *spec.x, *spec.y);
  gtk_window_set_role(gw, spec.label.c_str());
  if (ctx_ && ctx_->default_icon) {
    const auto& icon = *ctx_->default_icon;
    // The pixbuf reads the icon's RGBA buffer in place, with four bytes per pixel in each row and
    // no destroy function, so that buffer has to outlive it.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(gw, pb);
    g_object_unref(pb);
  }
  // A transparent window takes the screen's RGBA visual when there is one, paints its own
  // background and gives the view a fully clear background colour.
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, visual);
    gtk_widget_set_app_paintable(w->window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  Window* raw = w.get();
  // The raw Window pointer given to these handlers stays valid while the record sits in windows_,
  // that is until the destroy signal.
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     return win->shell->on_decide_policy(win, d, t);
                   }),
                   raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->shell->on_load_changed(win, e);
                   }),
                   raw);
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     log_error("sayfa süreci sonlandı; sayfa yeniden yükleniyor");
                     webkit_web_view_reload(v);
                   }),
                   nullptr);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->window_event(win, WindowEvent::CloseRequested);
                     // FALSE lets GTK's default handling go on and destroy the window after the
                     // listener heard the request.
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->shell->on_window_destroyed(win);
                   }),
                   raw);
  // Each configure event reports both Moved and Resized, to the listener and then to the window's
  // own hook, whether or not either changed.
  g_signal_connect(w->window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->window_event(win, WindowEvent::Moved);
                     win->shell->window_event(win, WindowEvent::Resized);
                     if (win->on_event) {
                       win->on_event(win->window_id, WindowEvent::Moved);
                       win->on_event(win->window_id, WindowEvent::Resized);
                     }
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->window_event(win, WindowEvent::Focused);
                     return FALSE;
                   }),
                   raw);
  // A window manager that frames windows copies a client's input shape to the frame only when it
  // hears the shape change after it took the window over; a shape set before that (or before an
  // earlier unmap) would leave the frame catching every click. Each map sets it once more.
  g_signal_connect(w->window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     // Clearing the shape first makes the reapplied empty shape a change the
                     // window manager hears.
                     auto* win = static_cast<Window*>(data);
                     if (win->ignore_cursor) {
                       gtk_widget_input_shape_combine_region(win->window, nullptr);
                       GtkShell::apply_input_shape(*win);
                     }
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->window_event(win, WindowEvent::Unfocused);
                     return FALSE;
                   }),
                   raw);

  // An empty page becomes "/index.html" and a relative one gains a slash, so "map.html" loads the
  // origin followed by "/map.html".
  std::string page = spec.page.empty() ? "/index.html" : spec.page;
  if (page[0] != '/') page = "/" + page;
  webkit_web_view_load_uri(w->view, (std::string(kAppOrigin) + page).c_str());
  // A hidden window still shows its view, so a later show of the window alone displays the page.
  if (spec.visible) gtk_widget_show_all(w->window);
  else gtk_widget_show(GTK_WIDGET(w->view));
  {
    std::lock_guard lk(labels_mu_);
    // The label is added before the window is stored; both happen before this main-thread function
    // returns.
    labels_.insert(spec.label);
  }
  trace("window " + spec.label + " created");
  windows_[spec.label] = std::move(w);
  return true;
}

void GtkShell::on_window_destroyed(Window* w) {
  // The label is copied first because extract below takes the map entry.
  std::string label = w->label;
  {
    std::lock_guard lk(labels_mu_);
    labels_.erase(label);
  }
  trace("window " + label + " destroyed");
  // The extracted node keeps the Window alive until this function ends, so the hooks below can
  // still read it.
  auto node = windows_.extract(label);
  // Destroyed goes to the window's own hook first, then to the listener.
  if (w->on_event) w->on_event(w->window_id, WindowEvent::Destroyed);
  window_event(w, WindowEvent::Destroyed);
  // The Window record stays alive until the listener has run; the process may end inside it.
}

// Only navigation and new-window decisions are handled; returning FALSE leaves every other kind to
// WebKit.
gboolean GtkShell::on_decide_policy(Window*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(nav);
  std::string uri = req ? webkit_uri_request_get_uri(req) : "";
  // App-origin navigations load in place; a new-window request never does, not even for the app
  // origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing else ever loads in a window: not a remote page, not a dropped file, not a new window.
  // A link the user clicked to a secure web address opens in the system browser instead.
  bool user_click = webkit_navigation_action_is_user_gesture(nav) ||
                    webkit_navigation_action_get_navigation_type(nav) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // A user click or gesture to an https address is handed to the opener when the opener extension
  // set one; the window itself always ignores the navigation.
  if (user_click && uri.rfind("https://", 0) == 0 && platform::is_web_address(uri)) {
    if (auto* opener = app_.opener()) opener->open_url(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShell::on_load_changed(Window* w, WebKitLoadEvent event) {
  // Only finished loads count; every one is traced, but the ready hooks run at the first.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count();
  const char* uri = webkit_web_view_get_uri(w->view);
  trace("window " + w->label + " load-finished " + std::to_string(ms) + "ms " + (uri ? uri : ""));
  if (w->ready) return;
  w->ready = true;
  for (const auto& hook : ready_hooks_) hook(app_, w->label);
}

// ---------------------------------------------------------------------------------------------
// The page bridge.

void GtkShell::on_script_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // One holder per page call; dropping every resolver copy without an answer still answers the
  // page with an error.
  auto holder = std::make_shared<ReplyHolder>(reply);
  Resolver resolver([holder](CommandReply rep) {
    std::string text;
    if (rep && is_raw_json(*rep)) {
      // A reply already written as JSON text (the large data lists) goes out as it stands.
      text = "{\"ok\":" + reply_text(*rep) + "}";
    } else {
      nlohmann::ordered_json env;
      if (rep) env["ok"] = std::move(*rep);
      else env["err"] = rep.error();
      text = json_text(env);
    }
    // Set before the reply is posted, so the holder's destructor sends no second answer.
    holder->answered = true;
    WebKitScriptMessageReply* r = webkit_script_message_reply_ref(holder->reply);
    post_to_main([r, text] {
      ReplyHolder::send(r, text);
      webkit_script_message_reply_unref(r);
    });
  });

  // The calling window is the one whose view delivered the message; it must show a page of the
  // app origin. The bridge itself only exists in the top frame.
  const char* current = webkit_web_view_get_uri(w->view);
  bool local = current && is_app_uri(current);

  char* text = jsc_value_to_json(value, 0);
  // A parse with exceptions off turns any text that is not JSON into a discarded value, which
  // fails the object test below.
  nlohmann::json body = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  g_free(text);
  if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
    resolver.err("invalid message");
    return;
  }
  std::string cmd = body["cmd"].get<std::string>();
  // Moved, not copied: a copy walks the value once per nesting level.
  nlohmann::json args =
      body.contains("args") && !body["args"].is_null() ? std::move(body["args"]) : nlohmann::json::object();

  // The permission table is asked with the command, the window label and whether the page shown is
  // of the app origin.
  if (!ctx_ || !ctx_->allows(cmd, w->label, local)) {
    resolver.err(not_allowed_text(cmd));
    return;
  }
  if (auto too_deep = too_deep_argument_text(cmd, args)) {
    resolver.err(*too_deep);
    return;
  }
  // Names beginning "shell:" are answered inside the shell; all others go to the registered invoke
  // handler.
  if (cmd.rfind("shell:", 0) == 0) {
    handle_shell_command(w, cmd, args, resolver);
    return;
  }
  Invocation call{cmd, std::move(args), w->label, resolver};
  // A missing handler, or one that returns false, answers not found.
  if (!invoke_ || !invoke_(app_, call)) resolver.err(not_found_text(cmd));
}

namespace {

// Letters, digits and '-', '_', ':', '/' only, 1 to 100 characters long.
bool valid_event_name(const std::string& e) {
  if (e.empty() || e.size() > 100) return false;
  for (unsigned char c : e) {
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/')) return false;
  }
  return true;
}

}  // namespace

void GtkShell::handle_shell_command(Window* w, const std::string& cmd, const nlohmann::json& args,
                                    const Resolver& r) {
  const std::string name = cmd.substr(6);
  // ctx_ is set here, because on_script_message refuses every call without it.
  if (name == "app_version") return r.ok(ctx_->version);
  if (name == "shell_version") {
    return r.ok(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                std::to_string(webkit_get_micro_version()));
  }
  if (name == "listen" || name == "unlisten") {
    auto event = required_arg<std::string>(cmd, args, "event");
    if (!event) return r.err(event.error());
    if (!valid_event_name(*event)) return r.err(invalid_args_text(cmd, "event", "not an event name"));
    // Subscribing adds the name to this window's set, which deliver consults; unlisten on an
    // absent name is harmless.
    if (name == "listen") w->subscriptions.insert(*event);
    else w->subscriptions.erase(*event);
    return r.ok(nullptr);
  }
  if (name == "dialog_open" || name == "dialog_save") {
    // Without the dialogs extension these commands answer not found.
    if (!dialogs_) return r.err(not_found_text(cmd));
    return open_dialog(w, name == "dialog_save", args, r);
  }
  GtkWindow* gw = GTK_WINDOW(w->window);
  if (name == "window_inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    int scale = gtk_widget_get_scale_factor(w->window);
    // Logical size times the integer scale, e.g. 640x480 at scale 2 gives 1280x960.
    return r.ok(nlohmann::ordered_json{{"width", width * scale}, {"height", height * scale}});
  }
  if (name == "window_scale_factor") return r.ok(gtk_widget_get_scale_factor(w->window));
  if (name == "window_start_dragging" || name == "window_start_resize_dragging") {
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    if (name == "window_start_dragging") {
      // The move drag starts at the pointer's root position with button 1.
      gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
      return r.ok(nullptr);
    }
    static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
        {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    auto dir = required_arg<std::string>(cmd, args, "direction");
    if (!dir) return r.err(dir.error());
    for (const auto& [n, edge] : kEdges) {
      if (*dir == n) {
        gtk_window_begin_resize_drag(gw, edge, 1, x, y, GDK_CURRENT_TIME);
        return r.ok(nullptr);
      }
    }
    // A direction outside the eight names answers invalid arguments naming it.
    return r.err(invalid_args_text(cmd, "direction", "unknown direction " + *dir));
  }
  if (name == "window_toggle_maximize") {
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else gtk_window_maximize(gw);
    return r.ok(nullptr);
  }
  r.err(not_found_text(cmd));
}

void GtkShell::open_dialog(Window* w, bool save, const nlohmann::json& args, const Resolver& r) {
  // All four options are optional; only the title's error names the save command.
  auto title = optional_arg<std::string>(save ? "shell:dialog_save" : "shell:dialog_open", args, "title");
  auto directory = optional_arg<bool>("shell:dialog_open", args, "directory");
  auto multiple = optional_arg<bool>("shell:dialog_open", args, "multiple");
  auto default_path = optional_arg<std::string>("shell:dialog_open", args, "default_path");
  if (!title) return r.err(title.error());
  if (!directory) return r.err(directory.error());
  if (!multiple) return r.err(multiple.error());
  if (!default_path) return r.err(default_path.error());
  bool dir = directory->value_or(false);
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (dir ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title->value_or("").c_str(), GTK_WINDOW(w->window), action,
                                                          nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  // Multiple selection is only for opening files or folders.
  gtk_file_chooser_set_select_multiple(chooser, !save && multiple->value_or(false));
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (default_path->has_value()) {
    std::filesystem::path p = **default_path;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      // A save dialog fills in the file name from default_path even when the file does not exist.
      if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      // A missing filter name becomes an empty one; each string extension becomes "*." followed by
      // it.
      gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) continue;
        std::string pattern = "*." + e.get<std::string>();
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  struct DialogCall {
    Resolver r;
    bool multiple;
  };
  // The call data lives on the heap until the response arrives, then the handler frees it and the
  // dialog.
  auto* call = new DialogCall{r, !save && multiple->value_or(false)};
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* c = static_cast<DialogCall*>(data);
                     nlohmann::ordered_json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       std::vector<std::string> paths;
                       for (GSList* it = files; it; it = it->next) {
                         // Paths are turned into valid UTF-8 before they reach the JSON reply.
                         paths.push_back(to_valid_utf8(static_cast<char*>(it->data)));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                       // multiple answers an array; otherwise the first path, or null when the
                       // dialog was cancelled.
                       if (c->multiple) result = paths;
                       else if (!paths.empty()) result = paths.front();
                     }
                     c->r.ok(result);
                     delete c;
                     g_object_unref(d);
                   }),
                   call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

bool GtkShell::deliver(std::optional<std::string> label, std::string event, std::string_view payload_json) {
  // The payload text goes into the call as it stands, so the page sees its keys in their order.
  std::string script = "__vaBridgeDeliver({\"event\":" + json_text(event) + ",\"payload\":";
  // An empty payload is sent as null.
  if (payload_json.empty()) script += "null";
  else script.append(payload_json);
  script += "})";
  // Window matching and the subscription test run later, on the main thread.
  post_to_main([this, label = std::move(label), event = std::move(event), script = std::move(script)] {
    for (auto& [l, w] : windows_) {
      if (label && *label != l) continue;
      if (!w->subscriptions.count(event)) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  return true;
}

// ---------------------------------------------------------------------------------------------
// Global shortcuts.

GdkFilterReturn GtkShell::on_x_event(GdkXEvent* xev) {
  // The filter sees every X event; without the shortcut helper all of them pass on.
  if (!x11_shortcuts_) return GDK_FILTER_CONTINUE;
  auto press = x11_shortcuts_->handle(*static_cast<XEvent*>(xev));
  if (!press) return GDK_FILTER_CONTINUE;
  // The handler hears the shortcut id and whether the key went down or up; the event is then
  // removed so nothing else handles it.
  if (shortcut_handler_) shortcut_handler_(app_, press->id, press->pressed);
  return GDK_FILTER_REMOVE;
}

void GtkShell::install_shortcuts() {
  GdkDisplay* display = gdk_display_get_default();
  // On a display that is not X11 no helper is made, and register_shortcut then answers an error.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  x11_shortcuts_ = std::make_unique<platform::X11Shortcuts>(GDK_DISPLAY_XDISPLAY(display));
  // A null window makes the filter apply to events of all windows; the shell pointer is its data.
  gdk_window_add_filter(
      nullptr, [](GdkXEvent* xev, GdkEvent*, gpointer self) { return static_cast<GtkShell*>(self)->on_x_event(xev); },
      this);
}

// ---------------------------------------------------------------------------------------------
// Application.

void GtkShell::startup(const std::vector<std::string>& args) {
  // Set first: a command-line signal after this point counts as a second launch.
  started_ = true;
  trace("startup " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count()) +
        "ms");
  // Extensions, in the order they were registered.
  for (const auto& ext : extensions_) {
    if (ext == "deep-link") {
      // The deep link service gets the launch arguments so it can find a link the program was
      // started with.
      auto links = std::make_shared<DeepLinks>(ctx_->deep_link_schemes());
      links->set_started_with(args);
      if (trace_enabled()) {
        links->listen([](const nlohmann::json& urls) { trace("deep link " + urls.dump()); });
      }
      app_.registry().manage(links);
    } else if (ext == "opener") {
      app_.set_opener(platform::make_system_opener());
    } else if (ext == "notification") {
      // The shell itself is the notifier; its notify works only when an application object runs.
      app_.set_notifier(std::static_pointer_cast<Notifier>(shared_from_this()));
    } else if (ext == "global-shortcut") {
      // The X event filter is installed here, after GTK has opened the display.
      install_shortcuts();
      app_.registry().manage(std::static_pointer_cast<ShortcutService>(shared_from_this()));
    } else if (ext == "updater") {
      auto settings = std::make_shared<UpdaterSettings>();
      settings->public_key = updater_key_;
      // Only string endpoints are kept; other entries of the list are skipped.
      if (ctx_->plugins.contains("updater") && ctx_->plugins["updater"].contains("endpoints")) {
        for (const auto& e : ctx_->plugins["updater"]["endpoints"]) {
          if (e.is_string()) settings->endpoints.push_back(e.get<std::string>());
        }
      }
      app_.registry().manage(settings);
    }
  }
  // Windows of the configuration document that are created at start.
  for (const auto& wc : ctx_->windows) {
    // Windows with create unset are left to be created later through create_window.
    if (!wc.create) continue;
    WindowSpec spec;
    spec.label = wc.label;
    spec.page = wc.url;
    spec.title = wc.title;
    spec.width = wc.width;
    spec.height = wc.height;
    spec.resizable = wc.resizable;
    spec.decorations = wc.decorations;
    spec.visible = wc.visible;
    spec.focus = wc.focus;
    spec.always_on_top = wc.always_on_top;
    spec.skip_taskbar = wc.skip_taskbar;
    spec.transparent = wc.transparent;
    // A duplicate label builds nothing and the earlier window stays.
    create_window_now(spec);
    if (wc.maximized) gtk_window_maximize(GTK_WINDOW(windows_[wc.label]->window));
  }
  trace("windows created " + elapsed());
  // The start-up hook runs once, before the loop serves anything else.
  if (setup_) {
    // A failing setup hook ends the process at once with status 101, without destructors.
    auto r = setup_(app_);
    if (!r) {
      std::fprintf(stderr, "setting up the application failed: %s %s\n", r.error().code.c_str(),
                   r.error().detail.c_str());
      std::fflush(nullptr);
      std::_Exit(101);
    }
  }
  trace("setup done " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count()) + "ms");
}

void GtkShell::on_command_line(GApplicationCommandLine* cl) {
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(cl, &argc);
  // The arguments are copied before the string array is freed.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(cl);
  // The first command line the primary instance sees is its own launch and runs startup; later
  // ones are second launches handed over through the session bus.
  if (!started_) {
    startup(args);
    return;
  }
  trace("second instance");
  // A missing working directory is passed as an empty string.
  if (on_second_) on_second_(app_, args, cwd ? cwd : "");
}

Result<int> GtkShell::build_and_run() {
  // build_context must have run before this.
  if (!ctx_) return fail("no_context", "the application context was not built");
  // The paths are set before setup_web_context, which reads the app data directory from them.
  app_.set_paths(platform::resolve_app_paths(ctx_->identifier));
  app_.set_event_sink(std::static_pointer_cast<EventSink>(shared_from_this()));
  app_.registry().manage(std::static_pointer_cast<WindowService>(shared_from_this()));

  bool single = std::find(extensions_.begin(), extensions_.end(), "single-instance") != extensions_.end();
  // The session bus carries the hand-over where there is one; GLib would otherwise try to start
  // a bus of its own, so without one the lock-file guard takes its place.
  bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  // Without the variable, a "bus" socket in the runtime directory also counts as a session bus.
  if (!bus) {
    if (auto rt = platform::runtime_dir()) bus = std::filesystem::exists(*rt / "bus");
  }
  std::string cwd;
  if (char* c = g_get_current_dir()) {
    cwd = c;
    g_free(c);
  }
  const char* app_id = nullptr;
  // Single instance with a bus: an application object named by the identifier handles the
  // hand-over.
  if (single && bus) {
    app_id = ctx_->identifier.c_str();
  } else {
    if (single) {
      auto dir = platform::runtime_dir();
      // Without a runtime directory the lock file goes to the parent of the log directory; with
      // neither, no guard is taken.
      if (!dir && app_.paths().log_dir) dir = app_.paths().log_dir->parent_path();
      if (dir) {
        auto role = platform::LocalInstanceGuard::acquire(*dir, ctx_->identifier, args_, cwd, local_guard_);
        // A launch that handed its arguments to the running instance ends here with status 0.
        if (role == platform::LocalInstanceGuard::Role::Forwarded) return 0;
        if (local_guard_) {
          local_guard_->listen([this](const std::vector<std::string>& a, const std::string& c) {
            trace("second instance");
            if (on_second_) on_second_(app_, a, c);
          });
        }
      }
    }
  }
  // Without a GPU render node the engine's DMA-BUF renderer paints nothing (virtual displays,
  // some remote desktops); the shared-memory path it falls back to then draws the pages.
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") && !has_render_node()) {
    // Set only when the user has not set it and no render node exists.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
  trace("guard done " + elapsed());
  // Global hotkeys, the overlay's placement and keep-above, the fullscreen probe and the price
  // tooltip all speak X11, and the game itself is an X11 client: under a Wayland session the
  // program runs through XWayland. GDK_BACKEND still decides when it is set (tests use it).
  if (!std::getenv("GDK_BACKEND")) gdk_set_allowed_backends("x11");
  // A display that cannot be opened ends as an error result, with the DISPLAY value in its text.
  if (!gtk_init_check(&argc_, &argv_)) {
    const char* display = std::getenv("DISPLAY");
    return fail("no_display", std::string("Velgan Atlas needs an X11 display (XWayland under Wayland), and none could "
                                          "be opened (DISPLAY=") +
                                  (display ? display : "") + ")");
  }
  trace("gtk ready " + elapsed());
  setup_web_context();
  trace("web context ready " + elapsed());
  // Without an application id (no single-instance extension, or no bus) the plain GTK loop runs.
  if (!app_id) {
    // Without the session bus there is nothing for an application object to register with:
    // the plain GTK loop serves the windows, and the lock-file guard the second launches.
    loop_running_ = true;
    // startup runs before gtk_main, so the configured windows exist when the loop starts.
    startup(args_);
    gtk_main();
    return exit_code_.load();
  }
  loop_running_ = true;
  // HANDLES_COMMAND_LINE sends both this launch and later ones through the command-line signal.
  gapp_ = gtk_application_new(app_id, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(gapp_, "command-line",
                   G_CALLBACK(+[](GApplication* a, GApplicationCommandLine* cl, gpointer self) -> int {
                     static_cast<GtkShell*>(self)->on_command_line(cl);
                     (void)a;
                     return 0;
                   }),
                   this);
  // The hold is never released here, so the application keeps running with no window open until
  // g_application_quit.
  g_signal_connect(gapp_, "startup", G_CALLBACK(+[](GApplication* a, gpointer) { g_application_hold(a); }), nullptr);
  // For a second launch the run hands the command line to the primary instance and returns its
  // status; no startup runs in this process.
  int status = g_application_run(G_APPLICATION(gapp_), argc_, argv_);
  // The new image asks for the same name on the session bus: give it up before the run function
  // replaces this process.
  if (restarting_) {
    // Closing the connection gives up the bus name before the restart asks for it again.
    if (GDBusConnection* bus_conn = g_application_get_dbus_connection(G_APPLICATION(gapp_)))
      g_dbus_connection_close_sync(bus_conn, nullptr, nullptr);
  }
  // A second launch that handed over to the running instance ends with that instance's answer.
  if (!started_) return status;
  return exit_code_.load();
}

void GtkShell::run_script(const std::string& label, const std::string& body, std::function<void(ScriptResult)> done) {
  auto it = windows_.find(label);
  // An unknown label answers at once with an error result.
  if (it == windows_.end()) return done(ScriptResult{false, "no window " + label});
  auto* heap = new std::function<void(ScriptResult)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      it->second->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        // The unique_ptr frees the heap callback on both paths below.
        std::unique_ptr<std::function<void(ScriptResult)>> fn(static_cast<std::function<void(ScriptResult)>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          ScriptResult r{false, err ? err->message : "script failed"};
          if (err) g_error_free(err);
          return (*fn)(r);
        }
        // An undefined result has no JSON form and is reported as "null".
        char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
        ScriptResult r{true, json ? json : "null"};
        g_free(json);
        g_object_unref(v);
        (*fn)(r);
      },
      heap);
}

// ---------------------------------------------------------------------------------------------

void run_page_script(GtkShell& shell, const std::string& label, const std::string& body,
                     std::function<void(ScriptResult)> done) {
  // Forwards to the member, for callers that hold the shell only by reference.
  shell.run_script(label, body, std::move(done));
}

// make_shared gives the shell the shared owner that shared_from_this in build_and_run and startup
// needs.
std::shared_ptr<GtkShell> make_gtk_shell(int argc, char** argv) { return std::make_shared<GtkShell>(argc, argv); }
ShellBuilder& as_builder(GtkShell& shell) { return shell; }
AppHandle& app_of(GtkShell& shell) { return shell.app(); }
std::shared_ptr<const AppContext> context_of(GtkShell& shell) { return shell.context(); }

}  // namespace va::shell
