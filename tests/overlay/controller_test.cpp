/*
 * Tests OverlayController, which owns the minimap window, the raid-phase rule, the fullscreen
 * hint, streamer mode and the hotkey actions, on a fake desktop and settings database. Time is
 * never read from a clock: each message is handed over with an OverlayInstant, run_due(at) carries
 * out whatever has come due by then (phase debounce, geometry store, fullscreen test) and
 * deadline(at) tells the next due instant. Effects are read from the fake window service's call
 * log, the event sink's payloads and the stored settings. Messages that the controller or the
 * settings path send to the controller's own channel are fed back by pump, as the controller
 * thread's loop would. The HotkeyActions tests build a separate ActionDesk per case.
 */
#include "overlay/controller.hpp"

#include <gtest/gtest.h>

#include "overlay/actions.hpp"
#include "overlay/minimap.hpp"
#include "overlay/overlay_fakes.hpp"
#include "overlay/streamer.hpp"
#include "settings/log_capture.hpp"
#include "settings/update.hpp"

using namespace va;
using namespace std::chrono_literals;

namespace {

// Counts fullscreen tests and returns a set answer, so tests can see when the controller runs
// them.
class FakeProbe : public FullscreenProbe {
 public:
  bool game_in_exclusive_fullscreen() override {
    ++calls;
    return answer;
  }
  bool answer = false;
  int calls = 0;
};

// GamePhase carries the phase as its underlying byte, so tests convert RaidPhase the same way.
uint8_t phase_byte(RaidPhase p) { return static_cast<uint8_t>(p); }

// A controller on a fake desktop with one 1280 by 800 monitor, driven with made-up instants.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    env.windows->monitor_list = std::vector<MonitorInfo>{{"screen", 1, 0, 0, 1280, 800}};
    auto inbox = register_overlay(env.app);
    ASSERT_TRUE(inbox);
    receiver = std::move(*inbox);
    handle = env.app.registry().try_get<OverlayHandle>();
  }

  // start is called right after construction; it publishes the first state and runs the hotkey
  // registration hook, as the tests further down expect.
  OverlayController& make(Settings s = enabled_settings()) {
    ctl.emplace(env.app, std::move(s), handle->sender, handle->last_state, handle->streamer_on, probe);
    ctl->start();
    return *ctl;
  }
  static Settings enabled_settings() {
    Settings s;
    s.minimap.enabled = true;
    return s;
  }
  // Running due work at the same instant lets work due at once, such as the first fullscreen test
  // in a raid, happen before the caller checks.
  void phase(RaidPhase p, OverlayInstant at) {
    ctl->on_message(overlay_msg::GamePhase{phase_byte(p)}, at);
    ctl->run_due(at);
  }
  // Hands the controller every message waiting on its channel (the window hook's and the
  // settings path's).
  void pump(OverlayInstant at) {
    while (auto m = receiver.try_recv()) {
      ctl->on_message(std::move(*m), at);
      ctl->run_due(at);
    }
  }

  overlay_test::OverlayApp env;
  Receiver<OverlayMessage> receiver;
  std::shared_ptr<OverlayHandle> handle;
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  std::optional<OverlayController> ctl;
  // Every instant in these tests is t0 plus an offset.
  const OverlayInstant t0 = OverlayInstant{} + 1h;
};

}  // namespace

// The first state reflects the locked setting; later turns that leave the state as it was publish
// nothing.
TEST_F(Controller, FirstStatePublishedAtStartThenOnlyChanges) {
  Settings s = enabled_settings();
  s.minimap.locked = true;
  make(s);
  ASSERT_EQ(env.sink->payloads("overlay_changed").size(), 1u);
  EXPECT_EQ(env.sink->texts_of("overlay_changed")[0],
            R"({"visible":false,"locked":true,"streamer_mode":false,"fullscreen_hint":false})");
  EXPECT_EQ(overlay_state_json(handle->last_state->get()).dump(),
            R"({"visible":false,"locked":true,"streamer_mode":false,"fullscreen_hint":false})");
  // Nothing due: no deadline, and unchanged turns emit nothing.
  EXPECT_FALSE(ctl->deadline(t0).has_value());
  ctl->run_due(t0);
  phase(RaidPhase::Menu, t0 + 1s);
  EXPECT_EQ(env.sink->payloads("overlay_changed").size(), 1u);
}

// The phase rule waits 600 ms: InRaid at t0 sets it due at t0 + 600 ms, Menu at t0 + 300 ms
// restarts it to t0 + 900 ms, and by then the phase is back to Menu, so no window is built.
TEST_F(Controller, APhaseThatReturnsWithinTheDebounceDoesNothing) {
  make();
  phase(RaidPhase::InRaid, t0);
  // The first fullscreen test in a raid ran at once; the debounce is due next.
  EXPECT_EQ(ctl->deadline(t0), t0 + 600ms);
  phase(RaidPhase::Menu, t0 + 300ms);
  EXPECT_EQ(ctl->deadline(t0 + 300ms), t0 + 900ms);
  ctl->run_due(t0 + 899ms);
  EXPECT_TRUE(ctl->phase_due.has_value());
  ctl->run_due(t0 + 900ms);
  EXPECT_FALSE(ctl->deadline(t0 + 900ms).has_value());
  EXPECT_EQ(env.windows->count("create"), 0u);
  EXPECT_FALSE(ctl->visible);

  // A raid that holds shows it, Matching keeps it, the menu hides it again.
  phase(RaidPhase::InRaid, t0 + 2s);
  // InRaid at 2 s holds until 2.6 s, so the debounce applies it and the minimap is shown.
  ctl->run_due(t0 + 2600ms);
  EXPECT_TRUE(ctl->visible);
  phase(RaidPhase::Matching, t0 + 3s);
  ctl->run_due(t0 + 3600ms);
  EXPECT_TRUE(ctl->visible);
  phase(RaidPhase::Menu, t0 + 4s);
  ctl->run_due(t0 + 4600ms);
  EXPECT_FALSE(ctl->visible);
  EXPECT_EQ(env.windows->count("hide minimap"), 1u);
}

// With the minimap disabled the phase rule still records the applied phase but shows nothing;
// explicit Show and the toggle hotkey still act.
TEST_F(Controller, DisabledMinimapIgnoresPhasesButNotShowOrTheHotkey) {
  make(Settings{});
  phase(RaidPhase::InRaid, t0);
  ctl->run_due(t0 + 600ms);
  EXPECT_FALSE(ctl->visible);
  EXPECT_EQ(ctl->applied_phase, RaidPhase::InRaid);  // the rule still advances

  std::optional<OverlayState> replied;
  // The reply callback is invoked during on_message, so `replied` is set on return.
  ctl->on_message(overlay_msg::Show{true, [&](const OverlayState& s) { replied = s; }}, t0 + 1s);
  ASSERT_TRUE(replied);
  EXPECT_TRUE(replied->visible);
  // Showing again changes nothing and still replies.
  replied.reset();
  ctl->on_message(overlay_msg::Show{true, [&](const OverlayState& s) { replied = s; }}, t0 + 1s);
  ASSERT_TRUE(replied);
  EXPECT_EQ(env.windows->count("create"), 1u);

  ctl->on_message(overlay_msg::Hotkey{HotkeyAction::ToggleMinimap}, t0 + 2s);
  EXPECT_FALSE(ctl->visible);
  ctl->on_message(overlay_msg::Hotkey{HotkeyAction::ToggleMinimap}, t0 + 3s);
  EXPECT_TRUE(ctl->visible);
  // Shown again, not built again, and without taking the focus.
  EXPECT_EQ(env.windows->count("create"), 1u);
  EXPECT_EQ(env.windows->count("show_no_activate minimap"), 1u);
}

// Consistent with a 24-unit margin from the top-right corner: the 1920-pixel monitor at 1.5 is
// 1280 logical units wide, 1280 − 300 − 24 = 956; multiplying 956, 24 and 300 by 1.5 gives the
// physical 1434, 36 and 450.
TEST_F(Controller, MinimapIsBuiltAsANonActivatingToolWindowAtTheTopRight) {
  Settings s = enabled_settings();
  s.minimap.locked = true;
  env.windows->monitor_list = std::vector<MonitorInfo>{{"HDMI-1", 1.5, 0, 0, 1920, 1080}};
  make(s);
  ctl->on_message(overlay_msg::Show{true, {}}, t0);
  auto w = env.windows->window("minimap");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.page, "/overlay.html");
  EXPECT_EQ(w->spec.title, "Velgan Atlas");
  // Logical units for the builder, physical pixels afterwards.
  EXPECT_EQ(*w->spec.x, 956);
  EXPECT_EQ(*w->spec.y, 24);
  EXPECT_EQ(w->spec.width, 300);
  EXPECT_EQ(w->pos, (WindowPoint{1434, 36}));
  EXPECT_EQ(w->size, (WindowSize{450, 450}));
  EXPECT_FALSE(w->spec.decorations);
  EXPECT_TRUE(w->spec.transparent);
  EXPECT_TRUE(w->spec.always_on_top);
  EXPECT_TRUE(w->spec.skip_taskbar);
  EXPECT_TRUE(w->spec.skip_pager);
  EXPECT_FALSE(w->spec.focus);
  EXPECT_FALSE(w->spec.focus_on_map);
  EXPECT_FALSE(w->spec.resizable);
  EXPECT_TRUE(w->ignore_cursor);
  EXPECT_TRUE(w->tool_style);

  // Unlocking makes it take clicks and resizable; locking while hidden waits for the next show.
  Settings unlocked = s;
  unlocked.minimap.locked = false;
  ctl->on_message(overlay_msg::Settings{unlocked}, t0 + 1s);
  EXPECT_FALSE(env.windows->window("minimap")->ignore_cursor);
  EXPECT_TRUE(env.windows->window("minimap")->resizable);
  ctl->on_message(overlay_msg::Show{false, {}}, t0 + 2s);
  ctl->on_message(overlay_msg::Settings{s}, t0 + 3s);
  EXPECT_FALSE(env.windows->window("minimap")->ignore_cursor);
  ctl->on_message(overlay_msg::Show{true, {}}, t0 + 4s);
  EXPECT_TRUE(env.windows->window("minimap")->ignore_cursor);
}

// Five moves 100 ms apart each restart a 500 ms store timer; the last, at t0 + 1.4 s with x = 100
// + 4 × 10 = 140, makes the store due at t0 + 1.9 s and it happens once.
TEST_F(Controller, ADragStoresThePlaceOnceAndACloseFirstStoresNothing) {
  make();
  ctl->on_message(overlay_msg::Show{true, {}}, t0);
  pump(t0);  // the build's own events
  // Clears the store scheduled by the build's own events so only the drag counts.
  ctl->geometry_due.reset();

  for (int i = 0; i < 5; ++i) {
    env.windows->user_moves("minimap", 100 + i * 10, 200);
    pump(t0 + 1s + i * 100ms);
  }
  EXPECT_EQ(ctl->deadline(t0 + 1400ms), t0 + 1900ms);
  ctl->run_due(t0 + 1899ms);
  EXPECT_FALSE(env.stored("minimap_geometry").has_value());
  ctl->run_due(t0 + 1900ms);
  EXPECT_EQ(env.stored("minimap_geometry"),
            std::optional<std::string>(R"({"entries":[{"monitor":"screen@1280x800@1.00","x":140,"y":200,"w":300,"h":300}]})"));

  // The next build uses the remembered place.
  env.windows->user_moves("minimap", 500, 400);
  pump(t0 + 3s);
  // Closing the window drops the store pending for the move to 500, 400: no deadline remains and
  // the stored x stays 140.
  env.windows->destroy("minimap");
  pump(t0 + 3100ms);
  EXPECT_FALSE(ctl->minimap);
  EXPECT_FALSE(ctl->visible);
  EXPECT_FALSE(ctl->deadline(t0 + 3100ms).has_value());
  ctl->run_due(t0 + 4s);
  EXPECT_NE(env.stored("minimap_geometry")->find("\"x\":140"), std::string::npos);

  ctl->on_message(overlay_msg::Show{true, {}}, t0 + 5s);
  auto w = env.windows->window("minimap");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->pos, (WindowPoint{140, 200}));
  // The rebuilt window is the second one, id 1, placed at the remembered 140, 200.
  EXPECT_EQ(w->spec.window_id, 1u);
  // Late events of the destroyed window (id 0) touch nothing.
  ctl->on_message(overlay_msg::MinimapClosed{0}, t0 + 6s);
  EXPECT_TRUE(ctl->minimap);
}

// Hiding performs a pending geometry store at once and clears its deadline.
TEST_F(Controller, HidingWithAPendingStoreStoresFirst) {
  make();
  ctl->on_message(overlay_msg::Show{true, {}}, t0);
  env.windows->user_moves("minimap", 10, 20);
  pump(t0 + 100ms);
  ctl->on_message(overlay_msg::Show{false, {}}, t0 + 200ms);
  EXPECT_NE(env.stored("minimap_geometry")->find("\"x\":10,\"y\":20"), std::string::npos);
  EXPECT_FALSE(ctl->geometry_due.has_value());
}

// Grow takes 300 to 345 and schedules a store 500 ms later; shrink from 345 returns to 300.
TEST_F(Controller, HotkeyResizeStepsAndStoresLater) {
  make();
  ctl->on_message(overlay_msg::Show{true, {}}, t0);
  ctl->on_message(overlay_msg::Hotkey{HotkeyAction::MinimapGrow}, t0 + 1s);
  EXPECT_EQ(env.windows->window("minimap")->size, (WindowSize{345, 345}));
  EXPECT_EQ(ctl->geometry_due, t0 + 1500ms);
  ctl->on_message(overlay_msg::Hotkey{HotkeyAction::MinimapShrink}, t0 + 1200ms);
  EXPECT_EQ(env.windows->window("minimap")->size, (WindowSize{300, 300}));
}

// An entry without `h` makes the whole geometry group unreadable, so the default place 956, 24 is
// used and one warning is logged.
TEST_F(Controller, StoredGeometryThatCannotBeReadFallsBackWithOneWarning) {
  test::LogCapture log;
  {
    std::lock_guard lk(env.db->mu);
    ASSERT_TRUE(write_setting_text(env.db->conn, "minimap_geometry",
                                   R"({"entries":[{"monitor":"screen@1280x800@1.00","x":1,"y":2,"w":300}]})"));
  }
  make();
  ctl->on_message(overlay_msg::Show{true, {}}, t0);
  EXPECT_EQ(env.windows->window("minimap")->pos, (WindowPoint{956, 24}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN ayar grubu okunamadı, varsayılan kullanıldı: minimap_geometry"});
}

// A failed build logs one error and leaves the minimap hidden; the next Show tries the build
// again.
TEST_F(Controller, AWindowThatCannotBeBuiltStaysHiddenAndIsTriedAgain) {
  test::LogCapture log;
  env.windows->fail_create = true;
  make();
  ctl->on_message(overlay_msg::Show{true, {}}, t0);
  EXPECT_FALSE(ctl->visible);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR minimap penceresi açılamadı"});
  env.windows->fail_create = false;
  ctl->on_message(overlay_msg::Show{true, {}}, t0 + 1s);
  EXPECT_TRUE(ctl->visible);
}

// Disabling hides the minimap; enabling again does not show it until a phase or Show asks.
TEST_F(Controller, TurningTheMinimapOffHidesItAndOnShowsNothing) {
  make();
  ctl->on_message(overlay_msg::Show{true, {}}, t0);
  ctl->on_message(overlay_msg::Settings{Settings{}}, t0 + 1s);
  EXPECT_FALSE(ctl->visible);
  ctl->on_message(overlay_msg::Settings{enabled_settings()}, t0 + 2s);
  EXPECT_FALSE(ctl->visible);
}

// In a raid the first fullscreen test runs on entry and the next 5 s later; the menu runs none and
// keeps the last hint. At t0 + 30 s the last test is 25 s old, so the test runs on entry.
TEST_F(Controller, FullscreenHintIsTestedEveryFiveSecondsInARaidAndKeptInTheMenu) {
  make();
  probe->answer = true;
  phase(RaidPhase::InRaid, t0);
  EXPECT_EQ(probe->calls, 1);
  EXPECT_TRUE(handle->last_state->get().fullscreen_hint);
  EXPECT_EQ(ctl->deadline(t0 + 1s), t0 + 600ms);
  ctl->run_due(t0 + 4s);
  EXPECT_EQ(probe->calls, 1);
  EXPECT_EQ(ctl->deadline(t0 + 4s), t0 + 5s);
  ctl->run_due(t0 + 5s);
  EXPECT_EQ(probe->calls, 2);

  probe->answer = false;
  phase(RaidPhase::Menu, t0 + 6s);
  ctl->run_due(t0 + 20s);
  EXPECT_EQ(probe->calls, 2);
  EXPECT_TRUE(ctl->fullscreen_hint);
  EXPECT_FALSE(ctl->deadline(t0 + 20s).has_value());
  // Back in a raid the first test runs at once, as the last one is old.
  phase(RaidPhase::InRaid, t0 + 30s);
  EXPECT_EQ(probe->calls, 3);
  EXPECT_FALSE(ctl->fullscreen_hint);
}

// Only the main window exists here, since the minimap is not shown. The fake desktop cannot hide
// windows from capture, so an info line and then a warning are logged.
TEST_F(Controller, StreamerModeProtectsEveryWindowAndSaysWhenItCannot) {
  test::LogCapture log;
  WindowSpec main_window;
  main_window.label = "main";
  env.windows->create_window(main_window);
  Settings s = enabled_settings();
  s.streamer_mode = true;
  make(s);
  EXPECT_TRUE(handle->streamer_on->load());
  EXPECT_EQ(env.windows->count("protect on main"), 1u);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO yayıncı modu açık: pencereler yakalamadan gizlendi",
                                                   "WARN yayıncı modu: bu masaüstünde pencereler ekran yakalamadan gizlenemiyor"}));
  // An unchanged save touches no window and writes nothing.
  ctl->on_message(overlay_msg::Settings{s}, t0);
  EXPECT_EQ(env.windows->count("protect"), 1u);
  EXPECT_EQ(log.lines().size(), 2u);
  // A window that becomes ready later is protected by the guard while the flag is on.
  streamer_guard_on_window_ready(env.app, "pricetip");
  EXPECT_EQ(env.windows->count("protect on pricetip"), 1u);

  Settings off = s;
  off.streamer_mode = false;
  ctl->on_message(overlay_msg::Settings{off}, t0 + 1s);
  EXPECT_FALSE(handle->streamer_on->load());
  EXPECT_EQ(env.windows->count("protect off main"), 1u);
  EXPECT_EQ(log.lines().back(), "INFO yayıncı modu kapalı");
  streamer_guard_on_window_ready(env.app, "later");
  EXPECT_EQ(env.windows->count("protect on later"), 0u);
}

// start runs the register_hotkeys hook installed in the settings hooks exactly once.
TEST_F(Controller, StartRegistersTheHotkeysThroughTheSettingsSlot) {
  int runs = 0;
  settings_hooks(env.app)->set_register_hotkeys([&] { ++runs; });
  make();
  EXPECT_EQ(runs, 1);
}

namespace {

// One controller on a settings database of its own holding `record`, with the minimap shown or
// not, for the table of hotkey actions.
struct ActionDesk {
  // The record is stored in the desk's own database, so actions that save read and write it there;
  // with_database false leaves the app without one.
  explicit ActionDesk(const Settings& record, bool shown, bool with_database = true) : env(with_database) {
    env.windows->monitor_list = std::vector<MonitorInfo>{{"screen", 1, 0, 0, 1280, 800}};
    WindowSpec main_window;
    main_window.label = "main";
    env.windows->create_window(main_window);
    if (env.db) {
      std::lock_guard lk(env.db->mu);
      EXPECT_TRUE(store_settings(env.db->conn, record));
    }
    receiver = std::move(*register_overlay(env.app));
    handle = env.app.registry().try_get<OverlayHandle>();
    // A PriceTipChannel is registered so the price lookup action has somewhere to send; each
    // message received counts as one lookup.
    auto [sender, inbox] = make_channel<PriceTipChannel::Message>();
    price_tip = std::move(inbox);
    env.app.registry().manage(std::make_shared<PriceTipChannel>(sender));
    // No fullscreen probe is passed to this controller.
    ctl.emplace(env.app, record, handle->sender, handle->last_state, handle->streamer_on, nullptr);
    ctl->start();
    if (shown) ctl->on_message(overlay_msg::Show{true, {}}, t0);
    // Absorbs the build's own events, and the call log is cleared so each case compares only the
    // calls its press makes.
    pump(t0);
    env.windows->clear_calls();
  }
  // The press, then every message it sent to the controller, as the thread would handle them.
  void press(HotkeyAction action, OverlayInstant at) {
    ctl->on_message(overlay_msg::Hotkey{action}, at);
    pump(at);
  }
  void pump(OverlayInstant at) {
    while (auto m = receiver.try_recv()) {
      ctl->on_message(std::move(*m), at);
      ctl->run_due(at);
    }
    // Runs due work once more so anything the press left due at this instant happens even when no
    // message arrived.
    ctl->run_due(at);
  }

  overlay_test::OverlayApp env;
  Receiver<OverlayMessage> receiver;
  Receiver<PriceTipChannel::Message> price_tip;
  std::shared_ptr<OverlayHandle> handle;
  std::optional<OverlayController> ctl;
  const OverlayInstant t0 = OverlayInstant{} + 1h;
};

// Zoom 1 and opacity 0.85 are the starting points of the step cases below: zoom 1 steps to 1.25 or
// 0.75, opacity 0.85 steps to 1.
Settings known_record() {
  Settings s;
  s.minimap.enabled = true;
  s.minimap.locked = false;
  s.minimap.zoom = 1;
  s.minimap.opacity = 0.85;
  s.price.hover = false;
  s.streamer_mode = false;
  return s;
}

// What apply_tool_window_style asks of the minimap after every change of its form.
const std::vector<std::string> kToolStyle = {"skip_taskbar minimap", "skip_pager minimap", "accept_focus minimap",
                                             "focus_on_map minimap", "on_top minimap"};

// Appends the five tool-style calls that follow every change of the minimap's form.
std::vector<std::string> with_style(std::vector<std::string> calls) {
  calls.insert(calls.end(), kToolStyle.begin(), kToolStyle.end());
  return calls;
}

using Edit = std::function<void(Settings&)>;

}  // namespace

// Each case starts from the known record with its `before` edit, presses once at t0 + 1 s and
// compares the stored record, settings_changed payloads, window calls, new overlay states and
// price lookups. The clamp cases (zoom at 4 or 0.5) still give a `saved` edit, so a store and one
// settings_changed are expected even though the value does not change. Grow and shrink keep the
// centre 1106, 174 within rounding: 1106 − 172.5 rounds to 934, 1106 − 130.5 to 976.
TEST(HotkeyActions, EachActionSavesCallsAndAnnouncesWhatItShould) {
  struct Case {
    const char* name;
    HotkeyAction action;
    Edit before;  // how the stored record differs from the known one
    bool shown;
    Edit saved;  // the one change the action stores; none when it stores nothing
    std::vector<std::string> calls;
    std::optional<std::string> overlay_changed;  // the state announced by the press
    int lookups = 0;                              // messages to the price tooltip
  };
  const Edit none;
  const Case cases[] = {
      {"toggle_minimap hides", HotkeyAction::ToggleMinimap, none, true, none, {"hide minimap"},
       R"({"visible":false,"locked":false,"streamer_mode":false,"fullscreen_hint":false})"},
      {"toggle_minimap builds", HotkeyAction::ToggleMinimap, none, false, none,
       with_style({"create minimap", "position 956,24 minimap", "size 300x300 minimap"}),
       R"({"visible":true,"locked":false,"streamer_mode":false,"fullscreen_hint":false})"},
      {"click through on", HotkeyAction::ToggleClickThrough, none, true,
       [](Settings& s) { s.minimap.locked = true; },
       with_style({"ignore_cursor on minimap", "resizable off minimap"}),
       R"({"visible":true,"locked":true,"streamer_mode":false,"fullscreen_hint":false})"},
      {"click through off", HotkeyAction::ToggleClickThrough, [](Settings& s) { s.minimap.locked = true; }, true,
       [](Settings& s) { s.minimap.locked = false; },
       with_style({"ignore_cursor off minimap", "resizable on minimap"}),
       R"({"visible":true,"locked":false,"streamer_mode":false,"fullscreen_hint":false})"},
      {"zoom in", HotkeyAction::MinimapZoomIn, none, true, [](Settings& s) { s.minimap.zoom = 1.25; }, {}, {}},
      {"zoom in between steps", HotkeyAction::MinimapZoomIn, [](Settings& s) { s.minimap.zoom = 1.1; }, true,
       [](Settings& s) { s.minimap.zoom = 1.25; }, {}, {}},
      {"zoom in at the top", HotkeyAction::MinimapZoomIn, [](Settings& s) { s.minimap.zoom = 4; }, true,
       [](Settings& s) { s.minimap.zoom = 4; }, {}, {}},
      {"zoom out", HotkeyAction::MinimapZoomOut, none, true, [](Settings& s) { s.minimap.zoom = 0.75; }, {}, {}},
      {"zoom out between steps", HotkeyAction::MinimapZoomOut, [](Settings& s) { s.minimap.zoom = 0.6; }, true,
       [](Settings& s) { s.minimap.zoom = 0.5; }, {}, {}},
      {"zoom out at the bottom", HotkeyAction::MinimapZoomOut, [](Settings& s) { s.minimap.zoom = 0.5; }, true,
       [](Settings& s) { s.minimap.zoom = 0.5; }, {}, {}},
      {"opacity step", HotkeyAction::CycleOpacity, none, true, [](Settings& s) { s.minimap.opacity = 1; }, {}, {}},
      {"opacity wraps", HotkeyAction::CycleOpacity, [](Settings& s) { s.minimap.opacity = 1; }, true,
       [](Settings& s) { s.minimap.opacity = 0.25; }, {}, {}},
      {"opacity off the cycle", HotkeyAction::CycleOpacity, [](Settings& s) { s.minimap.opacity = 0.3; }, true,
       [](Settings& s) { s.minimap.opacity = 0.5; }, {}, {}},
      {"hover price on", HotkeyAction::ToggleHoverPrice, none, true, [](Settings& s) { s.price.hover = true; }, {}, {}},
      {"hover price off", HotkeyAction::ToggleHoverPrice, [](Settings& s) { s.price.hover = true; }, true,
       [](Settings& s) { s.price.hover = false; }, {}, {}},
      {"streamer mode on", HotkeyAction::ToggleStreamerMode, none, true, [](Settings& s) { s.streamer_mode = true; },
       {"protect on main", "protect on minimap"},
       R"({"visible":true,"locked":false,"streamer_mode":true,"fullscreen_hint":false})"},
      {"streamer mode off", HotkeyAction::ToggleStreamerMode, [](Settings& s) { s.streamer_mode = true; }, true,
       [](Settings& s) { s.streamer_mode = false; }, {"protect off main", "protect off minimap"},
       R"({"visible":true,"locked":false,"streamer_mode":false,"fullscreen_hint":false})"},
      {"price lookup", HotkeyAction::PriceLookup, none, true, none, {}, {}, 1},
      {"focus main", HotkeyAction::FocusMain, none, true, none, {"focus main"}, {}},
      {"grow", HotkeyAction::MinimapGrow, none, true, none,
       with_style({"position 934,2 minimap", "size 345x345 minimap"}), {}},
      {"shrink", HotkeyAction::MinimapShrink, none, true, none,
       with_style({"position 976,44 minimap", "size 261x261 minimap"}), {}},
      {"grow while hidden", HotkeyAction::MinimapGrow, none, false, none, {}, {}},
      {"next floor", HotkeyAction::NextFloor, none, true, none, {}, {}},
      {"measure distance", HotkeyAction::MeasureDistance, none, true, none, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings record = known_record();
    if (c.before) c.before(record);
    ActionDesk desk(record, c.shown);
    // States published by start and the build are counted first so only those caused by the press
    // are compared.
    size_t announced = desk.env.sink->texts_of("overlay_changed").size();

    desk.press(c.action, desk.t0 + 1s);

    Settings expected = record;
    if (c.saved) c.saved(expected);
    EXPECT_EQ(settings_json_text(desk.env.settings()), settings_json_text(expected));
    auto changed = desk.env.sink->payloads("settings_changed");
    if (c.saved) {
      ASSERT_EQ(changed.size(), 1u);
      EXPECT_EQ(changed[0], nlohmann::json::parse(settings_json_text(expected)));
      // The controller runs on the record the path sent it.
      EXPECT_EQ(settings_json_text(desk.ctl->settings), settings_json_text(expected));
    } else {
      EXPECT_TRUE(changed.empty());
    }
    EXPECT_EQ(desk.env.windows->calls(), c.calls);
    auto states = desk.env.sink->texts_of("overlay_changed");
    // Only the states announced after the press.
    std::vector<std::string> new_states(states.begin() + static_cast<std::ptrdiff_t>(announced), states.end());
    EXPECT_EQ(new_states, c.overlay_changed ? std::vector<std::string>{*c.overlay_changed} : std::vector<std::string>{});
    int lookups = 0;
    // Each PriceLookup press sends one empty message to the price tooltip channel.
    while (auto m = desk.price_tip.try_recv()) {
      EXPECT_FALSE(m->has_value()) << "a lookup carries no settings";
      ++lookups;
    }
    EXPECT_EQ(lookups, c.lookups);
  }
}

// For every action that saves, a refused write logs two warnings and a missing database one, and
// neither stores, announces nor touches a window.
TEST(HotkeyActions, ASettingThatCannotBeSavedIsLoggedAndChangesNothing) {
  const HotkeyAction saving[] = {HotkeyAction::ToggleClickThrough, HotkeyAction::MinimapZoomIn,
                                 HotkeyAction::MinimapZoomOut,     HotkeyAction::CycleOpacity,
                                 HotkeyAction::ToggleHoverPrice,   HotkeyAction::ToggleStreamerMode};
  for (HotkeyAction action : saving) {
    SCOPED_TRACE(std::string(hotkey_action_name(action)));
    {
      // The database refuses the write.
      test::LogCapture log;
      ActionDesk desk(known_record(), true);
      {
        std::lock_guard lk(desk.env.db->mu);
        ASSERT_TRUE(desk.env.db->conn.exec("PRAGMA query_only = ON"));
      }
      desk.press(action, desk.t0 + 1s);
      auto lines = log.lines();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].rfind("WARN ayar kaydedilemedi: ", 0), 0u) << lines[0];
      EXPECT_EQ(lines[1], "WARN overlay: ayar kaydedilemedi (db_error)");
      EXPECT_EQ(settings_json_text(desk.env.settings()), settings_json_text(known_record()));
      EXPECT_TRUE(desk.env.sink->payloads("settings_changed").empty());
      EXPECT_TRUE(desk.env.windows->calls().empty());
    }
    {
      // Before the database is open.
      test::LogCapture log;
      ActionDesk desk(known_record(), true, false);
      desk.press(action, desk.t0 + 1s);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN overlay: ayar kaydedilemedi (not_ready)"});
      EXPECT_TRUE(desk.env.sink->payloads("settings_changed").empty());
      EXPECT_TRUE(desk.env.windows->calls().empty());
    }
  }
}

// Both presses are handled before any pump, so the second reads the record the first stored and
// flips it back. The controller then receives both Settings messages in order and applies locking
// and unlocking in turn, each followed by the tool-style calls.
TEST(HotkeyActions, ClickThroughPressedTwiceQuicklyFlipsTheStoredLockTwice) {
  ActionDesk desk(known_record(), true);
  // Both presses land before the controller's next turn.
  desk.ctl->on_message(overlay_msg::Hotkey{HotkeyAction::ToggleClickThrough}, desk.t0 + 1s);
  EXPECT_TRUE(desk.env.settings().minimap.locked);
  desk.ctl->on_message(overlay_msg::Hotkey{HotkeyAction::ToggleClickThrough}, desk.t0 + 1s);
  EXPECT_FALSE(desk.env.settings().minimap.locked);
  auto changed = desk.env.sink->payloads("settings_changed");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0]["minimap"]["locked"], true);
  EXPECT_EQ(changed[1]["minimap"]["locked"], false);
  // The controller applies both records in order and ends where it began.
  desk.pump(desk.t0 + 1s);
  EXPECT_EQ(desk.env.windows->calls(),
            (std::vector<std::string>{"ignore_cursor on minimap", "resizable off minimap", "skip_taskbar minimap",
                                      "skip_pager minimap", "accept_focus minimap", "focus_on_map minimap",
                                      "on_top minimap", "ignore_cursor off minimap", "resizable on minimap",
                                      "skip_taskbar minimap", "skip_pager minimap", "accept_focus minimap",
                                      "focus_on_map minimap", "on_top minimap"}));
  EXPECT_FALSE(desk.env.windows->window("minimap")->ignore_cursor);
  EXPECT_FALSE(desk.ctl->settings.minimap.locked);
}
