// The page bridge in the real shell: permissions per window, dispatch, replies, events, and the
// rules that keep every window on the app origin.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/app.hpp"
#include "shell/shell_harness.hpp"

namespace va {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using test::ShellHarness;
using test::Step;

TEST(ShellBridge, MainWindowCallsCommandsAndHearsEvents) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  ShellHarness h;
  // A command of the test's own table that reads an argument and emits from another thread.
  h.table().add_sync("select_map", [](AppHandle& app, const json& args) -> CommandReply {
    auto id = required_arg<std::string>("select_map", args, "id");
    if (!id) return command_error(id.error());
    std::thread([&app, v = *id] { app.emit("state_changed", json{{"map_id", v}}); }).detach();
    return json{{"selected", *id}};
  });
  h.table().add_async("data_status", [](AppHandle&, json, Resolver r) { r.ok(json::array({"from a task"})); });

  h.add({"main", R"JS(
    return {
      config: await call("app_public_config"),
      version: await call("shell:app_version"),
      missing: await call("get_state"),
      wrongCase: await call("Get_state"),
      trailing: await call("get_state "),
      unknown: await call("ocr_languages"),
      noId: await call("select_map", {}),
      numberId: await call("select_map", { id: 5 }),
      task: await call("data_status"),
      handlerHidden: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.va),
    };)JS",
         [](const ojson& r) {
           ASSERT_TRUE(r["config"].contains("ok"));
           std::vector<std::string> keys;
           for (auto it = r["config"]["ok"].begin(); it != r["config"]["ok"].end(); ++it) keys.push_back(it.key());
           // jsc hands objects back in insertion order, so this is the order the page saw.
           EXPECT_EQ(keys, (std::vector<std::string>{"backend_configured", "site_url", "discord_configured",
                                                     "updater_enabled", "telemetry_configured", "diag_configured",
                                                     "dev_build"}));
           EXPECT_EQ(r["version"]["ok"], "1.1.2");
           EXPECT_EQ(r["missing"]["err"], "Command get_state not found");
           EXPECT_EQ(r["wrongCase"]["err"], "Command Get_state not allowed by ACL");
           EXPECT_EQ(r["trailing"]["err"], "Command get_state  not allowed by ACL");
           EXPECT_EQ(r["unknown"]["err"], "Command ocr_languages not allowed by ACL");
           EXPECT_EQ(r["noId"]["err"],
                     "invalid args `id` for command `select_map`: command select_map missing required key id");
           EXPECT_NE(r["numberId"]["err"].get<std::string>().find("invalid args `id` for command `select_map`: "),
                     std::string::npos);
           EXPECT_EQ(r["task"]["ok"], json::array({"from a task"}));
           EXPECT_EQ(r["handlerHidden"], "undefined");
         }});

  h.add({"main", R"JS(
    const before = await nextEvent("state_changed", 300);
    const sub = await call("shell:listen", { event: "state_changed" });
    const waiting = nextEvent("state_changed");
    const reply = await call("select_map", { id: "customs" });
    const payload = await waiting;
    await call("shell:unlisten", { event: "state_changed" });
    const after = nextEvent("state_changed", 500);
    await call("select_map", { id: "woods" });
    return { before, sub, reply, payload, after: await after };)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["sub"], json({{"ok", nullptr}}));
           EXPECT_EQ(r["reply"]["ok"], json({{"selected", "customs"}}));
           EXPECT_EQ(r["payload"], json({{"map_id", "customs"}}));
           EXPECT_EQ(r["after"], "timeout") << "an event reached a page after it unsubscribed";
         }});

  // A frame of the app's own origin has no bridge of its own: neither the native handler nor the
  // marker exists there (the bridge ignores messages whose source is not the top window).
  h.add({"main", R"JS(
    const frame = document.createElement("iframe");
    frame.src = "/index.html";
    await new Promise((res) => { frame.onload = res; document.body.appendChild(frame); });
    const fw = frame.contentWindow;
    const result = {
      handler: typeof (fw.webkit && fw.webkit.messageHandlers && fw.webkit.messageHandlers.va),
      marker: typeof fw.__VA_NATIVE__,
      topMarker: typeof window.__VA_NATIVE__,
    };
    frame.remove();
    return result;)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["handler"], "undefined");
           EXPECT_EQ(r["marker"], "undefined");
           EXPECT_EQ(r["topMarker"], "object");
         }});

  // Navigation away from the app origin is refused: the page stays where it is.
  h.add({"main", R"JS(
    location.href = "https://example.invalid/";
    await new Promise((res) => setTimeout(res, 300));
    return location.href;)JS",
         [](const ojson& r) { EXPECT_EQ(r, "velgan://localhost/index.html"); }});

  EXPECT_EQ(h.run(), 0);
}

TEST(ShellBridge, EachWindowMayCallOnlyWhatItsLabelHolds) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  ShellHarness h({"main", "minimap", "pricetip", "viewer"});
  h.on_setup = [](AppHandle& app) {
    auto windows = app.registry().try_get<WindowService>();
    for (auto [label, page] : {std::pair{"minimap", "/overlay.html"}, {"pricetip", "/pricetip.html"},
                               {"viewer", "/viewer.html"}}) {
      WindowSpec spec;
      spec.label = label;
      spec.page = page;
      spec.width = 300;
      spec.height = 200;
      EXPECT_TRUE(windows->create_window(spec));
    }
  };
  h.add({"pricetip", R"JS(
    return { settings: await call("get_settings"), listen: await call("shell:listen", { event: "pricetip" }),
             version: await call("shell:app_version") };)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["settings"]["err"], "Command get_settings not allowed by ACL");
           EXPECT_EQ(r["listen"], json({{"ok", nullptr}}));
           EXPECT_EQ(r["version"]["err"], "Command shell:app_version not allowed by ACL");
         }});
  h.add({"minimap", R"JS(
    return { settings: await call("get_settings"), save: await call("save_settings", { s: {} }),
             size: await call("shell:window_inner_size"), maximize: await call("shell:window_toggle_maximize") };)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["settings"]["err"], "Command get_settings not found");
           EXPECT_EQ(r["save"]["err"], "Command save_settings not allowed by ACL");
           EXPECT_EQ(r["size"]["ok"]["width"], 300);
           EXPECT_EQ(r["maximize"]["err"], "Command shell:window_toggle_maximize not allowed by ACL");
         }});
  h.add({"viewer", R"JS(
    return { listen: await call("shell:listen", { event: "state_changed" }), config: await call("app_public_config") };)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["listen"]["err"], "Command shell:listen not allowed by ACL");
           EXPECT_EQ(r["config"]["err"], "Command app_public_config not allowed by ACL");
         }});
  h.add({"main", R"JS(return await call("shell:window_start_dragging");)JS",
         [](const ojson& r) { EXPECT_EQ(r["err"], "Command shell:window_start_dragging not allowed by ACL"); }});
  EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace va
