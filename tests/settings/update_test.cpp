/*
 * Exercises the settings update path end to end against a real database file in a per-test
 * temporary folder, covering the save_settings, set_streamer_mode, get_settings and detect_folders
 * commands, the shared update_settings routine and logs_folder_changed. The SettingsApp fixture
 * opens the database, registers it and the settings commands with the app, swaps the event sink
 * for RecordingSink, and replaces the update hooks it checks with recorders. Each test can then
 * compare what was stored, what was announced as settings_changed, which running parts received
 * the record and how often, and which warnings were logged. Hooks that run after the update
 * releases the database lock prove that with try_lock.
 */
#include "settings/update.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "lib/clock.hpp"
#include "lib/dispatch.hpp"
#include "settings/commands.hpp"
#include "settings/log_capture.hpp"

using namespace va;
namespace fs = std::filesystem;

namespace {

// Keeps each emitted event twice, parsed and as the raw payload text. The raw text is needed
// because nlohmann::json sorts object keys, which hides the key order the payload was written in.
// Whatever emit reports back comes from accept, so a test can make announcements fail. The mutex
// lets concurrent updates emit safely, and the accessors return copies taken under it.
class RecordingSink : public EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lk(mu);
    events.emplace_back(std::string(event), nlohmann::json::parse(payload_json));
    texts.emplace_back(payload_json);
    return accept;
  }
  // Targeted emits are accepted but not recorded, so only broadcast events are counted.
  bool emit_to(std::string_view, std::string_view, std::string_view) override { return accept; }
  std::vector<std::string> taken_texts() {
    std::lock_guard lk(mu);
    return texts;
  }
  std::vector<std::pair<std::string, nlohmann::json>> taken() {
    std::lock_guard lk(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> texts;
  bool accept = true;
};

// An application with a real settings database file and the update path's hooks recorded.
class SettingsApp : public ::testing::Test {
 protected:
  // The folder is named from the test and process, e.g. test SaveHotkeyMapRules in process 4242
  // gives va-settings-update-SaveHotkeyMapRules-4242 under the temp directory. It is removed first
  // so a leftover from an earlier run cannot supply an existing database. The in_memory check
  // makes sure the tests really go through a file.
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("va-settings-update-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    app.set_paths(AppPaths{dir, std::nullopt, std::nullopt});
    auto opened = open_app_database(app);
    ASSERT_FALSE(opened.in_memory);
    db = opened.db;
    // Registering the database is what lets the commands find it; without it they answer with the
    // "must be registered" error seen in WithoutDatabase.
    app.registry().manage(db);
    sink = std::make_shared<RecordingSink>();
    app.set_event_sink(sink);
    register_settings_commands(commands);

    // The hooks are replaced after registration. Each one records the record handed to its running
    // part, so tests can count calls and compare them with what was stored.
    auto hooks = settings_hooks(app);
    hooks->set_restart_watchers([this](const Settings& s) {
      // The database lock is free while the watchers restart.
      EXPECT_TRUE(db->mu.try_lock());
      // Releases the lock the check just took, so the update path's later steps are not blocked.
      db->mu.unlock();
      restarted.push_back(s);
    });
    hooks->set_overlay([this](const Settings& s) { overlay.push_back(s); });
    hooks->set_price_tip([this](const Settings& s) { price_tip.push_back(s); });
    // Hotkey registration must also run with the database lock free.
    hooks->set_register_hotkeys([this] {
      EXPECT_TRUE(db->mu.try_lock());
      db->mu.unlock();
      ++hotkeys_registered;
    });
    // Receives a time in milliseconds; the tests expect it only when the logs folder really
    // changes and the store succeeded.
    hooks->set_phase_notify_stamp([this](int64_t now) { stamps.push_back(now); });
  }
  // The error_code overload keeps a failed removal from throwing during teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Sync commands answer directly. Async ones answer through a Resolver, which the test expects to
  // have fired by the time async returns because nothing is spawned. A missing answer becomes an
  // error reply so the test can go on.
  CommandReply call(const std::string& name, nlohmann::json args) {
    const CommandSpec* spec = commands.find(name);
    EXPECT_NE(spec, nullptr) << name;
    if (!spec->is_async()) return spec->sync(app, args);
    std::optional<CommandReply> reply;
    spec->async(app, std::move(args), Resolver([&](CommandReply r) { reply = std::move(r); }));
    EXPECT_TRUE(reply.has_value()) << name << " did not answer";
    return reply ? *reply : command_error("no answer");
  }

  Settings stored() {
    std::lock_guard lk(db->mu);
    return *load_settings(db->conn);
  }
  void store(const Settings& s) {
    std::lock_guard lk(db->mu);
    ASSERT_TRUE(store_settings(db->conn, s));
  }
  // Counts only settings_changed events; each comparison adds 0 or 1.
  size_t settings_events() {
    size_t n = 0;
    for (auto& [name, payload] : sink->taken()) n += name == "settings_changed";
    return n;
  }

  test::LogCapture log;
  fs::path dir;
  AppHandle app;
  std::shared_ptr<AppDb> db;
  std::shared_ptr<RecordingSink> sink;
  CommandTable commands;
  std::vector<Settings> restarted, overlay, price_tip;
  int hotkeys_registered = 0;
  std::vector<int64_t> stamps;
};

// Turns a record into the JSON value a caller would send as the `s` argument, going through the
// record's own text form.
nlohmann::json document(const Settings& s) { return nlohmann::json::parse(settings_json_text(s)); }

}  // namespace

// One save shows every per-field rule. "Ctrl+C" is refused, so ToggleMinimap keeps its stored
// default "Ctrl+Alt+M" and a warning names it. "alt+ctrl+k" is stored canonically as "Ctrl+Alt+K".
// streamer_mode is ignored, and an opacity of 3 ends up stored as 1.0.
TEST_F(SettingsApp, SaveKeepsStoredBindingForReservedTextAndAnnouncesStoredRecord) {
  Settings doc;
  doc.hotkeys = default_hotkeys();
  doc.hotkeys[HotkeyAction::ToggleMinimap] = "Ctrl+C";
  doc.hotkeys[HotkeyAction::NextFloor] = "alt+ctrl+k";
  doc.streamer_mode = true;  // ignored: streamer mode has its own command
  doc.minimap.opacity = 3;
  doc.language = "en";

  // The whole record goes under the single key `s`.
  auto reply = call("save_settings", {{"s", document(doc)}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());

  Settings now = stored();
  EXPECT_EQ(now.hotkeys.at(HotkeyAction::ToggleMinimap), "Ctrl+Alt+M");
  EXPECT_EQ(now.hotkeys.at(HotkeyAction::NextFloor), "Ctrl+Alt+K");
  EXPECT_FALSE(now.streamer_mode);
  EXPECT_EQ(now.minimap.opacity, 1.0);
  EXPECT_EQ(now.language, "en");

  auto events = sink->taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "settings_changed");
  // The announcement carries the stored record after these rules, not the document that was sent.
  EXPECT_EQ(events[0].second, document(now));
  EXPECT_EQ(events[0].second["minimap"]["opacity"], 1.0);
  // The record's own key order, hotkeys in action order, not the sorted order of a JSON object.
  EXPECT_EQ(sink->taken_texts().at(0), settings_json_text(now));

  // Every running part got the stored record, once; the hotkeys were registered again afterwards.
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0], now);
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay[0], now);
  ASSERT_EQ(price_tip.size(), 1u);
  EXPECT_EQ(hotkeys_registered, 1);
  EXPECT_TRUE(stamps.empty());  // the logs folder did not change
  // Exactly one warning is logged, and it names the refused action.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN geçersiz kısayol kaydedilmedi: toggle_minimap"});

  // get_settings answers the same stored record.
  auto got = call("get_settings", nlohmann::json::object());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), settings_json_text(now));  // the reply keeps the record's key order
}

// A non-default binding is stored first, so the test can tell which rule keeps it and which one
// replaces it.
TEST_F(SettingsApp, SaveHotkeyMapRules) {
  Settings custom;
  custom.hotkeys[HotkeyAction::FocusMain] = "Ctrl+Shift+F";
  store(custom);

  // An empty map keeps every stored binding.
  auto doc = document(Settings{});
  // Empty map: nothing to apply.
  doc["hotkeys"] = nlohmann::json::object();
  ASSERT_TRUE(call("save_settings", {{"s", doc}}));
  EXPECT_EQ(stored().hotkeys.at(HotkeyAction::FocusMain), "Ctrl+Shift+F");

  // A binding that does not parse keeps the stored one, a new one is stored canonically.
  doc["hotkeys"] = {{"focus_main", "Shift+F"}, {"toggle_minimap", "alt+ctrl+k"}};
  ASSERT_TRUE(call("save_settings", {{"s", doc}}));
  EXPECT_EQ(stored().hotkeys.at(HotkeyAction::FocusMain), "Ctrl+Shift+F");
  EXPECT_EQ(stored().hotkeys.at(HotkeyAction::ToggleMinimap), "Ctrl+Alt+K");

  // A document without the hotkeys key brings back the thirteen defaults.
  doc.erase("hotkeys");
  ASSERT_TRUE(call("save_settings", {{"s", doc}}));
  EXPECT_EQ(stored().hotkeys, default_hotkeys());
}

TEST_F(SettingsApp, MalformedArgumentsChangeNothing) {
  Settings before;
  before.language = "ru";
  store(before);
  struct Case {
    nlohmann::json args;
    const char* contains;
  };
  auto unknown_action = document(Settings{});
  unknown_action["hotkeys"] = {{"bogus", "Ctrl+Alt+B"}};
  auto text_opacity = document(Settings{});
  text_opacity["minimap"]["opacity"] = "0.5";
  auto exponent = document(Settings{});
  // 3e2 is the double 300.0, so the JSON holds a floating-point number even though its value is
  // whole, and the u32 field refuses it.
  exponent["price"]["dwell_ms"] = 3e2;
  // Each case must fail on the arguments, before anything is stored. The cases are a missing `s`,
  // an unknown hotkey action, an opacity given as text, a whole number written as a float, and `s`
  // that is not an object.
  for (const auto& c : std::vector<Case>{
           {nlohmann::json::object(), "command save_settings missing required key s"},
           {{{"s", unknown_action}}, "invalid args `s` for command `save_settings`"},
           {{{"s", text_opacity}}, "expected f64"},
           {{{"s", exponent}}, "u32"},
           {{{"s", 5}}, "struct Settings"},
       }) {
    auto r = call("save_settings", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << r.error();
  }
  // After all refusals the record is untouched, and nothing was announced, restarted or logged.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(settings_events(), 0u);
  EXPECT_TRUE(restarted.empty());
  EXPECT_TRUE(log.lines().empty());

  auto missing = call("set_streamer_mode", nlohmann::json::object());
  ASSERT_FALSE(missing);
  // The missing-key text is wrapped inside the invalid-args text for `on`.
  EXPECT_EQ(missing.error(),
            "invalid args `on` for command `set_streamer_mode`: command set_streamer_mode missing required key on");
  // The integer 1 is not taken as a boolean.
  auto wrong = call("set_streamer_mode", {{"on", 1}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("invalid args `on`"), std::string::npos);
  EXPECT_EQ(settings_events(), 0u);
}

// `levels` arrays (or one-member objects) inside one another, made from text: building such a value
// by nesting copies would itself walk it once per level.
nlohmann::json nested(size_t levels, bool objects, const std::string& inner = "0") {
  std::string text;
  // Each opening is at most five characters ({"a": is five), so six per level plus the inner text
  // is always enough.
  text.reserve(levels * 6 + inner.size());
  // For example, nested(2, true) builds {"a":{"a":0}} and nested(2, false) builds [[0]].
  for (size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
  text += inner;
  for (size_t i = 0; i < levels; ++i) text += objects ? '}' : ']';
  return nlohmann::json::parse(text);
}

// Goes through invoke_handler, the dispatcher's entry point, so the depth check tested here is the
// one every command's arguments pass. At 128 levels a save is accepted; at 129 it is refused with
// the argument named.
TEST_F(SettingsApp, DeeplyNestedArgumentsAreRefusedBeforeAnyCommand) {
  Settings before;
  before.language = "en";
  store(before);
  // Reads the raw stored text of every settings row, so the test can show that refused calls did
  // not rewrite even an identical record.
  auto row = [&] {
    std::lock_guard lk(db->mu);
    auto st = db->conn.prepare("SELECT value FROM settings");
    EXPECT_TRUE(st);
    std::string all;
    while (st && st->step().value_or(false)) all += st->column_text(0) + "\n";
    return all;
  };
  const std::string row_before = row();

  DispatchConfig cfg{std::make_shared<CommandTable>(commands), kCommandList};  // no spawn: tasks run on this thread
  auto dispatch = [&](const std::string& cmd, nlohmann::json args) {
    std::optional<CommandReply> reply;
    Invocation inv{cmd, std::move(args), "main", Resolver([&](CommandReply r) { reply = std::move(r); })};
    // invoke_handler is expected to report that the command was handled.
    EXPECT_TRUE(invoke_handler(cfg, app, inv));
    EXPECT_TRUE(reply.has_value()) << cmd;
    return reply ? *reply : command_error("no answer");
  };
  const std::string too_deep = "nesting deeper than 128 levels";

  // The stored record with one member the reader skips, nesting the whole argument `levels` deep.
  auto document_nesting = [&](size_t levels, bool objects) {
    auto doc = document(before);
    // The document object is itself the first level, so levels - 1 more inside it give levels in
    // all: 128 yields 127 nested values under unread.
    doc["unread"] = nested(levels - 1, objects);
    return doc;
  };
  struct Case {
    const char* name;
    std::string cmd;
    nlohmann::json args;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases;
  cases.push_back({"128 levels, arrays", "save_settings", {{"s", document_nesting(128, false)}}, ""});
  cases.push_back({"128 levels, objects", "save_settings", {{"s", document_nesting(128, true)}}, ""});
  // Both arrays and objects are refused at the same depths.
  for (bool objects : {false, true}) {
    cases.push_back({"129 levels", "save_settings", {{"s", document_nesting(129, objects)}},
                     invalid_args_text("save_settings", "s", too_deep)});
    cases.push_back({"40,000 levels", "save_settings", {{"s", nested(40000, objects)}},
                     invalid_args_text("save_settings", "s", too_deep)});
    // Every command is covered, also one that reads no argument at all.
    cases.push_back({"40,000 levels beside", "get_settings", {{"other", nested(40000, objects)}},
                     invalid_args_text("get_settings", "other", too_deep)});
  }
  // Each case's arguments are moved out once and not used again.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = dispatch(c.cmd, std::move(c.args));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Only the two accepted saves announced anything; the refused ones changed nothing.
  EXPECT_EQ(settings_events(), 2u);
  EXPECT_EQ(stored(), before);
  // The row text is identical, not just equal once loaded.
  EXPECT_EQ(row(), row_before);

  // The tree reader refuses on its own as well, for callers that come some other way.
  EXPECT_TRUE(json_node_from(nested(128, false)));
  // The standalone reader gives the same message the dispatcher wraps.
  auto deep = json_node_from(nested(40000, true));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), too_deep);
}

// A logs folder change is stamped only when the folder really differs and only after the store has
// succeeded. A failed store stamps, announces and re-applies nothing.
TEST_F(SettingsApp, LogsFolderChangeStampsGuardOnlyAfterStore) {
  auto doc = document(Settings{});
  doc["logs_dir"] = "C:\\Logs";
  // t0 and the later clock read bracket the stamp, which must be the current time.
  int64_t t0 = system_now_ms();
  ASSERT_TRUE(call("save_settings", {{"s", doc}}));
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_GE(stamps[0], t0);
  EXPECT_LE(stamps[0], system_now_ms());

  doc["logs_dir"] = "C:/Logs/";  // the same folder written differently
  ASSERT_TRUE(call("save_settings", {{"s", doc}}));
  // logs_folder_changed treats the two spellings as one folder, so there is no second stamp.
  EXPECT_EQ(stamps.size(), 1u);

  // The store fails: nothing is stamped, announced or re-applied, and the call is rejected with
  // the database's own message.
  {
    std::lock_guard lk(db->mu);
    // Aborts any insert of the settings row keyed 'phone'. The save writes that row, so every
    // store from here on fails.
    ASSERT_TRUE(db->conn.exec("CREATE TRIGGER refuse_phone BEFORE INSERT ON settings WHEN NEW.key = 'phone' "
                              "BEGIN SELECT RAISE(ABORT, 'phone refused'); END"));
  }
  size_t events = settings_events();
  doc["logs_dir"] = "D:\\Other";
  auto r = call("save_settings", {{"s", doc}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("phone refused"), std::string::npos);
  EXPECT_EQ(stamps.size(), 1u);
  EXPECT_EQ(settings_events(), events);
  // Only the two successful saves restarted the watchers.
  EXPECT_EQ(restarted.size(), 2u);
  // The second save stored its new spelling even though it did not count as a folder change.
  EXPECT_EQ(stored().logs_dir, fs::path("C:/Logs/"));
  EXPECT_TRUE(log.lines().empty());  // save_settings reports a database failure only to its caller

  // Streamer mode through its own command: the failure is "db_error".
  auto s = call("set_streamer_mode", {{"on", true}});
  ASSERT_FALSE(s);
  // This command replaces the database message with a generic code.
  EXPECT_EQ(s.error(), "db_error");
  EXPECT_FALSE(stored().streamer_mode);
  // The trigger's abort is SQLite's constraint failure with its trigger sub-code.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN ayar kaydedilemedi: SQLite ConstraintViolation (kod 1811)"});
}

// Even setting streamer mode to the value it already has stores, announces, restarts and
// re-registers hotkeys.
TEST_F(SettingsApp, StreamerModeRunsTheFullPathEvenUnchanged) {
  ASSERT_TRUE(call("set_streamer_mode", {{"on", false}}));
  EXPECT_EQ(settings_events(), 1u);
  EXPECT_EQ(restarted.size(), 1u);
  ASSERT_TRUE(call("set_streamer_mode", {{"on", true}}));
  EXPECT_TRUE(stored().streamer_mode);
  EXPECT_EQ(settings_events(), 2u);
  EXPECT_TRUE(overlay.back().streamer_mode);
  EXPECT_EQ(hotkeys_registered, 2);

  // Saving the whole record keeps the stored streamer mode.
  auto doc = document(Settings{});
  // The default document carries streamer_mode false, which save_settings does not apply.
  ASSERT_TRUE(call("save_settings", {{"s", doc}}));
  EXPECT_TRUE(stored().streamer_mode);
}

// With accept false every emit fails. The stored change stands, hotkeys are still registered, and
// a warning names the event that could not be sent.
TEST_F(SettingsApp, FailedAnnouncementKeepsChangeAndRegistersHotkeys) {
  sink->accept = false;
  ASSERT_TRUE(call("set_streamer_mode", {{"on", true}}));
  EXPECT_TRUE(stored().streamer_mode);
  EXPECT_EQ(hotkeys_registered, 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN olay arayüze gönderilemedi: settings_changed"});
}

// Four threads each add 1 to the stash level ten times. The result is 40 only if every
// read-modify-write runs whole; an overlapping pair would lose an increment. Events, hotkey
// registrations and restarts must also number one per update.
TEST_F(SettingsApp, ConcurrentUpdatesNeverOverlap) {
  // Other runs may hold the database lock while one registers its hotkeys, so count only.
  std::atomic<int> registered{0};
  settings_hooks(app)->set_register_hotkeys([&] { ++registered; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 10; ++i) {
        auto r = update_settings(app, [](const Settings& s) {
          Settings next = s;
          // operator[] creates the "stash" entry at zero on its first use.
          next.needs.hideout_levels["stash"] += 1;
          return next;
        });
        EXPECT_TRUE(r);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored().needs.hideout_levels.at("stash"), 40u);
  EXPECT_EQ(settings_events(), 40u);
  EXPECT_EQ(registered.load(), 40);
  EXPECT_EQ(restarted.size(), 40u);
}

// With no registered database, get_settings and save_settings report "must be registered", while
// set_streamer_mode answers "not_ready".
TEST(SettingsCommands, WithoutDatabase) {
  AppHandle app;
  CommandTable table;
  register_settings_commands(table);
  auto got = table.find("get_settings")->sync(app, nlohmann::json::object());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("must be registered"), std::string::npos);

  std::optional<CommandReply> reply;
  table.find("set_streamer_mode")->async(app, {{"on", true}}, Resolver([&](CommandReply r) { reply = r; }));
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error(), "not_ready");

  reply.reset();
  table.find("save_settings")->async(app, {{"s", nlohmann::json::object()}}, Resolver([&](CommandReply r) { reply = r; }));
  ASSERT_TRUE(reply && !*reply);
  EXPECT_NE(reply->error().find("must be registered"), std::string::npos);
}

TEST(SettingsCommands, DetectFoldersOnAnEmptyHomeAnswersNothingFound) {
  va::test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  for (const char* name : {"WINEPREFIX", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) ::unsetenv(name);
  AppHandle app;
  CommandTable table;
  register_settings_commands(table);
  std::optional<CommandReply> reply;
  table.find("detect_folders")->async(app, nlohmann::json::object(), Resolver([&](CommandReply r) { reply = r; }));
  ASSERT_TRUE(reply && *reply) << (reply ? reply->error() : "no reply");
  std::vector<std::string> keys;
  for (auto it = (*reply)->begin(); it != (*reply)->end(); ++it) keys.push_back(it.key());
  // The key order is checked as well as the set of keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"screenshots_dir", "screenshots_exists", "screenshots_onedrive",
                                            "logs_candidates"}));
  EXPECT_FALSE((**reply)["screenshots_exists"].get<bool>());
  EXPECT_TRUE((**reply)["logs_candidates"].empty());
}

TEST(SettingsPaths, LogsFolderComparison) {
  using P = std::optional<fs::path>;
  struct Case {
    P a, b;
    bool changed;
  };
  // Two absent folders are the same, and one absent folder counts as a change. The drive letter
  // compares without case but the rest of the path with case. Separators, a trailing slash,
  // doubled slashes and "." parts are ignored, but ".." is not resolved, so /a/../b differs from
  // /b. An absolute path differs from a relative one, and a leading "./" counts as different.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, std::nullopt, false},
           {std::nullopt, fs::path("C:\\A"), true},
           {fs::path("C:\\A"), std::nullopt, true},
           {fs::path("C:\\A"), fs::path("C:\\B"), true},
           {fs::path("C:\\Logs"), fs::path("C:/Logs/"), false},
           {fs::path("c:\\Logs"), fs::path("C:\\Logs"), false},
           {fs::path("C:\\Logs"), fs::path("C:\\logs"), true},
           {fs::path("/home/u//logs/./x/"), fs::path("/home/u/logs/x"), false},
           {fs::path("/home/u/logs"), fs::path("home/u/logs"), true},
           {fs::path("/a/../b"), fs::path("/b"), true},
           {fs::path("logs/./x"), fs::path("logs/x"), false},
           {fs::path("./logs"), fs::path("logs"), true},
       }) {
    EXPECT_EQ(logs_folder_changed(c.a, c.b), c.changed)
        << (c.a ? c.a->string() : "none") << " vs " << (c.b ? c.b->string() : "none");
  }
}

// The watcher lock is taken once per update and held while the watchers restart and the price tip
// gets the record. It is released before hotkeys are registered.
TEST_F(SettingsApp, WiredWatcherLockIsHeldUntilTheRunningPartsHaveTheRecord) {
  std::mutex watcher_mu;
  int taken = 0;
  // Probes from a new thread, whose try_lock fails exactly while some other thread holds the
  // mutex; probing from the owning thread would be undefined for std::mutex.
  auto held_elsewhere = [&] {
    bool free = false;
    std::thread([&] {
      free = watcher_mu.try_lock();
      if (free) watcher_mu.unlock();
    }).join();
    return !free;
  };
  // held_at_announce starts true so the check fails if hotkey registration never runs.
  bool held_at_restart = false, held_at_price_tip = false, held_at_announce = true;
  auto hooks = settings_hooks(app);
  hooks->set_watcher_lock([&] {
    ++taken;
    // The lock is moved out to the update path, which holds it for as long as it keeps the object.
    return std::unique_lock<std::mutex>(watcher_mu);
  });
  hooks->set_restart_watchers([&](const Settings&) { held_at_restart = held_elsewhere(); });
  hooks->set_price_tip([&](const Settings&) { held_at_price_tip = held_elsewhere(); });
  hooks->set_register_hotkeys([&] { held_at_announce = held_elsewhere(); });
  ASSERT_TRUE(call("set_streamer_mode", {{"on", true}}));
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(held_at_restart);
  EXPECT_TRUE(held_at_price_tip);
  EXPECT_FALSE(held_at_announce);
}
