// The Items and Account tabs in the real shell with the program's own start-up and commands,
// offline on the installation's data snapshot: typing the first letters of an item's name finds
// it with its prices, the needs list holds the snapshot's quest and hideout items, and the
// Account tab of a build without a backend says the features are coming.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "lib/dispatch.hpp"
#include "shell/picture_check.hpp"
#include "shell/shell_harness.hpp"
#include "support/own_display.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using test::ShellHarness;

// Page helpers, and typing into a field one key at a time the way the page hears a player type.
const std::string kPageHelpers = std::string(test::kPageWaitHelpers) + R"JS(
const type = async (sel, text) => {
  const field = document.querySelector(sel);
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  field.focus();
  for (let i = 1; i <= text.length; i++) {
    set.call(field, text.slice(0, i));
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await sleep(40);
  }
};
// The window is read after the step returns; let the page paint what it has drawn first.
const painted = async () => {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await sleep(300);
};
const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
)JS";

TEST(ItemsViewShell, FirstLettersFindTheItemAndTheAccountTabSaysComingSoon) {
  // Pictures are taken on a display of the test's own, so no window of another test covers ours.
  test::OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  setenv("DISPLAY", display.name().c_str(), 1);
  ShellHarness h;
  h.use_table(build_command_table());
  h.on_setup = [&](AppHandle& app) {
    AppPaths paths = app.paths();
    paths.resource_dir = VA_BINARY_DIR;
    app.set_paths(paths);
    ASSERT_TRUE(setup(app));
  };

  // With the first run done the page moves on to the shell, English interface.
  h.add({"main", kPageHelpers + R"JS(
    const s = (await call("get_settings")).ok;
    await call("save_settings", { s: { ...s, first_run_done: true, language: "en", game_language: "en" } });
    if (!(await until(() => click("[data-tab=items]")))) return "no shell";
    if (!(await until(() => document.querySelector("input[name=item_search]")))) return "no search field";
    await type("input[name=item_search]", "Signa");
    const row = "tr[data-item='6a0000000000000000000003']";
    if (!(await until(() => document.querySelector(row)))) return { rows: texts("tbody > tr"), count: texts(".va-icount") };
    const needs = await until(() => { const n = texts(".va-ineeds__name"); return n.length > 0 ? n : null; });
    await painted();
    return {
      cells: [...document.querySelectorAll(row + " > *")].map((c) => c.textContent),
      rows: [...document.querySelectorAll("tbody > tr")].map((r) => r.dataset.item),
      count: document.querySelector(".va-icount").textContent,
      prices: document.querySelector(".va-iprices")?.textContent ?? null,
      warning: !!document.querySelector(".va-iwarn"),
      needs,
      stations: [...document.querySelectorAll("select[data-station]")].map((s) => s.labels[0].textContent),
    };)JS",
         [](const ojson& r) {
           ASSERT_TRUE(r.is_object()) << r.dump();
           ASSERT_EQ(r["rows"], ojson::parse(R"(["6a0000000000000000000003"])")) << r.dump();
           EXPECT_EQ(r["count"], "1 result");
           const auto& cells = r["cells"];
           ASSERT_EQ(cells.size(), 7u) << r.dump();
           EXPECT_EQ(cells[0], "Signal amplifier board Amp");
           EXPECT_EQ(cells[5], "2×1");
           EXPECT_EQ(cells[6], "Signal Room, level 1 ×1 · FIR");
           // The snapshot's prices are more than a day old, so every price column shows a dash and the
           // search section says why.
           EXPECT_EQ(r["prices"], "Prices: ⚠ Data too old, not shown");
           EXPECT_EQ(r["warning"], true);
           for (int i = 1; i <= 4; ++i) EXPECT_EQ(cells[i], "—") << i;
           EXPECT_EQ(r["needs"], ojson::parse(R"(["Frost gel pad","Ivo field ration","Signal amplifier board","Twine spool"])"))
               << r.dump();
           EXPECT_EQ(r["stations"], ojson::parse(R"(["Sickbay","Signal Room"])"));
           EXPECT_TRUE(test::save_own_window("Velgan Atlas", fs::path(VA_BINARY_DIR) / "test-artifacts" / "items-shell.png"));
           EXPECT_TRUE(test::holds_a_drawn_window(fs::path(VA_BINARY_DIR) / "test-artifacts" / "items-shell.png"));
         }});
  h.add({"main", kPageHelpers + R"JS(
    click("[data-tab=account]");
    const title = await until(() => document.querySelector("#va-account-soon")?.textContent);
    await painted();
    return { title, body: document.querySelector("#va-account-soon + p")?.textContent ?? null };)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["title"], "Account features are coming soon") << r.dump();
           EXPECT_TRUE(test::save_own_window("Velgan Atlas", fs::path(VA_BINARY_DIR) / "test-artifacts" / "account-shell.png"));
           EXPECT_TRUE(test::holds_a_drawn_window(fs::path(VA_BINARY_DIR) / "test-artifacts" / "account-shell.png"));
         }});
  EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace va
