// The quests view in the real shell with the program's own start-up and commands, offline on the
// installation's data snapshot: counting an objective and marking a quest done through the page
// reach the quest store.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "lib/db.hpp"
#include "lib/dispatch.hpp"
#include "shell/picture_check.hpp"
#include "shell/shell_harness.hpp"
#include "support/own_display.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using test::ShellHarness;

// Page helpers, and the quest progress of the regular mode.
const std::string kPageHelpers = std::string(test::kPageWaitHelpers) + R"JS(
const progress = async () => (await call("quest_progress", { mode: "regular" })).ok;
)JS";

TEST(QuestsViewShell, CountingAndMarkingAQuestReachTheStore) {
  // Pictures are taken on a display of the test's own, so no window of another test covers ours.
  test::OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  setenv("DISPLAY", display.name().c_str(), 1);
  ShellHarness h;
  h.use_table(build_command_table());
  fs::path data_dir;
  h.on_setup = [&](AppHandle& app) {
    AppPaths paths = app.paths();
    paths.resource_dir = VA_BINARY_DIR;
    app.set_paths(paths);
    data_dir = paths.app_data_dir.value_or(fs::path());
    ASSERT_TRUE(setup(app));
  };

  // With the first run done the page moves on to the shell; the quests tab shows the snapshot's
  // English quests of the regular game.
  h.add({"main", kPageHelpers + R"JS(
    const s = (await call("get_settings")).ok;
    await call("save_settings", { s: { ...s, first_run_done: true, language: "en", game_language: "en" } });
    if (!(await until(() => click("[data-tab=quests]")))) return "no shell";
    if (!(await until(() => click("[data-task='7b0000000000000000000001']")))) return "no quest row";
    const plus = "[data-objective='7c0000000000000000000001'] [data-action=increase]";
    if (!(await until(() => document.querySelector(plus)))) return "no counter";
    click(plus);
    click(plus);
    // The counter shows the new value while its writes are on their way.
    const output = () => document.querySelector("[data-objective='7c0000000000000000000001'] output").textContent;
    const shown = (await until(() => output() === "2/5")) ? output() : output();
    const counted = await until(async () => (await progress()).counters.some((c) => c.count === 2));
    click("[data-action=set-status][data-status=done]");
    const p = await until(async () => {
      const r = await progress();
      return r.tasks.length > 0 ? r : null;
    });
    // Let the view draw the confirmed state for the screenshot.
    await until(() => document.querySelector("[data-action=set-status][data-status=done][aria-pressed=true]"));
    return { shown, counted, counters: p && p.counters, tasks: p && p.tasks.map((t) => ({ task_id: t.task_id, status: t.status, source: t.source })) };)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["shown"], "2/5") << r.dump();
           EXPECT_EQ(r["counted"], true) << r.dump();
           EXPECT_EQ(r["counters"],
                     ojson::parse(R"([{"task_id":"7b0000000000000000000001","objective_id":"7c0000000000000000000001","count":2}])"))
               << r.dump();
           EXPECT_EQ(r["tasks"], ojson::parse(R"([{"task_id":"7b0000000000000000000001","status":"done","source":"manual"}])"))
               << r.dump();
           EXPECT_TRUE(test::save_own_window("Velgan Atlas", fs::path(VA_BINARY_DIR) / "test-artifacts" / "quests-shell.png"));
           EXPECT_TRUE(test::holds_a_drawn_window(fs::path(VA_BINARY_DIR) / "test-artifacts" / "quests-shell.png"));
         }});
  EXPECT_EQ(h.run(), 0);

  auto db = Database::open(data_dir / "velgan-atlas.db");
  ASSERT_TRUE(db);
  auto st = db->prepare("SELECT mode, task_id, objective_id, count FROM objective_counters");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->column_text(0), "regular");
  EXPECT_EQ(st->column_text(1), "7b0000000000000000000001");
  EXPECT_EQ(st->column_text(2), "7c0000000000000000000001");
  EXPECT_EQ(st->column_int64(3), 2);
  EXPECT_FALSE(st->step().value_or(true));
}

}  // namespace
}  // namespace va
