// Events as the pages receive them from the real shell, with the program's own start-up and
// command table: an event and the command that reads the same thing agree to the byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "lib/dispatch.hpp"
#include "settings/accelerator.hpp"
#include "shell/shell_harness.hpp"

namespace va {
namespace {

using ojson = nlohmann::ordered_json;
using test::ShellHarness;

TEST(ShellEvents, StateAndSettingsEventsCarryTheTextTheirCommandsAnswer) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  ShellHarness h;
  h.use_table(build_command_table());
  h.on_setup = [](AppHandle& app) {
    // The built-in maps lie beside the program, not beside the test binary.
    AppPaths paths = app.paths();
    paths.resource_dir = VA_BINARY_DIR;
    app.set_paths(paths);
    ASSERT_TRUE(setup(app));
  };

  // JSON.stringify keeps the order in which the page's objects got their keys, which is the order
  // of the text the shell delivered.
  h.add({"main", R"JS(
    await call("shell:listen", { event: "state_changed" });
    await call("shell:listen", { event: "settings_changed" });
    const stateEvent = nextEvent("state_changed");
    const chosen = await call("select_map", { id: "woods" });
    const state = JSON.stringify(await stateEvent);
    const stateReply = JSON.stringify((await call("get_state")).ok);

    const before = (await call("get_settings")).ok;
    const settingsEvent = nextEvent("settings_changed");
    const saved = await call("save_settings", { s: { ...before, language: "en" } });
    const settings = JSON.stringify(await settingsEvent);
    const settingsReply = JSON.stringify((await call("get_settings")).ok);
    return { chosen: "ok" in chosen, state, stateReply, saved, settings, settingsReply };)JS",
         [](const ojson& r) {
           EXPECT_TRUE(r["chosen"].get<bool>());
           EXPECT_EQ(r["saved"], ojson({{"ok", nullptr}}));
           const auto state = r["state"].get<std::string>();
           EXPECT_EQ(state, r["stateReply"].get<std::string>());
           EXPECT_EQ(state.rfind("{\"phase\":\"Menu\"", 0), 0u) << state;
           EXPECT_NE(state.find("\"woods\""), std::string::npos) << state;

           const auto settings = r["settings"].get<std::string>();
           EXPECT_EQ(settings, r["settingsReply"].get<std::string>());
           EXPECT_NE(settings.find("\"language\":\"en\""), std::string::npos) << settings;
           // The hotkey map keeps the record's action order rather than an alphabetical one.
           auto parsed = ojson::parse(settings);
           std::vector<std::string> actions;
           for (auto it = parsed["hotkeys"].begin(); it != parsed["hotkeys"].end(); ++it) actions.push_back(it.key());
           std::vector<std::string> in_action_order;
           for (auto a : kHotkeyActions) {
             std::string name(hotkey_action_name(a));
             if (std::find(actions.begin(), actions.end(), name) != actions.end()) in_action_order.push_back(name);
           }
           ASSERT_GT(actions.size(), 1u);
           EXPECT_EQ(actions, in_action_order) << settings;
         }});
  EXPECT_EQ(h.run(), 0);
}

TEST(ShellBridge, DeeplyNestedArgumentsNeverReachACommand) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  ShellHarness h;
  std::atomic<int> ran{0};
  h.table().add_async("save_settings", [&ran](AppHandle&, nlohmann::json, Resolver r) {
    ++ran;
    r.ok(nullptr);
  });
  h.add({"main", R"JS(
    const nest = (n, objects) => { let v = 0; for (let i = 0; i < n; i++) v = objects ? { a: v } : [v]; return v; };
    const out = {};
    for (const [name, n, objects] of [["a128", 128, false], ["a129", 129, false], ["o129", 129, true],
                                      ["a40000", 40000, false], ["o40000", 40000, true]]) {
      try {
        out[name] = await call("save_settings", { s: nest(n, objects) }, 10000);
      } catch (e) {
        out[name] = { thrown: String(e) };
      }
    }
    out.alive = await call("app_public_config");
    return out;)JS",
         [&ran](const ojson& r) {
           const std::string refused = "invalid args `s` for command `save_settings`: nesting deeper than 128 levels";
           EXPECT_EQ(r["a128"], ojson({{"ok", nullptr}}));
           EXPECT_EQ(r["a129"], ojson({{"err", refused}}));
           EXPECT_EQ(r["o129"], ojson({{"err", refused}}));
           // Far deeper values already fail in the page's own message passing, or are refused.
           for (const char* k : {"a40000", "o40000"}) {
             EXPECT_TRUE(r[k].contains("err") || r[k].contains("thrown")) << k << ": " << r[k].dump();
             if (r[k].contains("err")) {
               EXPECT_EQ(r[k]["err"], refused);
             }
           }
           EXPECT_TRUE(r["alive"].contains("ok"));
           EXPECT_EQ(ran.load(), 1);
         }});
  EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace va
