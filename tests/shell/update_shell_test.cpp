// update_install from the main window through the real shell: the held package replaces the
// executable, the shell closes its windows and ends its loop, and the run function is left the
// replaced file to start. A refusal first shows the page the error code.
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.hpp"
#include "lib/dispatch.hpp"
#include "shell/shell_harness.hpp"
#include "state/worker.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "updater/restart.hpp"
#include "updater/updater.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

TEST(UpdateShell, InstallingEndsTheLoopForARestartIntoTheNewFile) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  test::TempDir dir;
  const fs::path exe = dir / "velgan-atlas";
  { std::ofstream(exe) << "old build"; }
  // A program this machine runs stands in for the new build.
  const std::string package = test::read_file("/bin/true");

  test::ShellHarness h;
  h.use_table(build_command_table());
  h.keep_running_after_steps();
  std::shared_ptr<AppState> app_state;
  h.on_setup = [&](AppHandle& app) {
    auto state = std::make_shared<updater::UpdaterState>(true);
    state->executable = exe;
    updater::UpdateHandle update;
    update.version = "1.2.0";
    update.signature = test::test_key().sign(package, std::string("version:1.2.0 platform:") + updater::kPlatformKey);
    update.public_key = test::test_key().public_key_text();
    state->pending = updater::PendingUpdate{update, package};
    state->available = "1.2.0";
    state->ready = true;
    app.registry().manage(state);
    app_state = std::make_shared<AppState>();
    app_state->live = std::make_shared<LiveStateCell>();
    app_state->live->state.phase = RaidPhase::InRaid;
    app.registry().manage(app_state);
  };
  h.add({"main", R"JS(return { status: await call("update_status"), raid: await call("update_install") };)JS",
         [&](const ojson& r) {
           EXPECT_EQ(r["status"]["ok"].dump(),
                     R"({"enabled":true,"checking":false,"available":"1.2.0","ready":true,"error":null})");
           EXPECT_EQ(r["raid"]["err"], "in_raid");
           std::lock_guard lk(app_state->live->mu);
           app_state->live->state.phase = RaidPhase::Menu;
         }});
  // The installation never answers: the page does not wait for it, and the loop ends by itself.
  h.add({"main", R"JS(call("update_install", {}, 60000); return "sent";)JS",
         [&](const ojson& r) { EXPECT_EQ(r, "sent"); }});
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(updater::take_requested_restart(), exe);
  EXPECT_EQ(test::read_file(exe), package);
  EXPECT_EQ(test::read_file(updater::kept_copy_path(exe)), "old build") << "kept until the new build has started";
  EXPECT_TRUE(h.app().registry().try_get<WindowService>()->window_labels().empty());
}

}  // namespace
}  // namespace va
