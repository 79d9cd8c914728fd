/*
 * Tests global hotkeys: binding lists built from hotkey settings are handed to a ShortcutService,
 * each action's outcome is kept in a HotkeyRegistry and reported by the hotkeys_status command,
 * and presses are routed to the pages and the overlay controller. FakeShortcuts stands in for the
 * platform service. It refuses chosen accelerators, numbers successful registrations from 100 and
 * records every call with its thread. The fixture puts the fake on an OverlayApp with a real
 * settings database, so register_hotkeys reads bindings from stored settings. Other tests call
 * register_hotkey_list directly on a local registry.
 */
#include "overlay/hotkeys.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "overlay/controller.hpp"
#include "overlay/overlay_fakes.hpp"
#include "settings/log_capture.hpp"
#include "settings/update.hpp"

using namespace va;

namespace {

// A global-shortcut service that refuses the texts it is told to, hands out identifiers from 100
// and records every call with the thread that made it.
class FakeShortcuts : public ShortcutService {
 public:
  // Records the call and the thread before deciding, so refused accelerators also appear in calls.
  // Only successes consume an id, so a first run of the eleven defaults takes 100 to 110.
  Result<uint32_t> register_shortcut(const std::string& accelerator) override {
    std::lock_guard lk(mu);
    calls.push_back("register " + accelerator);
    threads.insert(std::this_thread::get_id());
    if (refused.count(accelerator)) return fail("in_use");
    return next++;
  }
  // Only records the call. The fake keeps no per-id state to clear.
  void unregister_all() override {
    std::lock_guard lk(mu);
    calls.push_back("unregister_all");
    threads.insert(std::this_thread::get_id());
  }
  // Guards the records because registration may run on a task thread, as the settings-change test
  // shows. Tests read the fields directly once that work has finished.
  std::mutex mu;
  std::set<std::string> refused;
  std::vector<std::string> calls;
  std::set<std::thread::id> threads;
  uint32_t next = 100;
};

// The eleven default bindings, in the order hotkey_binding_list yields them.
std::vector<HotkeyBinding> default_bindings() { return hotkey_binding_list(default_hotkeys()); }

// register_hotkey_list takes the lock returned by lock_record, so the registry's record stays
// locked for the whole registration. The lock is released when this helper returns.
void run(HotkeyRegistry& registry, const std::vector<HotkeyBinding>& bindings, ShortcutService* service) {
  auto lock = registry.lock_record();
  register_hotkey_list(registry, lock, bindings, service);
}

// Returns a pointer into the list, or null when the action is absent. The pointer is valid only
// while the list lives.
const HotkeyStatus* status_of(const std::vector<HotkeyStatus>& list, HotkeyAction a) {
  for (const auto& s : list)
    if (s.action == a) return &s;
  return nullptr;
}

class Hotkeys : public ::testing::Test {
 protected:
  // Manages the fake on the app's registry so register_hotkeys finds it. It then keeps the
  // HotkeyRegistry that register_hotkey_registry placed there, which the tests inspect.
  void SetUp() override {
    env.app.registry().manage<ShortcutService>(shortcuts);
    register_hotkey_registry(env.app);
    registry = env.app.registry().try_get<HotkeyRegistry>();
  }
  // Runs the hotkeys_status command with an empty object and blocks on a promise until the
  // resolver delivers the reply. A failed reply fails the test and yields JSON null.
  nlohmann::ordered_json status_reply() {
    CommandTable table;
    register_hotkey_commands(table);
    std::promise<CommandReply> p;
    table.find("hotkeys_status")->async(env.app, nlohmann::json::object(),
                                        Resolver([&](CommandReply r) { p.set_value(std::move(r)); }));
    auto r = p.get_future().get();
    EXPECT_TRUE(r);
    return r ? *r : nullptr;
  }

  overlay_test::OverlayApp env;
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  std::shared_ptr<HotkeyRegistry> registry;
};

}  // namespace

TEST_F(Hotkeys, DefaultsRegisterElevenAndTheStatusListShowsThem) {
  test::LogCapture log;
  // Before any registration the status list is an empty array, not an error.
  EXPECT_EQ(status_reply(), nlohmann::ordered_json::array());  // before the first run
  register_hotkeys(env.app);
  // One INFO line carries the count of eleven, and each binding makes exactly one register call.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO kısayollar kaydedildi: 11"});
  EXPECT_EQ(shortcuts->calls.size(), 11u);

  auto reply = status_reply();
  ASSERT_EQ(reply.size(), 11u);
  // Each status entry holds action, accelerator, ok and error in that order, with error null on
  // success.
  EXPECT_EQ(reply[0].dump(), R"({"action":"toggle_minimap","accelerator":"Ctrl+Alt+M","ok":true,"error":null})");
  for (const auto& s : reply) {
    // These two actions are not among the eleven default entries.
    EXPECT_NE(s["action"], "next_floor");
    EXPECT_NE(s["action"], "measure_distance");
    EXPECT_TRUE(s["ok"].get<bool>());
  }
}

TEST_F(Hotkeys, StatusTableOfBindingsHandedIn) {
  struct Case {
    const char* name;
    std::vector<std::pair<HotkeyAction, std::string>> changes;
    std::set<std::string> refused;
    HotkeyAction action;
    HotkeyStatus expected;
    const char* line;
  };
  // Conflicts are found after normalising the text: " alt + ctrl + m " matches Ctrl+Alt+M, and the
  // status shows the canonical form. The action later in the list fails with conflict_internal. An
  // unparsable text keeps its raw text and gets invalid, and a refusal by the service gives
  // in_use. Each case logs one WARN line counting 10 registered and naming the failed action.
  const Case cases[] = {
      {"the later action of a shared combination",
       {{HotkeyAction::FocusMain, "Ctrl+Alt+M"}},
       {},
       HotkeyAction::FocusMain,
       {HotkeyAction::FocusMain, "Ctrl+Alt+M", false, "conflict_internal"},
       "WARN kısayollar: 10 kayıtlı, kaydedilemeyen: focus_main (conflict_internal)"},
      {"the same combination written another way",
       {{HotkeyAction::FocusMain, " alt + ctrl + m "}},
       {},
       HotkeyAction::FocusMain,
       {HotkeyAction::FocusMain, "Ctrl+Alt+M", false, "conflict_internal"},
       "WARN kısayollar: 10 kayıtlı, kaydedilemeyen: focus_main (conflict_internal)"},
      {"a text that does not parse keeps its text",
       {{HotkeyAction::CycleOpacity, "Ctrl+Nope"}},
       {},
       HotkeyAction::CycleOpacity,
       {HotkeyAction::CycleOpacity, "Ctrl+Nope", false, "invalid"},
       "WARN kısayollar: 10 kayıtlı, kaydedilemeyen: cycle_opacity (invalid)"},
      {"a combination another program holds",
       {},
       {"Ctrl+Alt+M"},
       HotkeyAction::ToggleMinimap,
       {HotkeyAction::ToggleMinimap, "Ctrl+Alt+M", false, "in_use"},
       "WARN kısayollar: 10 kayıtlı, kaydedilemeyen: toggle_minimap (in_use)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HotkeyMap map = default_hotkeys();
    // Overrides one action's text in a copy of the defaults before building the binding list.
    for (const auto& [a, t] : c.changes) map[a] = t;
    FakeShortcuts service;
    service.refused = c.refused;
    HotkeyRegistry reg;
    test::LogCapture log;
    run(reg, hotkey_binding_list(map), &service);
    auto statuses = hotkey_status_snapshot(reg);
    // The snapshot still lists all eleven actions, including the failed one.
    ASSERT_EQ(statuses.size(), 11u);
    ASSERT_NE(status_of(statuses, c.action), nullptr);
    EXPECT_EQ(*status_of(statuses, c.action), c.expected);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    // Every other binding is still registered.
    EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(), [](auto& s) { return s.ok; }), 10);
  }
}

TEST_F(Hotkeys, WithoutAServiceEveryBindingIsInUse) {
  test::LogCapture log;
  HotkeyRegistry reg;
  // With a null service nothing can register, so every status reads in_use. The single WARN line
  // counts 0 and lists the failures in binding order, starting with toggle_minimap.
  run(reg, default_bindings(), nullptr);
  for (const auto& s : hotkey_status_snapshot(reg)) EXPECT_EQ(s.error, std::optional<std::string>("in_use"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("WARN kısayollar: 0 kayıtlı, kaydedilemeyen: toggle_minimap (in_use), ", 0), 0u);
}

TEST_F(Hotkeys, UnchangedBindingsRetryOnlyWhatWasInUse) {
  HotkeyRegistry reg;
  FakeShortcuts service;
  run(reg, default_bindings(), &service);
  test::LogCapture log;
  // Nothing in use: no call, no line.
  service.calls.clear();
  // The same bindings with nothing failed: the registry makes no service calls and logs nothing.
  run(reg, default_bindings(), &service);
  EXPECT_TRUE(service.calls.empty());
  EXPECT_TRUE(log.lines().empty());

  // A refusal, then the same bindings while still refused: one retry, nothing replaced.
  HotkeyRegistry held;
  service.refused = {"Ctrl+Alt+M"};
  // The held registry sees Ctrl+Alt+M refused on its first run.
  run(held, default_bindings(), &service);
  service.calls.clear();
  // Only the binding left in_use is retried, and the unchanged outcome adds no log line.
  run(held, default_bindings(), &service);
  EXPECT_EQ(service.calls, std::vector<std::string>{"register Ctrl+Alt+M"});
  EXPECT_EQ(log.lines().size(), 1u);  // only the first run's WARN

  // Once the other program lets go, the next run registers it and logs again.
  service.refused.clear();
  service.calls.clear();
  run(held, default_bindings(), &service);
  EXPECT_EQ(service.calls, std::vector<std::string>{"register Ctrl+Alt+M"});
  EXPECT_TRUE(status_of(hotkey_status_snapshot(held), HotkeyAction::ToggleMinimap)->ok);
  EXPECT_EQ(log.lines().back(), "INFO kısayollar kaydedildi: 11");
  // The retried registration took the id next − 1, which now maps to an action.
  EXPECT_TRUE(held.action_for(service.next - 1).has_value());
}

TEST_F(Hotkeys, AChangedBindingRegistersTheWholeListAnew) {
  HotkeyRegistry reg;
  FakeShortcuts service;
  run(reg, default_bindings(), &service);
  // The fake's first id goes to ToggleMinimap, the first entry of the default list.
  uint32_t first_minimap_id = 100;
  EXPECT_EQ(reg.action_for(first_minimap_id), HotkeyAction::ToggleMinimap);
  HotkeyMap map = default_hotkeys();
  map[HotkeyAction::ToggleMinimap] = "Ctrl+Shift+F5";
  service.calls.clear();
  run(reg, hotkey_binding_list(map), &service);
  // Changing one binding means one unregister_all followed by all eleven registrations, 12 calls
  // in total.
  ASSERT_EQ(service.calls.size(), 12u);
  EXPECT_EQ(service.calls[0], "unregister_all");
  EXPECT_EQ(service.calls[1], "register Ctrl+Shift+F5");
  // The old identifiers no longer name an action.
  EXPECT_FALSE(reg.action_for(first_minimap_id).has_value());
  // Ids continue from the fake's counter: the first run used 100 to 110, so the new Ctrl+Shift+F5
  // gets 111.
  EXPECT_EQ(reg.action_for(111), HotkeyAction::ToggleMinimap);
}

TEST_F(Hotkeys, UnreadableSettingsUnregisterEverything) {
  register_hotkeys(env.app);
  {
    std::lock_guard lk(env.db->mu);
    // Dropping the settings table makes the next settings read fail.
    ASSERT_TRUE(env.db->conn.exec("DROP TABLE settings"));
  }
  test::LogCapture log;
  shortcuts->calls.clear();
  register_hotkeys(env.app);
  // With unreadable settings, everything is unregistered and nothing is registered. The count 0 is
  // logged and the status list is empty again.
  EXPECT_EQ(shortcuts->calls, std::vector<std::string>{"unregister_all"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO kısayollar kaydedildi: 0"});
  EXPECT_EQ(status_reply(), nlohmann::ordered_json::array());
}

TEST_F(Hotkeys, ASettingsChangeRegistersAgainOnTheThreadThatMadeIt) {
  register_hotkeys(env.app);
  shortcuts->calls.clear();
  shortcuts->threads.clear();
  // The settings commands run as tasks off the main thread; the change re-registers there.
  std::thread task([&] {
    auto r = update_settings(env.app, [](const Settings& s) {
      Settings next = s;
      next.hotkeys[HotkeyAction::FocusMain] = "Ctrl+Alt+G";
      return next;
    });
    EXPECT_TRUE(r);
  });
  // The id is taken before join, because a joined std::thread reports a default-constructed id.
  auto task_id = task.get_id();
  task.join();
  // The FocusMain change re-registers the whole list, unregister_all plus eleven, all on the task
  // thread.
  EXPECT_EQ(shortcuts->calls.size(), 12u);
  EXPECT_EQ(shortcuts->threads, std::set<std::thread::id>{task_id});
}

TEST_F(Hotkeys, APressReachesThePagesAndTheController) {
  // The controller's inbox is created before the hotkeys, so a press has somewhere to be queued.
  auto inbox = register_overlay(env.app);
  ASSERT_TRUE(inbox);
  register_hotkeys(env.app);

  // Id 100 is toggle_minimap from the first registration, but a release is ignored. Id 9999 maps
  // to no action. Neither case emits an event or queues a message.
  handle_hotkey_press(env.app, 100, false);  // a release
  handle_hotkey_press(env.app, 9999, true);  // no action
  EXPECT_TRUE(env.sink->payloads("hotkey").empty());
  EXPECT_FALSE(inbox->try_recv().has_value());

  handle_hotkey_press(env.app, 100, true);
  const std::vector<nlohmann::json> expected = {nlohmann::json{{"action", "toggle_minimap"}}};
  EXPECT_EQ(env.sink->payloads("hotkey"), expected);
  auto m = inbox->try_recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<overlay_msg::Hotkey>(*m).action, HotkeyAction::ToggleMinimap);
  EXPECT_FALSE(inbox->try_recv().has_value());

  // An event the windows cannot take is logged; the controller still hears the press.
  test::LogCapture log;
  env.sink->accept = false;
  // Id 101 belongs to another registered binding. The sink refuses the event, yet the press still
  // reaches the inbox.
  handle_hotkey_press(env.app, 101, true);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN olay arayüze gönderilemedi: hotkey"});
  EXPECT_TRUE(inbox->try_recv().has_value());
}
