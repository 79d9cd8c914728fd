// The held remote configuration: the verdict, the parser switches with their log lines, the event,
// the view's JSON, the cached copy and the commands that answer by the verdict.
#include "app/command_table.hpp"
#include "app_config/state.hpp"

#include <gtest/gtest.h>

#include "app/run.hpp"
#include "app_config/remote_fixture.hpp"
#include "lib/dispatch.hpp"
#include "quests/store.hpp"
#include "settings/log_capture.hpp"
#include "settings/store.hpp"

namespace va {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using test::config_of;

// One AppHandle with a refusable sink, the state and the parser flags. The state is registered
// under its own type and again as UpdateRequirement and KillSwitches, so lookups through either
// interface reach the same object.
struct Registered {
  AppHandle app;
  std::shared_ptr<test::RemoteSink> sink = std::make_shared<test::RemoteSink>();
  // The state holds the running version that its verdicts are compared against.
  std::shared_ptr<RemoteConfigState> state = std::make_shared<RemoteConfigState>("1.1.2");
  std::shared_ptr<KillSwitchFlags> flags = std::make_shared<KillSwitchFlags>();
  Registered() {
    app.set_event_sink(sink);
    app.registry().manage(state);
    app.registry().manage(std::static_pointer_cast<UpdateRequirement>(state));
    app.registry().manage(std::static_pointer_cast<KillSwitches>(state));
    app.registry().manage(flags);
  }
};

// An update is required only when the minimum is above 1.1.2. 1.1.2-beta.1 sorts below the running
// release, and an absent minimum requires nothing; all three readers must agree.
TEST(RemoteConfigVerdict, AtOneOneTwo) {
  struct Case {
    const char* minimum;
    bool required;
  };
  for (auto c : {Case{nullptr, false}, Case{"1.1.2", false}, Case{"1.1.3", true}, Case{"1.1.2-beta.1", false},
                 Case{"1.2.0", true}, Case{"1.1.1", false}}) {
    Registered r;
    std::string doc = c.minimum ? std::string(R"([{"key":"min_supported_version","value":")") + c.minimum + "\"}]"
                                : std::string("[]");
    apply_remote_config(r.app, config_of(doc.c_str()));
    const char* label = c.minimum ? c.minimum : "absent";
    EXPECT_EQ(snapshot_remote_config(*r.state).update_required, c.required) << label;
    EXPECT_EQ(update_required(r.app), c.required) << label;
    EXPECT_EQ(remote_config_update_required(r.app), std::optional<bool>(c.required)) << label;
  }
  // With no state registered, the optional reader reports nothing and the plain reader says no
  // update is needed.
  AppHandle bare;
  EXPECT_EQ(remote_config_update_required(bare), std::nullopt);
  EXPECT_FALSE(update_required(bare));
}

// Applying an equal record a second time emits nothing, so the second event comes from the empty
// record. ocr has no flag and no log line, while each parser switch logs once when turned off and
// once when turned on, in name order.
TEST(RemoteConfigApply, SameRecordTwiceEmitsOnceAndSwitchesLogEachChangeOnce) {
  test::LogCapture log;
  Registered r;
  auto store = std::make_shared<quests::QuestStore>(*Database::open_memory());
  // With the quest store registered, the quest_parser switch reaches that store's quest_parser_off
  // flag.
  r.app.registry().manage(store);
  auto on = config_of(R"([{"key":"kill_switches","value":["screenshot_parser","quest_parser","ocr"]}])");
  apply_remote_config(r.app, on);
  apply_remote_config(r.app, on);
  EXPECT_TRUE(r.flags->screenshot_parser_disabled->load());
  EXPECT_FALSE(r.flags->log_parser_disabled->load());
  EXPECT_TRUE(store->quest_parser_off->load());
  EXPECT_TRUE(kill_switch_active(*r.state, "ocr"));
  EXPECT_FALSE(kill_switch_active(*r.state, "maps_pack"));
  EXPECT_FALSE(kill_switch_active(*r.state, "activity"));
  // Names are matched exactly, so OCR is not ocr.
  EXPECT_FALSE(kill_switch_active(*r.state, "OCR"));
  // Other features ask through the registry; the account's "activity" is never a switch.
  EXPECT_TRUE(kill_switch_active(r.app, "ocr"));
  EXPECT_FALSE(kill_switch_active(r.app, "activity"));
  AppHandle bare;
  EXPECT_FALSE(kill_switch_active(bare, "ocr"));

  apply_remote_config(r.app, config_of("[]"));
  EXPECT_FALSE(r.flags->screenshot_parser_disabled->load());
  EXPECT_FALSE(store->quest_parser_off->load());
  auto events = r.sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "remote_config_changed");
  // The payload is the view, keys in their fixed order.
  EXPECT_EQ(events[1].second.dump(), remote_config_view_json(RemoteConfigView{}).dump());
  EXPECT_EQ(events[0].second["kill_switches"], ojson({"ocr", "quest_parser", "screenshot_parser"}));
  EXPECT_EQ(events[1].second["kill_switches"], ojson::array());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "WARN uzak yapılandırma: quest_parser kapatıldı (logdan görev olayı işlenmiyor)",
                "WARN uzak yapılandırma: screenshot_parser kapatıldı (ekran görüntüsü konumu işlenmiyor)",
                "WARN uzak yapılandırma: quest_parser yeniden açıldı",
                "WARN uzak yapılandırma: screenshot_parser yeniden açıldı"}));
}

// ocr and discord live only in the held record, while log_parser sets its flag and logs. The
// second record changes the announcement but no switch, so it is emitted without a new log line.
TEST(RemoteConfigApply, OnlySwitchesThatAreNotOcrOrDiscordTouchFlags) {
  test::LogCapture log;
  Registered r;
  apply_remote_config(r.app, config_of(R"([{"key":"kill_switches","value":["ocr","discord","log_parser"]}])"));
  EXPECT_FALSE(r.flags->screenshot_parser_disabled->load());
  EXPECT_TRUE(r.flags->log_parser_disabled->load());
  // A record that differs only in its announcement is announced; the flags stay as they are.
  apply_remote_config(r.app, config_of(R"([{"key":"kill_switches","value":["ocr","discord","log_parser"]},
                                           {"key":"announcement","value":{"tr":"Bakım"}}])"));
  EXPECT_TRUE(r.flags->log_parser_disabled->load());
  ASSERT_EQ(r.sink->events().size(), 2u);
  EXPECT_EQ(r.sink->events()[1].second["announcement"], ojson({{"tr", "Bakım"}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN uzak yapılandırma: log_parser kapatıldı (log olayları işlenmiyor)"}));
}

// With no state registered, applying does nothing, not even to the registered flags. When the sink
// refuses, the record is still held, the verdict turns true, and only a warning naming the event
// is logged.
TEST(RemoteConfigApply, WithoutStateNothingChangesAndAFailedEmissionKeepsTheRecord) {
  test::LogCapture log;
  AppHandle bare;
  auto flags = std::make_shared<KillSwitchFlags>();
  bare.registry().manage(flags);
  apply_remote_config(bare, config_of(R"([{"key":"kill_switches","value":["log_parser"]}])"));
  EXPECT_FALSE(flags->log_parser_disabled->load());

  Registered r;
  r.sink->succeed = false;
  apply_remote_config(r.app, config_of(R"([{"key":"min_supported_version","value":"2.0.0"}])"));
  EXPECT_TRUE(snapshot_remote_config(*r.state).update_required);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN olay arayüze gönderilemedi: remote_config_changed"}));
}

// Maps and lists in the view come out sorted, the relay address is normalised, and empty fields
// appear as null, {} or [].
TEST(RemoteConfigView, KeysInOrderEmptyCollectionsAndNulls) {
  EXPECT_EQ(remote_config_view_json(RemoteConfigView{}).dump(),
            R"({"min_supported_version":null,"flags":{},"kill_switches":[],"announcement":null,"relay_url":null,"update_required":false})");
  auto full = config_of(R"([{"key":"announcement","value":{"tr":"b","en":"a","ru":"c"}},
                            {"key":"flags","value":{"z":true,"a":false}},
                            {"key":"relay_url","value":"https://relay.example/v1/manifest.json"},
                            {"key":"kill_switches","value":["screenshot_parser","log_parser"]},
                            {"key":"min_supported_version","value":"1.1.3"}])");
  EXPECT_EQ(remote_config_view_json(RemoteConfigView{full, true}).dump(),
            R"({"min_supported_version":"1.1.3","flags":{"a":false,"z":true},"kill_switches":["log_parser","screenshot_parser"],)"
            R"("announcement":{"en":"a","ru":"c","tr":"b"},"relay_url":"https://relay.example/v1/","update_required":true})");
}

// A missing row gives a successful read that holds nothing, with no warning. A stored text that
// cannot be read (empty, followed by other text, starting with a byte-order mark or nested deeper
// than 128 levels) also gives nothing but logs a warning. Surrounding blanks, an object and 128
// levels of nesting are all read.
TEST(RemoteConfigCache, UnreadableCopiesWarnAndGiveNothing) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  {
    test::LogCapture log;
    auto none = load_cached_remote_config(*db);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(log.lines().empty());
  }
  // deep_ok nests exactly 128 arrays; too_deep has one level more.
  std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  std::string too_deep = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string text;
    bool readable;
  };
  for (const auto& c : {Case{"", false}, Case{"[] x", false}, Case{"\xEF\xBB\xBF[]", false}, Case{too_deep, false},
                        Case{" [1] \n", true}, Case{"{\"a\":1}", true}, Case{deep_ok, true}}) {
    test::LogCapture log;
    ASSERT_TRUE(write_setting_text(*db, kRemoteConfigCacheKey, c.text));
    auto got = load_cached_remote_config(*db);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->has_value(), c.readable) << c.text.substr(0, 10);
    if (c.readable) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_EQ(log.lines(),
                (std::vector<std::string>{"WARN ayar grubu okunamadı, varsayılan kullanıldı: remote_config_cache"}));
    }
  }
  // The settings record's own keys are never written through the single-key writer.
  EXPECT_FALSE(write_setting_text(*db, "language", "\"en\""));
}

// The dispatcher takes remote_config_update_required as its verdict source. With a 9.0.0 minimum
// it refuses quest_progress with update_required, while get_items is still answered.
TEST(RemoteConfigCommands, ViewAndVerdictThroughTheDispatcher) {
  Registered r;
  DispatchConfig cfg(build_command_table(), kCommandList, nullptr, remote_config_update_required);
  // Each call must reach a handler; a handler that never resolves gives a "no answer" error, so
  // the comparison fails visibly.
  auto call = [&](const char* name, json args = json::object()) {
    std::optional<CommandReply> reply;
    Invocation inv{name, std::move(args), "main", Resolver([&](CommandReply rep) { reply = std::move(rep); })};
    EXPECT_TRUE(invoke_handler(cfg, r.app, inv)) << name;
    return reply.value_or(command_error("no answer"));
  };
  apply_remote_config(r.app, config_of(R"([{"key":"min_supported_version","value":"9.0.0"}])"));
  auto view = call("remote_config");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["update_required"], true);
  EXPECT_EQ((*view)["min_supported_version"], "9.0.0");
  EXPECT_EQ(call("quest_progress", {{"mode", "regular"}}), command_error("update_required"));
  EXPECT_EQ(call("get_items", {{"lang", "en"}}), CommandReply(nlohmann::ordered_json(nullptr)));

  // Without a registered state, the remote_config command still resolves, with an error that names
  // the unregistered state.
  AppHandle bare;
  std::optional<CommandReply> reply;
  Invocation inv{"remote_config", json::object(), "main", Resolver([&](CommandReply rep) { reply = std::move(rep); })};
  ASSERT_TRUE(invoke_handler(cfg, bare, inv));
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error(), unregistered_object_text("remote_config", "state"));
}

}  // namespace
}  // namespace va
