#pragma once
// Runs the real GTK shell in the test process and acts as its pages would: each step is the body
// of an async function evaluated in a window's page world, and its JSON result is checked on the
// main thread. The shell ends with exit code 0 after the last step.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "lib/dispatch.hpp"
#include "lib/shell_api.hpp"
#include "shell/gtk_shell.hpp"
#include "support/page_call_script.hpp"

namespace va::test {

// Page helpers for the tests' scripts: sleep, wait until a test holds (polling every 50 ms), click
// an element.
inline constexpr const char* kPageWaitHelpers = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, ms) => {
  const end = Date.now() + (ms ?? 15000);
  while (Date.now() < end) {
    const v = await test();
    if (v) return v;
    await sleep(50);
  }
  return null;
};
const click = (sel) => { const el = document.querySelector(sel); if (el) el.click(); return !!el; };
)JS";

// Saves the window of this process titled `title` as a PNG file (what GDK holds of it).
inline bool save_own_window(const char* title, const std::filesystem::path& out) {
  GList* all = gtk_window_list_toplevels();
  bool ok = false;
  for (GList* l = all; l && !ok; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (!t || std::strcmp(t, title) != 0 || !gw) continue;
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (!pb) continue;
    std::filesystem::create_directories(out.parent_path());
    ok = gdk_pixbuf_save(pb, out.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
  }
  g_list_free(all);
  return ok;
}

// Page-world helpers: `call` (support/page_call_script.hpp) and `nextEvent`, which resolves with
// the payload of the next event of that name, or "timeout".
inline const std::string kCallHelper = std::string(kPageCallScript) + R"JS(
const nextEvent = (name, waitMs) => new Promise((res) => {
  const h = (e) => {
    if (e.source === window && e.data && e.data.__va === "event" && e.data.event === name) {
      removeEventListener("message", h);
      res(e.data.payload);
    }
  };
  addEventListener("message", h);
  setTimeout(() => res("timeout"), waitMs ?? 3000);
});
)JS";

struct Step {
  std::string label;
  std::string body;
  std::function<void(const nlohmann::ordered_json&)> check;
};

class ShellHarness {
 public:
  explicit ShellHarness(std::vector<std::string> wait_for = {"main"}) : wait_for_(wait_for.begin(), wait_for.end()) {
    base_ = std::filesystem::temp_directory_path() / ("va-shell-test-" + std::to_string(::getpid()));
    const auto& base = base_;
    std::filesystem::create_directories(base);
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (base / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
    static char arg0[] = "velgan-atlas";
    static char* argv[] = {arg0, nullptr};
    shell_ = shell::make_gtk_shell(1, argv);
    table_ = std::make_shared<CommandTable>();
    register_shell_commands(*table_);
  }

  ~ShellHarness() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  CommandTable& table() { return *table_; }
  // Serves the pages from another table, such as the program's own build_command_table(), with
  // the program's verdict check.
  void use_table(std::shared_ptr<CommandTable> table) { table_ = std::move(table); }
  void use_update_check(UpdateRequiredCheck check) { update_check_ = std::move(check); }
  // The home folder of the run; XDG_DATA_HOME is its "data" folder.
  const std::filesystem::path& home() const { return base_; }
  AppHandle& app() { return shell::app_of(*shell_); }
  ShellBuilder& builder() { return shell::as_builder(*shell_); }
  void add(Step s) { steps_.push_back(std::move(s)); }
  // The last step ends the loop itself (by closing main); the harness does not ask for the exit.
  void keep_running_after_steps() { exit_after_steps_ = false; }
  // Runs when the start-up hook runs (windows of the scenario are created here).
  std::function<void(AppHandle&)> on_setup;
  std::function<void(AppHandle&, const std::string&, WindowEvent)> on_window_event;

  int run() {
    auto& b = builder();
    DispatchConfig cfg(
        table_, kCommandList, [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
        update_check_);
    b.set_invoke_handler(make_invoke_handler(cfg));
    b.on_window_event([this](AppHandle& app, const std::string& label, WindowEvent e) {
      if (on_window_event) on_window_event(app, label, e);
    });
    b.add_window_ready_extension("test", [this](AppHandle&, const std::string& label) {
      wait_for_.erase(label);
      if (wait_for_.empty() && !started_) {
        started_ = true;
        next();
      }
    });
    b.set_setup([this](AppHandle& app) -> Result<void> {
      if (on_setup) on_setup(app);
      return {};
    });
    b.build_context();
    auto code = b.build_and_run();
    EXPECT_TRUE(code.has_value());
    EXPECT_EQ(done_, steps_.size()) << "not every step ran";
    return code ? *code : -1;
  }

 private:
  void next() {
    if (done_ == steps_.size()) {
      if (exit_after_steps_) app().registry().try_get<WindowService>()->request_exit(0);
      return;
    }
    const Step& s = steps_[done_];
    // The result travels back as JSON text so the page's key order survives the trip.
    std::string body = std::string(kCallHelper) + "const __result = await (async () => {" + s.body +
                       "})();\nreturn JSON.stringify(__result === undefined ? null : __result);";
    shell::run_page_script(*shell_, s.label, body, [this](shell::ScriptResult r) {
      const Step& cur = steps_[done_];
      EXPECT_TRUE(r.ok) << "step " << done_ << ": " << r.text;
      auto outer = nlohmann::ordered_json::parse(r.ok ? r.text : "null", nullptr, false);
      auto j = outer.is_string() ? nlohmann::ordered_json::parse(outer.get<std::string>(), nullptr, false) : outer;
      SCOPED_TRACE("step " + std::to_string(done_) + " in " + cur.label + ": " + r.text);
      if (cur.check) cur.check(j);
      ++done_;
      next();
    });
  }

  std::filesystem::path base_;
  std::shared_ptr<shell::GtkShell> shell_;
  std::shared_ptr<CommandTable> table_;
  UpdateRequiredCheck update_check_;
  std::vector<Step> steps_;
  std::set<std::string> wait_for_;
  bool started_ = false;
  bool exit_after_steps_ = true;
  size_t done_ = 0;
};

inline bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

}  // namespace va::test
