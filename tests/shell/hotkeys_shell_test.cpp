// Global hotkeys through the real shell, each test on a display of its own (key grabs are per
// display): a combination another client holds is reported "in_use" until that client is gone
// and the settings are saved again; a press, also a held one, reaches the page exactly once and
// shows the minimap.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/setup.hpp"
#include "overlay/hotkeys.hpp"
#include "settings/commands.hpp"
#include "shell/shell_harness.hpp"
#include "support/own_display.hpp"

// Xlib's macros clash with the test framework's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace va;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Waits in the page until every binding has a status, then answers the list.
constexpr const char* kStatusesWhenRun = R"JS(
  for (let i = 0; i < 100; ++i) {
    const r = await call("hotkeys_status");
    if (r.ok && r.ok.length === 11) return r.ok;
    await new Promise((res) => setTimeout(res, 50));
  }
  return null;)JS";

ojson entry(const ojson& list, const std::string& action) {
  if (list.is_array())
    for (const auto& e : list)
      if (e["action"] == action) return e;
  return nullptr;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Ctrl+Alt+M grabbed on the root window by a client of its own, as another program would.
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    int keycode = XKeysymToKeycode(d_, XK_m);
    for (unsigned int lock : {0u, static_cast<unsigned int>(LockMask), static_cast<unsigned int>(Mod2Mask),
                              static_cast<unsigned int>(LockMask | Mod2Mask)})
      XGrabKey(d_, keycode, ControlMask | Mod1Mask | lock, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync);
    XSync(d_, False);
  }
  ~OtherProgram() { exit(); }
  bool ok() const { return d_ != nullptr; }
  void exit() {
    if (d_) XCloseDisplay(d_);
    d_ = nullptr;
  }

 private:
  Display* d_;
};

TEST(HotkeysShell, ACombinationHeldElsewhereIsInUseUntilItIsFreed) {
  test::OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  setenv("DISPLAY", display.name().c_str(), 1);
  OtherProgram other(display.name());
  ASSERT_TRUE(other.ok());

  test::ShellHarness h;
  register_settings_commands(h.table());
  register_hotkey_commands(h.table());
  h.builder().add_global_shortcuts(handle_hotkey_press);
  h.on_setup = [](AppHandle& app) { ASSERT_TRUE(setup(app)); };
  h.add({"main", kStatusesWhenRun, [&](const ojson& list) {
           EXPECT_EQ(entry(list, "toggle_minimap").dump(),
                     R"({"action":"toggle_minimap","accelerator":"Ctrl+Alt+M","ok":false,"error":"in_use"})");
           EXPECT_TRUE(entry(list, "focus_main")["ok"].get<bool>());
           other.exit();
         }});
  // Saving the unchanged settings tries the held combination again.
  h.add({"main", R"JS(
    const s = await call("get_settings");
    const saved = await call("save_settings", { s: s.ok });
    for (let i = 0; i < 100; ++i) {
      const r = await call("hotkeys_status");
      const e = r.ok && r.ok.find((x) => x.action === "toggle_minimap");
      if (e && e.ok) return { saved, entry: e };
      await new Promise((res) => setTimeout(res, 50));
    }
    return { saved };)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["saved"], ojson({{"ok", nullptr}}));
           EXPECT_EQ(r["entry"].dump(), R"({"action":"toggle_minimap","accelerator":"Ctrl+Alt+M","ok":true,"error":null})");
         }});
  EXPECT_EQ(h.run(), 0);

  const char* home = std::getenv("HOME");
  std::string log = read_file(fs::path(home) / "state/zud.ivaviveredo.davodud/logs/velgan-atlas.log");
  auto warn = log.find("WARN kısayollar: 10 kayıtlı, kaydedilemeyen: toggle_minimap (in_use)");
  EXPECT_NE(warn, std::string::npos) << log;
  EXPECT_NE(log.find("INFO kısayollar kaydedildi: 11", warn), std::string::npos) << log;
}

TEST(HotkeysShell, APressEvenAHeldOneReachesThePageOnceAndShowsTheMinimap) {
  test::OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  if (display.run("command -v xdotool") != 0) GTEST_SKIP() << "needs xdotool";
  setenv("DISPLAY", display.name().c_str(), 1);

  test::ShellHarness h;
  register_hotkey_commands(h.table());
  h.builder().add_global_shortcuts(handle_hotkey_press);
  h.on_setup = [](AppHandle& app) { ASSERT_TRUE(setup(app)); };
  std::shared_ptr<WindowService> windows;
  std::thread held;
  h.add({"main", std::string(R"JS(
    await call("shell:listen", { event: "hotkey" });
    window.__hotkeys = [];
    addEventListener("message", (e) => {
      if (e.source === window && e.data && e.data.__va === "event" && e.data.event === "hotkey")
        window.__hotkeys.push(e.data.payload);
    });
    const statuses = await (async () => {)JS") + kStatusesWhenRun + "})();\nreturn statuses.length;",
         [&](const ojson& n) {
           EXPECT_EQ(n, 11);
           EXPECT_EQ(display.run("xdotool key ctrl+alt+m"), 0);
         }});
  h.add({"main", R"JS(
    for (let i = 0; i < 60 && window.__hotkeys.length === 0; ++i) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 500));
    return window.__hotkeys;)JS",
         [&](const ojson& events) {
           EXPECT_EQ(events.dump(), R"([{"action":"toggle_minimap"}])");
           // Held for a second: the key repeats, the page still hears one press.
           held = std::thread([&] { display.run("xdotool keydown ctrl+alt+m sleep 1 keyup ctrl+alt+m"); });
         }});
  h.add({"main", R"JS(
    await new Promise((r) => setTimeout(r, 2500));
    return window.__hotkeys;)JS",
         [&](const ojson& events) {
           EXPECT_EQ(events.dump(), R"([{"action":"toggle_minimap"},{"action":"toggle_minimap"}])");
         }});
  h.on_setup = [&](AppHandle& app) {
    ASSERT_TRUE(setup(app));
    windows = app.registry().try_get<WindowService>();
  };
  EXPECT_EQ(h.run(), 0);
  if (held.joinable()) held.join();
  // The first press built the minimap; the held one hid it again.
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->exists("minimap"));
}

}  // namespace
