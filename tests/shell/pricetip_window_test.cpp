// The price tooltip on a real desktop: the program's own start-up in the real shell, a window
// manager, and a stand-in for the game (started as "VelganDerozivo.exe") showing an item tooltip
// under the pointer. The price lookup reads the screen with the X11 capture and tesseract, matches
// an item of the installation's data snapshot and shows the tooltip window beside the pointer.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "lib/dispatch.hpp"
#include "ocr/worker.hpp"
#include "overlay/overlay.hpp"
#include "platform/tesseract_ocr.hpp"
#include "platform/x11_screen.hpp"
#include "shell/picture_check.hpp"
#include "shell/shell_harness.hpp"

// Xlib's macros (None among them) would clash with the program's own names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace va {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kSpool = "6a0000000000000000000005";

bool on_path(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A child process ended with the test.
struct Child {
  pid_t pid = 0;
  Child(const std::string& path, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The server reports its display on a pipe; every other descriptor stays closed in the child.
    if (posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// An X server of the test's own, so that no other test's windows take the focus from the game.
struct OwnDisplay {
  std::unique_ptr<Child> server;
  std::string name;
  OwnDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    server = std::make_unique<Child>("Xvfb", std::vector<std::string>{"Xvfb", "-displayfd", fd, "-screen", "0",
                                                                      "1280x800x24", "-nolisten", "tcp"});
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = server->pid > 0 ? read(fds[0], buf, sizeof(buf) - 1) : 0;
    close(fds[0]);
    if (n > 0) name = ":" + std::string(buf, static_cast<size_t>(n - (buf[n - 1] == '\n' ? 1 : 0)));
  }
};

int run(std::vector<std::string> args) {
  Child c(args[0], args);
  int status = 0;
  if (c.pid <= 0) return -1;
  waitpid(c.pid, &status, 0);
  c.pid = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long window_cardinal(Display* d, ::Window w, const char* name, Atom type) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* prop = nullptr;
  long value = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format, &count, &after,
                         &prop) == Success &&
      prop && count == 1)
    value = reinterpret_cast<long*>(prop)[0];
  if (prop) XFree(prop);
  return value;
}

template <class F>
bool wait_until(F ok, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ok();
}

// The client window whose WM_WINDOW_ROLE is `role`, anywhere below `w`.
::Window find_role(Display* d, ::Window w, const std::string& role) {
  XTextProperty text{};
  if (XGetTextProperty(d, w, &text, XInternAtom(d, "WM_WINDOW_ROLE", False)) && text.value) {
    bool match = role == reinterpret_cast<char*>(text.value);
    XFree(text.value);
    if (match) return w;
  }
  ::Window root, parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  ::Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_role(d, kids[i], role);
  if (kids) XFree(kids);
  return found;
}

// The client window that names `pid` as its process, anywhere below `w`.
::Window find_pid(Display* d, ::Window w, long pid) {
  if (window_cardinal(d, w, "_NET_WM_PID", XA_CARDINAL) == pid) return w;
  ::Window root, parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  ::Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_pid(d, kids[i], pid);
  if (kids) XFree(kids);
  return found;
}

bool viewable(Display* d, ::Window w) {
  XWindowAttributes a;
  return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

bool save_root(Display* d, const fs::path& out) {
  auto screen = platform::X11Screen::open();
  const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  auto px = screen->grab(0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (!px) return false;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &(*px)[(size_t(y) * w + x) * 4];
      guchar* o = dst + y * stride + x * 3;
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
    }
  fs::create_directories(out.parent_path());
  bool ok = gdk_pixbuf_save(pb, out.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

nlohmann::json decode_fragment(std::string enc) {
  std::string out;
  for (size_t i = 0; i < enc.size(); ++i) {
    if (enc[i] == '+') out.push_back(' ');
    else if (enc[i] == '%' && i + 2 < enc.size()) {
      out.push_back(static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else out.push_back(enc[i]);
  }
  return nlohmann::json::parse(out, nullptr, false);
}

// Sends the price hotkey's message to the worker after a pause, from another thread, so the page
// of the next step is already listening when the tip arrives.
void price_lookup_later(AppHandle& app, std::chrono::milliseconds after) {
  std::thread([&app, after] {
    std::this_thread::sleep_for(after);
    if (auto ch = app.registry().try_get<PriceTipChannel>()) ch->send(std::nullopt);
  }).detach();
}

// Watches for the tooltip window: records the moment it stands where it should and is on screen
// (a tip goes after 6 seconds, which a busy machine can reach before the next step runs). Once its
// page has loaded as well (or after 30 seconds) takes the screenshot when asked and sends `event`
// to the pages that listen for it.
void announce_tip_when_placed(AppHandle& app, std::string event, const std::atomic<bool>& page_ready,
                              std::atomic<bool>& placed, WindowPoint at, WindowSize size,
                              std::optional<fs::path> screenshot) {
  placed = false;
  std::thread([&app, event, &page_ready, &placed, at, size, screenshot] {
    auto windows = app.registry().try_get<WindowService>();
    Display* d = XOpenDisplay(nullptr);
    wait_until(
        [&] {
          if (!placed && windows->exists("pricetip") && windows->outer_position("pricetip") == at &&
              windows->inner_size("pricetip") == size && viewable(d, find_role(d, DefaultRootWindow(d), "pricetip")))
            placed = true;
          return placed && page_ready.load();
        },
        30s);
    // A moment for the page to draw the tip; the picture is taken while the tip is still up.
    std::this_thread::sleep_for(500ms);
    if (screenshot && viewable(d, find_role(d, DefaultRootWindow(d), "pricetip"))) save_root(d, *screenshot);
    XCloseDisplay(d);
    app.emit_json(event, "true");
  }).detach();
}

TEST(PriceTipDesktop, LookupShowsMovesAndWithholdsTheTooltip) {
  if (!on_path("Xvfb") || !on_path("openbox") || !on_path("xdotool")) GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
  if (!fs::exists(platform::default_tessdata_dir() / "eng.traineddata")) GTEST_SKIP() << "needs tesseract data";
  OwnDisplay display;
  ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", display.name.c_str(), 1);

  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  const ::Window root = DefaultRootWindow(d);
  Child wm("openbox", {"openbox", "--sm-disable"});
  ASSERT_TRUE(wait_until([&] { return window_cardinal(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) != 0; }, 10s))
      << "the window manager did not start";

  // The game's window at (100, 150), its tooltip frame at (250, 120) inside it: the tooltip's text
  // lies around (100 + 330, 150 + 150) on the screen.
  Child game(std::string(VA_BINARY_DIR) + "/tests/va_fake_game",
             {"VelganDerozivo.exe", "100", "150", "700", "350", "250", "120", "260", "70", "Twine spool"});
  ASSERT_GT(game.pid, 0);
  ::Window game_window = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        game_window = find_pid(d, root, game.pid);
        return game_window != 0;
      },
      20s))
      << "the game's window did not appear";
  const std::string game_id = std::to_string(game_window);
  int cx = 430, cy = 300;

  test::ShellHarness h;
  h.use_table(build_command_table());
  std::atomic<bool> tip_page_ready{false};
  h.builder().add_window_ready_extension("pricetip-page", [&](AppHandle&, const std::string& label) {
    if (label == "pricetip") tip_page_ready = true;
  });
  h.on_setup = [](AppHandle& app) {
    install_price_tip_platform([] {
      PriceTipDevices devices;
      std::shared_ptr<platform::X11Screen> screen = platform::X11Screen::open();
      devices.cursor = screen;
      devices.capture = screen;
      devices.recognizer = std::make_shared<platform::TesseractRecognizer>();
      return devices;
    });
    AppPaths paths = app.paths();
    paths.resource_dir = VA_BINARY_DIR;  // the installation's data snapshot lies beside the program
    app.set_paths(paths);
    ASSERT_TRUE(setup(app));
  };

  // The program's main window took the focus when it opened; the player goes back to the game,
  // rests the pointer on the tooltip and presses the price hotkey. The twine spool has two open
  // needs (Sickbay level 2, Signal Room level 1), which with their heading make 3 rows: 300 × 204
  // at the cursor less that size and 12 pixels.
  std::atomic<bool> placed{false};
  h.add({"main", R"JS(await call("shell:listen", { event: "test_tip_shown" }); return 1;)JS", [&](const ojson&) {
           EXPECT_EQ(run({"xdotool", "windowactivate", "--sync", game_id}), 0);
           EXPECT_EQ(run({"xdotool", "mousemove", "--sync", std::to_string(cx), std::to_string(cy)}), 0);
           price_lookup_later(h.app(), 100ms);
           announce_tip_when_placed(h.app(), "test_tip_shown", tip_page_ready, placed,
                                    WindowPoint{cx - 312, cy - 216}, WindowSize{300, 204},
                                    fs::path(VA_BINARY_DIR) / "test-artifacts" / "pricetip-window.png");
         }});
  // Recognition makes its engine on first use; the window appears once the lookup is done.
  h.add({"main", R"JS(return await nextEvent("test_tip_shown", 40000);)JS", [&](const ojson&) {
           EXPECT_TRUE(placed.load()) << "no tooltip window of 300 × 204 at " << cx - 312 << ", " << cy - 216;
           EXPECT_TRUE(test::holds_a_drawn_window(fs::path(VA_BINARY_DIR) / "test-artifacts" / "pricetip-window.png"));
         }});
  h.add({"pricetip", R"JS(
    await call("shell:listen", { event: "pricetip" });
    await call("shell:listen", { event: "test_tip_moved" });
    return location.hash;)JS",
         [&](const ojson& hash) {
           auto tip = decode_fragment(hash.get<std::string>().substr(1));
           ASSERT_TRUE(tip.is_object()) << hash;
           EXPECT_EQ(tip["items"][0]["id"], kSpool);
           const nlohmann::json needs = nlohmann::json::parse(R"([
             {"kind":"hideout","name":"Sickbay","level":2,"count":3,"fir":false},
             {"kind":"hideout","name":"Signal Room","level":1,"count":2,"fir":false}])");
           EXPECT_EQ(tip["items"][0]["needs"], needs);
           // A few pixels further on the same tooltip, the hotkey again: the window moves along.
           cx += 8;
           cy += 6;
           EXPECT_EQ(run({"xdotool", "mousemove", "--sync", std::to_string(cx), std::to_string(cy)}), 0);
           price_lookup_later(h.app(), 300ms);
           announce_tip_when_placed(h.app(), "test_tip_moved", tip_page_ready, placed,
                                    WindowPoint{cx - 312, cy - 216}, WindowSize{300, 204}, std::nullopt);
         }});
  h.add({"pricetip", R"JS(
    const tip = nextEvent("pricetip", 30000);
    const moved = nextEvent("test_tip_moved", 30000);
    return { tip: await tip, moved: await moved };)JS",
         [&](const ojson& r) {
           ASSERT_TRUE(r["tip"].is_object()) << r;
           EXPECT_EQ(r["tip"]["items"][0]["id"], kSpool);
           EXPECT_TRUE(placed.load()) << "the window did not move to " << cx - 312 << ", " << cy - 216;
           // Another window in front: the shown tip goes and the hotkey finds no game.
           h.app().registry().try_get<WindowService>()->focus("main");
           price_lookup_later(h.app(), 1000ms);
         }});
  h.add({"pricetip", R"JS(return await nextEvent("pricetip", 3000);)JS", [&](const ojson& r) {
           EXPECT_EQ(r, "timeout");
           EXPECT_FALSE(viewable(d, find_role(d, root, "pricetip")));
         }});
  h.run();
  XCloseDisplay(d);
}

}  // namespace
}  // namespace va
