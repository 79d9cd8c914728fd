// The parser switches on their real roads: the live-state worker drops screenshot fixes while the
// screenshot parser is off and stays silent about raids while an update is required; the
// quest-event router drops quest notices while the quest parser is off.
#include <gtest/gtest.h>

#include <thread>

#include "app_config/remote_fixture.hpp"
#include "app_config/state.hpp"
#include "quests/forwarder.hpp"
#include "quests/writer.hpp"
#include "state/state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

using namespace std::chrono_literals;
using test::config_of;

std::vector<MapJson> one_map() {
  MapJson customs;
  customs.id = "customs";
  customs.log_ids = {"bigmap"};
  customs.bounds = {{{-500, -500}, {500, 500}}};
  return {customs};
}

ScreenshotFix fix_at(double x, double z) {
  ScreenshotFix f;
  f.file_name = "shot.png";
  f.x = x;
  f.z = z;
  return f;
}

// The live state's publications among the events, which also carry remote_config_changed.
std::vector<nlohmann::json> states(test::StateFixture& f, size_t n) {
  std::vector<nlohmann::json> out;
  for (int i = 0; i < 200; ++i) {
    out.clear();
    for (auto& [name, payload] : f.sink->wait_for(0))
      if (name == "state_changed") out.push_back(payload);
    if (out.size() >= n) break;
    std::this_thread::sleep_for(25ms);
  }
  return out;
}

// Registers the remote configuration on the fixture's application, its flags being the worker's.
std::shared_ptr<RemoteConfigState> wire(test::StateFixture& f) {
  auto flags = std::make_shared<KillSwitchFlags>();
  flags->screenshot_parser_disabled = f.switches.screenshot_parser_off;
  flags->log_parser_disabled = f.switches.log_parser_off;
  f.app.registry().manage(flags);
  auto state = std::make_shared<RemoteConfigState>("1.1.2");
  f.app.registry().manage(state);
  f.app.registry().manage(std::static_pointer_cast<UpdateRequirement>(state));
  return state;
}

TEST(SwitchRoad, ScreenshotParserOffLeavesTheSnapshotAndLiftingItLetsTheNextFixMoveIt) {
  test::StateFixture f(one_map());
  wire(f);
  {
    std::lock_guard lk(f.live->mu);
    f.live->state.map_id = "customs";
  }
  apply_remote_config(f.app, config_of(R"([{"key":"kill_switches","value":["screenshot_parser"]}])"));
  f.sender.send(state_msg::Fix{fix_at(10, 20)});
  // A change the worker does publish, sent after the fix: once it is out, the fix was handled.
  f.sender.send(state_msg::ScreenshotsWatching{true});
  auto events = states(f, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0]["last_fix"].is_null());
  EXPECT_EQ(f.position_rows(), 0);

  apply_remote_config(f.app, config_of("[]"));
  f.sender.send(state_msg::Fix{fix_at(10, 20)});
  events = states(f, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["last_fix"]["game_x"], 10.0);
}

TEST(SwitchRoad, NoRaidAlertWhileAnUpdateIsRequired) {
  test::StateFixture f(one_map());
  wire(f);
  apply_remote_config(f.app, config_of(R"([{"key":"min_supported_version","value":"9.0.0"}])"));
  f.sender.send(state_msg::Log{SceneMap{"bigmap"}});
  states(f, 1);
  f.clock.advance(16000);
  f.sender.send(state_msg::Log{GameStarted{5}});
  auto events = states(f, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["phase"], "InRaid");
  EXPECT_TRUE(f.notifier->wait_for(1, 300ms).empty());
}

TEST(SwitchRoad, QuestParserOffDropsQuestNoticesAtTheRouter) {
  test::TempDir dir;
  // The router and writer threads are detached as in the program; what they hold lives on.
  auto* app = new AppHandle();
  app->set_paths(AppPaths{dir.path(), std::nullopt, std::nullopt});
  auto state = std::make_shared<RemoteConfigState>("1.1.2");
  app->registry().manage(state);
  auto quest_side = quests::start_quest_store(*app);
  auto [state_tx, state_rx] = make_channel<LogEvent>();
  auto router = quests::start_log_forwarder([tx = state_tx](LogEvent e) { return tx.send(std::move(e)); },
                                            quest_side.quest_sender, quest_side.store->quest_parser_off);

  apply_remote_config(*app, config_of(R"([{"key":"kill_switches","value":["quest_parser"]}])"));
  ASSERT_TRUE(quest_side.store->quest_parser_off->load());
  router.sender.send(QuestNotice{"0123456789abcdef01234567", 1'700'000'000'000, QuestNoticeKind::Finished});
  router.sender.send(SceneMap{"bigmap"});
  ASSERT_TRUE(state_rx.recv_for(5s));

  apply_remote_config(*app, config_of("[]"));
  router.sender.send(QuestNotice{"89abcdef0123456789abcdef", 1'700'000'001'000, QuestNoticeKind::Started});
  std::optional<quests::QuestProgress> progress;
  for (int i = 0; i < 500; ++i) {
    progress = quests::load_quest_progress(*quest_side.store, GameMode::Regular);
    if (progress && !progress->tasks.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(progress);
  ASSERT_EQ(progress->tasks.size(), 1u);
  EXPECT_EQ(progress->tasks[0].task_id, "89abcdef0123456789abcdef");
}

}  // namespace
}  // namespace va
