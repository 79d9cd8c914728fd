// The phase machine and the live-state worker's publication: notifications with their guard,
// positions rows, the parser switches and the user's map choice.
#include <gtest/gtest.h>

#include "lib/i18n.hpp"
#include "settings/log_capture.hpp"
#include "state/commands.hpp"
#include "state/positions.hpp"
#include "state/state_fixture.hpp"

namespace va {
namespace {

using test::StateFixture;

std::vector<MapJson> test_catalog() {
  MapJson customs;
  customs.id = "customs";
  customs.log_ids = {"bigmap", "customs"};
  customs.rotation = 180;
  customs.bounds = {{{-500, -500}, {500, 500}}};
  customs.floors = {{"ground", -1000, 1000, {}}};
  MapJson factory;
  factory.id = "factory";
  factory.log_ids = {"factory4_day", "factory4_night"};
  factory.rotation = 90;
  factory.bounds = {{{-100, -100}, {100, 100}}};
  return {customs, factory};
}

ScreenshotFix fix_at(double x, double z) {
  ScreenshotFix f;
  f.file_name = "shot.png";
  f.x = x;
  f.z = z;
  return f;
}

TEST(PhaseMachine, LogEventsDriveMapPhaseAndRaidClock) {
  LiveState live;
  live.catalog = test_catalog();
  // The catalogue lists "factory4_night" in lower case, yet this mixed-case scene name still
  // resolves to factory, so the log lookup here ignores case.
  apply_log_event(live, SceneMap{"Factory4_Night"});
  EXPECT_EQ(live.phase, RaidPhase::Matching);
  EXPECT_EQ(live.map_id, "factory");
  EXPECT_TRUE(live.map_from_log);
  apply_log_event(live, MatchEnded{});  // not in a raid: nothing
  EXPECT_EQ(live.phase, RaidPhase::Matching);
  apply_log_event(live, GameStarted{1000});
  // The second start must not overwrite the first, so raid_started_at_ms stays at 1000.
  apply_log_event(live, GameStarted{2000});  // the first start time stays
  auto raid = build_state_snapshot(live);
  EXPECT_EQ(raid.phase, RaidPhase::InRaid);
  EXPECT_EQ(raid.raid_started_at_ms, 1000u);
  // Factory's expected raid length is 25 minutes; customs gives 35 in the worker test below.
  EXPECT_EQ(raid.raid_minutes, 25u);
  // A new game during the raid goes back to matching and clears the fix.
  live.last_fix = fix_at(1, 1);
  live.fix_map_id = "factory";
  // A GameCreated for "bigmap" both switches the map to customs and drops the fix that belonged to
  // factory.
  apply_log_event(live, GameCreated{"bigmap", "x"});
  EXPECT_EQ(live.phase, RaidPhase::Matching);
  EXPECT_EQ(live.map_id, "customs");
  EXPECT_FALSE(live.last_fix);
  // A fix taken while matching survives a second location line for the same map.
  live.last_fix = fix_at(1, 1);
  live.fix_map_id = "customs";
  // The fix survives because fix_map_id already names customs, the map this scene line resolves
  // to.
  apply_log_event(live, SceneMap{"bigmap"});
  EXPECT_TRUE(live.last_fix);
  // A start without a timestamp still enters the raid, but leaves raid_started_at_ms empty.
  apply_log_event(live, GameStarted{std::nullopt});
  EXPECT_EQ(live.phase, RaidPhase::InRaid);
  EXPECT_FALSE(live.raid_started_at_ms);
  apply_log_event(live, MatchEnded{});
  EXPECT_EQ(live.phase, RaidPhase::Menu);
  apply_log_event(live, SessionMode{true});
  EXPECT_EQ(live.pve, true);
  // A reset clears pve and map_from_log, but keeps both the Menu phase and the last map id.
  apply_log_event(live, LogReset{});
  EXPECT_EQ(live.phase, RaidPhase::Menu);
  EXPECT_FALSE(live.pve);
  EXPECT_FALSE(live.map_from_log);
  EXPECT_EQ(live.map_id, "customs");
}

TEST(PhaseMachine, UnknownLogMapIsLoggedOncePerAppearance) {
  test::LogCapture log;
  LiveState live;
  live.catalog = test_catalog();
  // The repeated "mystery" warns only once, and "bigmap" in between ends that appearance, so the
  // fourth line warns again, giving two warnings in total.
  apply_log_event(live, SceneMap{"mystery"});
  apply_log_event(live, SceneMap{"mystery"});
  apply_log_event(live, SceneMap{"bigmap"});
  apply_log_event(live, SceneMap{"mystery"});
  int warnings = 0;
  for (const auto& line : log.lines())
    if (line == "WARN logdaki harita kimliği katalogda yok: mystery") ++warnings;
  EXPECT_EQ(warnings, 2);
  EXPECT_EQ(live.map_id, "mystery");
  // A map id missing from the catalogue is still kept, but the snapshot has nothing to draw for
  // it.
  EXPECT_FALSE(build_state_snapshot(live).has_drawing);
}

TEST(PhaseMachine, UserMapChoiceOnlyInMenuAndOnlyForCatalogueMaps) {
  LiveState live;
  live.catalog = test_catalog();
  // The first choice changes the map and returns true, and choosing the same map again returns
  // false. Ids are matched exactly, so "Customs" fails, unlike the log ids above.
  EXPECT_TRUE(select_catalog_map(live, "customs"));
  EXPECT_FALSE(select_catalog_map(live, "customs"));  // already chosen
  EXPECT_FALSE(select_catalog_map(live, "Customs"));
  EXPECT_FALSE(select_catalog_map(live, "nowhere"));
  // Once the log has put the phase into Matching, a user choice is refused, and the map stays the
  // one from the log.
  apply_log_event(live, SceneMap{"factory4_day"});
  EXPECT_FALSE(select_catalog_map(live, "customs"));
  EXPECT_EQ(live.map_id, "factory");
}

TEST(StateWorker, PublishesChangesWithNotificationsAfterTheGuard) {
  StateFixture f(test_catalog());
  // The first publication never notifies.
  f.sender.send(state_msg::Log{SceneMap{"bigmap"}});
  // This consumes the first publication. Advancing 16000 ms then moves past the 15-second guard
  // before the raid starts.
  f.sink->wait_for(1);
  f.clock.advance(16000);
  f.sender.send(state_msg::Log{GameStarted{5}});
  auto events = f.sink->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "state_changed");
  EXPECT_EQ(events[0].second["phase"], "Matching");
  EXPECT_EQ(events[1].second["phase"], "InRaid");
  EXPECT_EQ(events[1].second["raid_minutes"], 35);
  // The page hears the very text get_state answers for the same state, keys in snapshot order.
  auto reply = get_state(f.app, nlohmann::json::object());
  ASSERT_TRUE(reply) << reply.error();
  // Index 1 is the InRaid publication, and its text must match get_state's reply byte for byte.
  EXPECT_EQ(f.sink->texts().at(1), reply_text(*reply));
  // An rfind at position 0 checks for a prefix, so "phase" must be the first key.
  EXPECT_EQ(f.sink->texts().at(1).rfind("{\"phase\":", 0), 0u) << f.sink->texts().at(1);
  auto shown = f.notifier->wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, translate_native("tr", "notify.raidStarted"));
  ASSERT_TRUE(shown[0].body);
  // The {{map}} placeholder must be replaced by the localized name of customs.
  EXPECT_EQ(shown[0].body->find("{{map}}"), std::string::npos);
  EXPECT_NE(shown[0].body->find(map_display_name("tr", "customs")), std::string::npos);
  // Back to the menu: published, no notification; a repeated event publishes nothing.
  f.sender.send(state_msg::Log{MatchEnded{}});
  // Of these five messages, only the first MatchEnded, the first watching change and the Refresh
  // publish, which takes the total from 2 to 5 events.
  f.sender.send(state_msg::Log{MatchEnded{}});
  f.sender.send(state_msg::ScreenshotsWatching{true});
  f.sender.send(state_msg::ScreenshotsWatching{true});
  f.sender.send(state_msg::Refresh{});
  events = f.sink->wait_for(5);
  EXPECT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2].second["phase"], "Menu");
  EXPECT_EQ(events[3].second["screenshots_watching"], true);
  // Waiting for a second notification with a 200 ms limit still returns one, so the return to the
  // menu did not notify.
  EXPECT_EQ(f.notifier->wait_for(2, std::chrono::milliseconds(200)).size(), 1u);
}

TEST(StateWorker, NoNotificationWithinFifteenSecondsOfTheGuard) {
  StateFixture f(test_catalog());
  f.sender.send(state_msg::Log{SceneMap{"bigmap"}});
  f.sink->wait_for(1);
  // 14999 ms is one short of the guard, so the raid start is published without a notification.
  f.clock.advance(14999);
  f.sender.send(state_msg::Log{GameStarted{5}});
  f.sink->wait_for(2);
  {
    // The guard's mutex is held while reading, and last_phase follows the published phase even
    // when no notification went out.
    std::lock_guard lk(f.guard->mu);
    EXPECT_EQ(f.guard->last_phase, RaidPhase::InRaid);
  }
  // Matching after the guard: match found, even from a raid.
  f.clock.advance(1);
  f.sender.send(state_msg::Log{GameCreated{"factory4_day", ""}});
  f.sink->wait_for(3);
  auto shown = f.notifier->wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, translate_native("tr", "notify.matchFound"));
}

TEST(StateWorker, EachFixIsStoredOnceEvenWithinOneMillisecond) {
  StateFixture f(test_catalog());
  {
    // The map is set directly under the live-state mutex, so that the fixes below have a map.
    std::lock_guard lk(f.live->mu);
    f.live->state.map_id = "customs";
  }
  // Three fixes in the same millisecond, as the catch-up sends them: all three are stored.
  f.sender.send(state_msg::Fix{fix_at(1, 1)});
  f.sender.send(state_msg::Fix{fix_at(2, 2)});
  f.sender.send(state_msg::Fix{fix_at(3, 3)});
  auto events = f.sink->wait_for(3);
  ASSERT_EQ(events.size(), 3u);
  // Customs is rotated 180 degrees, so x=3 maps to about -3. The exact comparison also pins down
  // the floating-point rounding in the last digit.
  EXPECT_EQ(events[2].second["last_fix"]["map_x"], -3.0000000000000004);
  EXPECT_EQ(f.position_rows(), 3);
  // A fix outside the bounds is published but not stored; the same fix published again through
  // a watching change is stored only once.
  f.sender.send(state_msg::Fix{fix_at(900, 0)});
  // The watching change publishes the same fix again, as event 4, yet the row count stays 3.
  f.sender.send(state_msg::LogsWatching{true});
  events = f.sink->wait_for(5);
  EXPECT_EQ(events[3].second["last_fix"]["outside_bounds"], true);
  EXPECT_EQ(f.position_rows(), 3);
  f.sender.send(state_msg::Fix{fix_at(4, 4)});
  f.sender.send(state_msg::LogsWatching{false});
  f.sink->wait_for(7);
  EXPECT_EQ(f.position_rows(), 4);
  // The same coordinates a second later: a player standing still still leaves a heatmap point and
  // a fresh fix time.
  f.clock.advance(1000);
  f.sender.send(state_msg::Fix{fix_at(4, 4)});
  events = f.sink->wait_for(8);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[7].second["last_fix"]["map_x"], events[5].second["last_fix"]["map_x"]);
  EXPECT_EQ(events[7].second["last_fix"]["received_at_ms"].get<int64_t>(),
            events[5].second["last_fix"]["received_at_ms"].get<int64_t>() + 1000);
  EXPECT_EQ(f.position_rows(), 5);
  std::lock_guard lk(f.db->mu);
  auto points = query_heatmap_points(f.db->conn, "customs", 0);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 5u);
  // Each stored point carries its floor name, here customs' only floor "ground".
  EXPECT_EQ((*points)[3].floor, "ground");
}

TEST(StateWorker, ParserSwitchesDropTheirMessages) {
  StateFixture f(test_catalog());
  // With both switches on, the Log and Fix messages are dropped. LogsWatching still goes through,
  // so exactly one publication appears, with the phase still Menu and no fix.
  f.switches.log_parser_off->store(true);
  f.switches.screenshot_parser_off->store(true);
  f.sender.send(state_msg::Log{SceneMap{"bigmap"}});
  f.sender.send(state_msg::Fix{fix_at(1, 1)});
  f.sender.send(state_msg::LogsWatching{true});
  auto events = f.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["phase"], "Menu");
  EXPECT_TRUE(events[0].second["last_fix"].is_null());
  EXPECT_EQ(events[0].second["logs_watching"], true);
}

TEST(Positions, TableKeepsTheNewestRows) {
  test::TempDir dir;
  auto db = create_settings_schema((dir.path() / "a.db").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(use_write_ahead_log(*db));
  {
    // This reads the journal mode back, to confirm that write-ahead logging is really active.
    auto mode = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode->step());
    EXPECT_EQ(mode->column_text(0), "wal");
  }
  ASSERT_TRUE(db->exec("BEGIN"));
  // This inserts kPositionsKeepRows + 5 rows in one transaction. Only the newest
  // kPositionsKeepRows remain, so with a limit of 100, ids 1 to 105 go in and ids 6 to 105 stay.
  for (int i = 0; i < kPositionsKeepRows + 5; ++i)
    ASSERT_TRUE(insert_position(*db, "woods", i, i, std::nullopt, static_cast<uint64_t>(i)));
  ASSERT_TRUE(db->exec("COMMIT"));
  auto st = db->prepare("SELECT count(*), min(id), max(id) FROM positions");
  ASSERT_TRUE(st->step());
  EXPECT_EQ(st->column_int64(0), kPositionsKeepRows);
  EXPECT_EQ(st->column_int64(1), 6);
  EXPECT_EQ(st->column_int64(2), kPositionsKeepRows + 5);
}

}  // namespace
}  // namespace va
