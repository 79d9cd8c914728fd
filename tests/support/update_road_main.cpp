// The program's own start (src/main.cpp) with an updater key and a feed address of the test's
// choosing, built twice with different markers (update_road_first, update_road_second), so a test
// can follow the road the run function takes once an installed update has ended the window loop:
// the databases closed, the log flushed, the new file started in this process, or the old one put
// back and started again.
//
// Environment, read at start:
//   VA_ROAD_KEY    the updater's public-key text
//   VA_ROAD_FEED   the updates base address (the feed is "<base>/stable/latest.json")
//   VA_ROAD_DRIVE  "install": once the main page has loaded, the page asks for update_status until
//                  a package is ready and then calls update_install, as the page's own install
//                  button does; when the restart closes the main window, a worker holds the
//                  application database's lock inside a transaction and commits its row only a
//                  while later.
//                  "break-exec": the same call, and when the restart closes the main window the
//                  newly installed file loses its execute permission, so starting it fails.
//                  The variable is removed at once, so an image that the restart starts in this
//                  process never drives again.
// Every build writes lines "road: <marker> <process id> <what>" to its error stream: "start",
// "main loaded" (the second build adds "rows <n>", the rows of the first build's worker it finds
// in the application database, -1 when there is no such table) and "install answer <reply>".
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "account/secret_store.hpp"
#include "app/run.hpp"
#include "app/version_request.hpp"
#include "build_settings.hpp"
#include "lib/db.hpp"
#include "ocr/worker.hpp"
#include "platform/file_watcher.hpp"
#include "platform/fullscreen_probe.hpp"
#include "platform/secret_store.hpp"
#include "platform/tesseract_ocr.hpp"
#include "platform/trash.hpp"
#include "platform/x11_screen.hpp"
#include "settings/store.hpp"
#include "shell/gtk_shell.hpp"
#include "state/startup.hpp"
#include "support/page_call_script.hpp"
#include "support/plain_http_loopback.hpp"
#include "updater/restart.hpp"

#ifndef VA_ROAD_MARKER
#error "VA_ROAD_MARKER names the build"
#endif

namespace {

namespace fs = std::filesystem;

void say(const std::string& what) {
  std::fprintf(stderr, "road: %s %d %s\n", VA_ROAD_MARKER, static_cast<int>(::getpid()), what.c_str());
  std::fflush(stderr);
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The page's side of the installation: the same message the page module posts for a command.
const std::string kDriveScript = std::string(va::test::kPageCallScript) + R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const end = Date.now() + 120000;
let ready = false;
while (!ready && Date.now() < end) {
  const r = await call("update_status", {}, 10000);
  ready = !!(r.ok && r.ok.ready);
  if (!ready) await sleep(100);
}
if (!ready) return { never_ready: true };
return await call("update_install", {}, 120000);
)JS";

// A worker inside a transaction on the application database when the restart comes: it holds the
// database's lock, as every writer does, and commits a while after the main window has closed.
void hold_a_transaction(va::AppHandle& app) {
  auto db = app.registry().try_get<va::AppDb>();
  if (!db) {
    say("no application database");
    return;
  }
  struct Inside {
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false;
  };
  auto gate = std::make_shared<Inside>();
  std::thread([db, gate] {
    std::lock_guard db_lock(db->mu);
    auto tx = va::Transaction::begin(db->conn);
    bool wrote = tx && db->conn.exec("CREATE TABLE IF NOT EXISTS road(v); INSERT INTO road VALUES (1)").has_value();
    {
      std::lock_guard lk(gate->mu);
      gate->inside = true;
    }
    gate->cv.notify_one();
    if (!wrote) return;
    // Long beside the few steps from the window's end to the exec, short beside the test's waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    (void)tx->commit();
  }).detach();
  std::unique_lock lk(gate->mu);
  gate->cv.wait(lk, [&] { return gate->inside; });
}

// The shell as run configures it, with the test's additions: its own window-ready hook, added
// first, and its step before the run function's window-event listener.
class RoadShell : public va::ShellBuilder {
 public:
  RoadShell(va::shell::GtkShell& shell, std::string drive, fs::path program)
      : shell_(shell), inner_(va::shell::as_builder(shell)), drive_(std::move(drive)), program_(std::move(program)) {
    inner_.add_window_ready_extension("road-test", [this](va::AppHandle& app, const std::string& label) {
      if (label == "main") main_loaded(app);
    });
  }

  void add_single_instance(va::SecondInstanceHandler h) override { inner_.add_single_instance(std::move(h)); }
  void add_deep_link() override { inner_.add_deep_link(); }
  void add_opener() override { inner_.add_opener(); }
  void add_dialogs() override { inner_.add_dialogs(); }
  void add_notifications() override { inner_.add_notifications(); }
  void add_global_shortcuts(va::ShortcutHandler h) override { inner_.add_global_shortcuts(std::move(h)); }
  void add_window_ready_extension(std::string name, va::WindowReadyHook hook) override {
    inner_.add_window_ready_extension(std::move(name), std::move(hook));
  }
  void add_updater(std::string key) override { inner_.add_updater(std::move(key)); }
  void on_window_event(va::WindowEventListener listener) override {
    inner_.on_window_event([this, listener = std::move(listener)](va::AppHandle& app, const std::string& label,
                                                                  va::WindowEvent event) {
      if (label == "main" && event == va::WindowEvent::Destroyed) main_closing(app);
      listener(app, label, event);
    });
  }
  void set_invoke_handler(va::InvokeHandler h) override { inner_.set_invoke_handler(std::move(h)); }
  void set_setup(va::SetupHook h) override { inner_.set_setup(std::move(h)); }
  void build_context() override { inner_.build_context(); }
  va::Result<int> build_and_run() override { return inner_.build_and_run(); }

 private:
  void main_loaded(va::AppHandle& app) {
    if (std::string(VA_ROAD_MARKER) == "second") {
      long long rows = -1;
      if (auto db = app.registry().try_get<va::AppDb>()) {
        std::lock_guard lk(db->mu);
        auto count = db->conn.prepare("SELECT count(*) FROM road");
        if (count && count->step().value_or(false)) rows = count->column_int64(0);
      }
      say("main loaded rows " + std::to_string(rows));
    } else {
      say("main loaded");
    }
    if (drive_.empty()) return;
    va::shell::run_page_script(shell_, "main", kDriveScript,
                               [](va::shell::ScriptResult r) { say("install answer " + r.text); });
  }

  void main_closing(va::AppHandle& app) {
    if (drive_ == "install") hold_a_transaction(app);
    if (drive_ == "break-exec" && ::chmod(program_.c_str(), 0644) != 0) say("chmod failed");
  }

  va::shell::GtkShell& shell_;
  va::ShellBuilder& inner_;
  std::string drive_;
  fs::path program_;
};

}  // namespace

int main(int argc, char** argv) {
  // The installation tries a new build with "--version" before it takes the old one's place.
  if (auto code = va::answer_version_request(argc, argv)) return *code;
  // The feed and the package come from the test's plain http server on loopback.
  va::test::allow_plain_http_to_loopback();
  const std::string drive = env_text("VA_ROAD_DRIVE");
  ::unsetenv("VA_ROAD_DRIVE");
  auto program = va::updater::running_executable();
  if (!program) return 3;
  say("start");

  // What src/main.cpp installs before the shell.
  va::install_watcher_platform(va::inotify_folder_watcher_factory(), va::make_gio_trash());
  va::install_secret_store(va::platform::make_secret_service_store(va::build::identifier));
  va::install_price_tip_platform([] {
    va::PriceTipDevices devices;
    std::shared_ptr<va::platform::X11Screen> screen = va::platform::X11Screen::open();
    devices.cursor = screen;
    devices.capture = screen;
    devices.recognizer = std::make_shared<va::platform::TesseractRecognizer>();
    return devices;
  });
  auto shell = va::shell::make_gtk_shell(argc, argv);
  va::shell::app_of(*shell).registry().manage<va::FullscreenProbe>(va::platform::make_x11_fullscreen_probe());

  va::UpdaterConfig updater;
  updater.public_key = env_text("VA_ROAD_KEY");
  updater.updates_base = env_text("VA_ROAD_FEED");
  RoadShell road(*shell, drive, *program);
  va::run(road, updater);
}
