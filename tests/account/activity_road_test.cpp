// The whole road of an activity event: a screenshot file seen through inotify becomes a position
// fix in the real live-state worker, the account's activity queue derives a "position" event from
// the published state, and the background task uploads it to the backend stand-in.
#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "account/background.hpp"
#include "lib/runtime.hpp"
#include "platform/file_watcher.hpp"
#include "state/state_fixture.hpp"
#include "state/watchers.hpp"

namespace va::account {
namespace {

namespace fs = std::filesystem;

std::vector<MapJson> customs_only() {
  MapJson customs;
  customs.id = "customs";
  customs.rotation = 180;
  customs.bounds = {{{-700, -600}, {700, 600}}};
  customs.floors = {{"ground", -1000, 1000, {}}};
  customs.drawing = true;
  return {customs};
}

TEST(ActivityRoad, ScreenshotReachesTheBackendAsAPositionEvent) {
  test::acct::AccountWorld w;
  w.start();
  w.sign_in();

  test::StateFixture f(customs_only());
  {
    std::lock_guard lk(f.live->mu);
    f.live->state.map_id = "customs";
    f.live->state.pve = false;
  }
  // The program's start-up: the account (signed in by the stored refresh token) beside the worker.
  auto state = init_account(f.app, w.inputs());
  ASSERT_TRUE(f.app.registry().try_get<ActivityFeed>());

  fs::path shots = f.dir.path() / "Screenshots";
  fs::create_directories(shots);
  WatcherSet set;
  set.state = f.sender;
  set.services.folder_watchers = inotify_folder_watcher_factory();
  Settings s;
  s.screenshots_dir = shots;
  restart_watchers(set, s);
  ASSERT_EQ(f.sink->wait_for(1).size(), 1u);
  test::write_file(shots / "2024-05-12[14-37]_123.45, 6.7, -89.1_0.1, 0.2, 0.3, 0.9.png", "\x89PNG");
  ASSERT_EQ(f.sink->wait_for(2).size(), 2u);

  AccountBackground task(f.app, state, std::chrono::steady_clock::now());
  Runtime::shared().block_on(task.tick(std::chrono::steady_clock::now()));
  nlohmann::json position;
  for (const auto& e : w.backend.ingested()) {
    if (e["kind"] == "position") position = e;
  }
  ASSERT_TRUE(position.is_object());
  EXPECT_EQ(position["map_id"], "customs");
  EXPECT_EQ(position["game_mode"], "pvp");
  EXPECT_EQ(position["data"].dump(), R"({"floor":"ground","x":-123.5,"y":89.1,"zone":null})");
  EXPECT_EQ(position["at"], "2023-11-14T22:13:20Z");

  Settings none;
  restart_watchers(set, none);
  set.state = Sender<StateMsg>();
}

}  // namespace
}  // namespace va::account
