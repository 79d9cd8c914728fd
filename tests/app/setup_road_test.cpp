// The start-up hook as the program runs it: with a game logs folder in the stored settings, a scene
// line written by the game reaches the live-state worker through the log watcher and the
// quest-event router, and the pages hear the new phase.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/setup.hpp"
#include "platform/file_watcher.hpp"
#include "settings/store.hpp"
#include "state/startup.hpp"
#include "support/game_log_writer.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

using namespace std::chrono_literals;

class PhaseSink : public EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lk(mu_);
    if (event == "state_changed") phases_.push_back(nlohmann::json::parse(payload_json).value("phase", ""));
    return true;
  }
  bool emit_to(std::string_view, std::string_view event, std::string_view payload_json) override {
    return emit(event, payload_json);
  }
  bool saw(const std::string& phase) {
    std::lock_guard lk(mu_);
    return std::find(phases_.begin(), phases_.end(), phase) != phases_.end();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> phases_;
};

TEST(SetupRoad, SceneLineReachesTheLiveStateThroughTheWiredRoad) {
  // Threads started by setup are detached and outlive the test body, as in the program; what they
  // hold lives until the process ends.
  auto* dir = new test::TempDir();
  va::testing::GameLogWriter game(dir->path() / "Logs");
  auto session = game.session("log_1");
  va::testing::GameLogWriter::append(session / "application_000.log", "");

  {
    auto db = create_settings_schema((dir->path() / "data" / "velgan-atlas.db").string());
    ASSERT_TRUE(db);
    Settings settings;
    settings.logs_dir = dir->path() / "Logs";
    settings.screenshots_dir = dir->path() / "Screenshots";
    ASSERT_TRUE(store_settings(*db, settings));
  }

  auto* app = new AppHandle();
  auto sink = std::make_shared<PhaseSink>();
  app->set_event_sink(sink);
  app->set_paths(AppPaths{dir->path() / "data", dir->path() / "logs", std::filesystem::path(VA_SOURCE_DIR) / "resources"});
  install_watcher_platform(inotify_folder_watcher_factory(), nullptr);
  ASSERT_TRUE(setup(*app));

  // The watcher picks the session up on its first pass; keep writing until the line is seen.
  bool matching = false;
  for (int attempt = 0; attempt < 10 && !matching; ++attempt) {
    va::testing::GameLogWriter::append(
        session / "application_000.log",
        va::testing::app_line("2024-05-01 12:00:01.000 +03:00", "scene preset path:maps/harbor_preset"));
    for (int i = 0; i < 100 && !(matching = sink->saw("Matching")); ++i) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(matching);
}

}  // namespace
}  // namespace va
