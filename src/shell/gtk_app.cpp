#include "shell/gtk_shell_impl.hpp"

namespace va::shell {

// ---------------------------------------------------------------------------------------------
// Global shortcuts.

GdkFilterReturn GtkShell::on_x_event(GdkXEvent* xev) {
  if (!x11_shortcuts_) return GDK_FILTER_CONTINUE;
  auto press = x11_shortcuts_->handle(*static_cast<XEvent*>(xev));
  if (!press) return GDK_FILTER_CONTINUE;
  if (shortcut_handler_) shortcut_handler_(app_, press->id, press->pressed);
  return GDK_FILTER_REMOVE;
}

void GtkShell::install_shortcuts() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  x11_shortcuts_ = std::make_unique<platform::X11Shortcuts>(GDK_DISPLAY_XDISPLAY(display));
  gdk_window_add_filter(
      nullptr, [](GdkXEvent* xev, GdkEvent*, gpointer self) { return static_cast<GtkShell*>(self)->on_x_event(xev); },
      this);
}

// ---------------------------------------------------------------------------------------------
// Application.

void GtkShell::startup(const std::vector<std::string>& args) {
  started_ = true;
  trace("startup " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count()) +
        "ms");
  // Extensions, in the order they were registered.
  for (const auto& ext : extensions_) {
    if (ext == "deep-link") {
      auto links = std::make_shared<DeepLinks>(ctx_->deep_link_schemes());
      links->set_started_with(args);
      if (trace_enabled()) {
        links->listen([](const nlohmann::json& urls) { trace("deep link " + urls.dump()); });
      }
      app_.registry().manage(links);
    } else if (ext == "opener") {
      app_.set_opener(platform::make_system_opener());
    } else if (ext == "notification") {
      app_.set_notifier(std::static_pointer_cast<Notifier>(shared_from_this()));
    } else if (ext == "global-shortcut") {
      install_shortcuts();
      app_.registry().manage(std::static_pointer_cast<ShortcutService>(shared_from_this()));
    } else if (ext == "updater") {
      auto settings = std::make_shared<UpdaterSettings>();
      settings->public_key = updater_key_;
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
    create_window_now(spec);
    if (wc.maximized) gtk_window_maximize(GTK_WINDOW(windows_[wc.label]->window));
  }
  trace("windows created " + elapsed());
  // The start-up hook runs once, before the loop serves anything else.
  if (setup_) {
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
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(cl);
  if (!started_) {
    startup(args);
    return;
  }
  trace("second instance");
  if (on_second_) on_second_(app_, args, cwd ? cwd : "");
}

Result<int> GtkShell::build_and_run() {
  if (!ctx_) return fail("no_context", "the application context was not built");
  app_.set_paths(platform::resolve_app_paths(ctx_->identifier));
  app_.set_event_sink(std::static_pointer_cast<EventSink>(shared_from_this()));
  app_.registry().manage(std::static_pointer_cast<WindowService>(shared_from_this()));

  bool single = std::find(extensions_.begin(), extensions_.end(), "single-instance") != extensions_.end();
  // The session bus carries the hand-over where there is one; GLib would otherwise try to start
  // a bus of its own, so without one the lock-file guard takes its place.
  bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  if (!bus) {
    if (auto rt = platform::runtime_dir()) bus = std::filesystem::exists(*rt / "bus");
  }
  std::string cwd;
  if (char* c = g_get_current_dir()) {
    cwd = c;
    g_free(c);
  }
  const char* app_id = nullptr;
  if (single && bus) {
    app_id = ctx_->identifier.c_str();
  } else {
    if (single) {
      auto dir = platform::runtime_dir();
      if (!dir && app_.paths().log_dir) dir = app_.paths().log_dir->parent_path();
      if (dir) {
        auto role = platform::LocalInstanceGuard::acquire(*dir, ctx_->identifier, args_, cwd, local_guard_);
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
  // The value is the program's own, like the display choice below; a value the user set stands.
  if (!has_render_node()) set_own_environment_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  trace("guard done " + elapsed());
  // Global hotkeys, the overlay's placement and keep-above, the fullscreen probe and the price
  // tooltip all speak X11, and the game itself is an X11 client: under a Wayland session the
  // program runs through XWayland. The choice goes into the environment, so the web engine's
  // page processes make it too; a GDK_BACKEND the user set still decides.
  platform::choose_x11_backend();
  if (!gtk_init_check(&argc_, &argv_)) {
    const char* display = std::getenv("DISPLAY");
    return fail("no_display", std::string("Velgan Atlas needs an X11 display (XWayland under Wayland), and none could "
                                          "be opened (DISPLAY=") +
                                  (display ? display : "") + ")");
  }
  trace("gtk ready " + elapsed());
  setup_web_context();
  trace("web context ready " + elapsed());
  if (!app_id) {
    // Without the session bus there is nothing for an application object to register with:
    // the plain GTK loop serves the windows, and the lock-file guard the second launches.
    loop_running_ = true;
    startup(args_);
    gtk_main();
    // The image that replaces this process after an update makes its own display and renderer
    // choices.
    if (restarting_) forget_own_environment();
    return exit_code_.load();
  }
  loop_running_ = true;
  gapp_ = gtk_application_new(app_id, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(gapp_, "command-line",
                   G_CALLBACK(+[](GApplication* a, GApplicationCommandLine* cl, gpointer self) -> int {
                     static_cast<GtkShell*>(self)->on_command_line(cl);
                     (void)a;
                     return 0;
                   }),
                   this);
  g_signal_connect(gapp_, "startup", G_CALLBACK(+[](GApplication* a, gpointer) { g_application_hold(a); }), nullptr);
  int status = g_application_run(G_APPLICATION(gapp_), argc_, argv_);
  // The new image asks for the same name on the session bus and makes its own display and
  // renderer choices: give up the name and the program's own environment values before the run
  // function replaces this process.
  if (restarting_) {
    forget_own_environment();
    if (GDBusConnection* bus_conn = g_application_get_dbus_connection(G_APPLICATION(gapp_)))
      g_dbus_connection_close_sync(bus_conn, nullptr, nullptr);
  }
  // A second launch that handed over to the running instance ends with that instance's answer.
  if (!started_) return status;
  return exit_code_.load();
}

std::shared_ptr<GtkShell> make_gtk_shell(int argc, char** argv) { return std::make_shared<GtkShell>(argc, argv); }
ShellBuilder& as_builder(GtkShell& shell) { return shell; }
AppHandle& app_of(GtkShell& shell) { return shell.app(); }
std::shared_ptr<const AppContext> context_of(GtkShell& shell) { return shell.context(); }

}  // namespace va::shell
