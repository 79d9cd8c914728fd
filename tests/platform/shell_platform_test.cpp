// The desktop services the shell uses: XDG folders, the web-address rule of the opener, the
// lock-file single-instance guard over a real unix socket, and accelerator texts for key grabs.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "lib/own_environment.hpp"
#include "platform/display_backend.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "platform/x11_shortcuts.hpp"
#include "settings/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace va::platform {
namespace {

EnvFn env_of(std::map<std::string, std::string> m) {
  return [m](const char* name) -> std::optional<std::string> {
    auto it = m.find(name);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Paths, FollowTheXdgRulesWithTheIdentifier) {
  const std::string id = "zud.ivaviveredo.davodud";
  auto home_only = env_of({{"HOME", "/home/ayse"}});
  EXPECT_EQ(*app_data_dir(id, home_only), "/home/ayse/.local/share/zud.ivaviveredo.davodud");
  EXPECT_EQ(*log_dir(id, home_only), "/home/ayse/.local/state/zud.ivaviveredo.davodud/logs");
  auto xdg = env_of({{"HOME", "/home/ayse"}, {"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state"}});
  EXPECT_EQ(*app_data_dir(id, xdg), "/data/zud.ivaviveredo.davodud");
  EXPECT_EQ(*log_dir(id, xdg), "/state/zud.ivaviveredo.davodud/logs");
  // A relative or empty XDG variable does not count.
  auto relative = env_of({{"HOME", "/home/ayse"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", ""}});
  EXPECT_EQ(*app_data_dir(id, relative), "/home/ayse/.local/share/zud.ivaviveredo.davodud");
  EXPECT_EQ(*log_dir(id, relative), "/home/ayse/.local/state/zud.ivaviveredo.davodud/logs");
  // An empty or relative home resolves nothing.
  EXPECT_FALSE(app_data_dir(id, env_of({{"HOME", ""}})));
  EXPECT_FALSE(log_dir(id, env_of({{"HOME", "home"}})));
  EXPECT_FALSE(runtime_dir(env_of({{"XDG_RUNTIME_DIR", "run"}})));
  EXPECT_EQ(*runtime_dir(env_of({{"XDG_RUNTIME_DIR", "/run/user/1000"}})), "/run/user/1000");
  auto exe = executable_dir();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(std::filesystem::exists(*exe / "va_tests"));
}

TEST(Opener, HandsOnlyWebAddressesToTheBrowser) {
  for (const char* ok : {"https://example.invalid/tr/account/", "http://example.invalid", "HTTPS://EXAMPLE.INVALID/x"}) {
    EXPECT_TRUE(is_web_address(ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "zeduziravar://auth", "https://", "https:///x",
                          "https://a b", "https://example.invalid/\n", "ftp://example.invalid", "", "/tmp"}) {
    EXPECT_FALSE(is_web_address(bad)) << bad;
  }
  auto opener = make_system_opener();
  EXPECT_FALSE(opener->open_url("file:///etc/passwd"));
  EXPECT_FALSE(opener->open_path("relative/folder"));
}

TEST(ShellPlatform, AFailedLaunchLogsOnlyTheFixedLine) {
  // No desktop data anywhere: no program is registered for any file, so the launch fails with
  // GIO's own message, which names the file's type and can name paths.
  test::TempDir empty;
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    const char* v = std::getenv(name);
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    setenv(name, empty.path().c_str(), 1);
  }
  const auto file = empty.path() / "ayse-private.va-unknown";
  test::write_file(file, std::string(64, '\0'));
  test::LogCapture log;
  EXPECT_FALSE(make_system_opener()->open_path(file));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN sistem işleyicisi açılamadı"});
  for (const auto& [name, value] : saved) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

// Runs in a process of its own (GIO reads the desktop folders once per process): sets up a
// browser that writes down the GDK_BACKEND and WEBKIT_DISABLE_DMABUF_RENDERER it was given, makes
// the program's choices of both over the user's values (`user_backend`, `user_renderer`), opens a
// web address and prints what the program and the browser saw.
[[noreturn]] void open_with_recording_browser(const std::optional<std::string>& user_backend,
                                              const std::optional<std::string>& user_renderer) {
  test::TempDir dir;
  const auto seen = dir.path() / "seen";
  const auto handler = dir.path() / "browser.sh";
  test::write_file(handler, "#!/bin/sh\nprintf '%s %s' \"${GDK_BACKEND-unset}\" \"${WEBKIT_DISABLE_DMABUF_RENDERER-unset}\" > '" +
                                seen.string() + ".part' && mv '" + seen.string() + ".part' '" + seen.string() + "'\n");
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir.path() / "data" / "applications");
  test::write_file(dir.path() / "data" / "applications" / "va-recording-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + handler.string() +
                       " %u\nMimeType=x-scheme-handler/https;\n");
  // The desktop's choice of browser, as a user's settings hold it.
  std::filesystem::create_directories(dir.path() / "config");
  test::write_file(dir.path() / "config" / "mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/https=va-recording-browser.desktop\n");
  setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) setenv(name, (dir.path() / "none").c_str(), 1);
  auto put = [](const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  };
  put("GDK_BACKEND", user_backend);
  put("WEBKIT_DISABLE_DMABUF_RENDERER", user_renderer);
  auto both = [] {
    const char* backend = std::getenv("GDK_BACKEND");
    const char* renderer = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    return std::string(backend ? backend : "unset") + " " + (renderer ? renderer : "unset");
  };

  // As the shell does without a GPU render node.
  const bool own_backend = choose_x11_backend();
  const bool own_renderer = set_own_environment_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  std::string out = "program=" + both() + " own=" + (own_backend ? "yes" : "no") + "," + (own_renderer ? "yes" : "no");
  const bool opened = make_system_opener()->open_url("https://example.invalid/tr/");
  for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  out += std::string(" opened=") + (opened ? "yes" : "no") + " browser=" +
         (std::filesystem::exists(seen) ? test::read_file(seen) : std::string("never ran"));
  forget_own_environment();
  out += " after-forget=" + both();
  std::fprintf(stderr, "%s|\n", out.c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir.path(), ec);
  std::fflush(nullptr);
  std::_Exit(0);
}

TEST(OpenerDeathTest, TheProgramsOwnEnvironmentStaysWithItAndTheUsersStands) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::optional<std::string> user_backend, user_renderer;
    const char* expected;
  };
  const Case cases[] = {
      // The program's own values reach its page processes, never the browser, and are taken back
      // before a restart.
      {std::nullopt, std::nullopt,
       "program=x11 1 own=yes,yes opened=yes browser=unset unset after-forget=unset unset\\|"},
      // The user's values stand everywhere, the browser included; one the user left unset is the
      // program's own all the same.
      {"x11,wayland", "0",
       "program=x11,wayland 0 own=no,no opened=yes browser=x11,wayland 0 after-forget=x11,wayland 0\\|"},
      {"wayland", std::nullopt, "program=wayland 1 own=no,yes opened=yes browser=wayland unset after-forget=wayland unset\\|"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(open_with_recording_browser(c.user_backend, c.user_renderer), ::testing::ExitedWithCode(0), c.expected)
        << c.user_backend.value_or("unset") << " " << c.user_renderer.value_or("unset");
  }
}

TEST(SingleInstance, HandOverFramesRoundTrip) {
  std::vector<std::string> args = {"/usr/bin/velgan-atlas", "zeduziravar://auth/callback?state=x&code=y"};
  auto frame = encode_handover(args, "/home/ayşe");
  EXPECT_EQ(frame.back(), '\n');
  std::vector<std::string> a;
  std::string cwd;
  ASSERT_TRUE(decode_handover(frame.substr(0, frame.size() - 1), a, cwd));
  EXPECT_EQ(a, args);
  EXPECT_EQ(cwd, "/home/ayşe");
  for (const char* bad : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "{\"cwd\":\"/\"}", "not json"}) {
    EXPECT_FALSE(decode_handover(bad, a, cwd)) << bad;
  }
}

TEST(SingleInstance, ASecondProcessHandsItsCommandLineToTheFirst) {
  test::TempDir dir;
  std::unique_ptr<LocalInstanceGuard> first;
  ASSERT_EQ(LocalInstanceGuard::acquire(dir.path(), "app", {"velgan-atlas"}, "/", first),
            LocalInstanceGuard::Role::Primary);
  ASSERT_TRUE(first);
  std::vector<std::string> got_args;
  std::string got_cwd;
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  ASSERT_TRUE(first->listen([&](const std::vector<std::string>& a, const std::string& c) {
    got_args = a;
    got_cwd = c;
  }));
  EXPECT_EQ(std::filesystem::status(dir.path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The lock is per open file description, so a second acquire in this process competes like a
  // second launch would.
  std::atomic<int> role{-1};
  std::thread second([&] {
    std::unique_ptr<LocalInstanceGuard> none;
    role = static_cast<int>(LocalInstanceGuard::acquire(
        dir.path(), "app", {"velgan-atlas", "zeduziravar://auth/callback?state=x&code=y"}, "/work", none));
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (role.load() < 0 && std::chrono::steady_clock::now() < end) g_main_context_iteration(ctx, FALSE);
  second.join();
  EXPECT_EQ(role.load(), static_cast<int>(LocalInstanceGuard::Role::Forwarded));
  EXPECT_EQ(got_args, (std::vector<std::string>{"velgan-atlas", "zeduziravar://auth/callback?state=x&code=y"}));
  EXPECT_EQ(got_cwd, "/work");

  // Once the running instance is gone, the next launch becomes the running instance itself.
  first.reset();
  std::unique_ptr<LocalInstanceGuard> next;
  EXPECT_EQ(LocalInstanceGuard::acquire(dir.path(), "app", {"velgan-atlas"}, "/", next),
            LocalInstanceGuard::Role::Primary);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

TEST(Shortcuts, CanonicalAcceleratorsBecomeKeyGrabs) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"Ctrl+Alt+M", true},   {"Ctrl+Alt+=", true},       {"Ctrl+Alt+]", true},
                        {"Ctrl+Shift+F24", true}, {"Win+Numpad5", true},      {"Alt+PageDown", true},
                        {"Ctrl+Alt+Space", true}, {"Ctrl+Alt+NumpadAdd", true}, {"Ctrl+Alt+F25", false},
                        {"Ctrl+Alt+F05", false},  {"Hyper+M", false},         {"Ctrl+Alt+", false},
                        {"Ctrl+Alt+Mm", false},   {"", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_x11_accelerator(c.text).has_value(), c.ok) << c.text;
  auto a = parse_x11_accelerator("Ctrl+Alt+Shift+Win+M");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->modifiers, (1u << 2) | (1u << 3) | 1u | (1u << 6));  // Control, Mod1, Shift, Mod4
  EXPECT_EQ(a->keysym, 0x6du);                                        // XK_m
}

}  // namespace
}  // namespace va::platform

// Xlib's macros clash with the test framework's names, so its part of the tests comes last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace va::platform {
namespace {

XEvent key_event(Display* d, int type, unsigned long keysym, unsigned int state) {
  XEvent ev{};
  ev.xkey.type = type;
  ev.xkey.display = d;
  ev.xkey.keycode = XKeysymToKeycode(d, keysym);
  ev.xkey.state = state;
  return ev;
}

TEST(Shortcuts, GrabsReportInUsePressOnceAndRelease) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X display";
  Display* other = XOpenDisplay(nullptr);
  Display* ours = XOpenDisplay(nullptr);
  ASSERT_TRUE(other && ours);
  // Another program holds Ctrl+Alt+J.
  int taken = XKeysymToKeycode(other, XK_j);
  XGrabKey(other, taken, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  {
    X11Shortcuts shortcuts(ours);
    auto in_use = shortcuts.add("Ctrl+Alt+J");
    ASSERT_FALSE(in_use);
    EXPECT_EQ(in_use.error().code, "in_use");
    EXPECT_EQ(shortcuts.add("Ctrl+Alt+F25").error().code, "invalid");
    auto id = shortcuts.add("Ctrl+Alt+K");
    ASSERT_TRUE(id);
    EXPECT_EQ(shortcuts.add("Ctrl+Alt+K").error().code, "in_use");

    auto press = key_event(ours, KeyPress, XK_k, ControlMask | Mod1Mask | Mod2Mask);  // Num Lock on
    auto p1 = shortcuts.handle(press);
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->id, *id);
    EXPECT_TRUE(p1->pressed);
    EXPECT_FALSE(shortcuts.handle(press)) << "auto-repeat must not press again";
    auto p2 = shortcuts.handle(key_event(ours, KeyRelease, XK_k, ControlMask | Mod1Mask));
    ASSERT_TRUE(p2);
    EXPECT_FALSE(p2->pressed);
    EXPECT_FALSE(shortcuts.handle(key_event(ours, KeyPress, XK_k, ControlMask))) << "other modifiers";
    shortcuts.remove_all();
    EXPECT_FALSE(shortcuts.handle(key_event(ours, KeyPress, XK_k, ControlMask | Mod1Mask)));
  }
  XCloseDisplay(ours);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace va::platform
