// The page bridge in the real shell: permissions per window, dispatch, replies, events, and the
// rules that keep every window on the app origin.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/run.hpp"
#include "lib/app.hpp"
#include "shell/shell_harness.hpp"

namespace va {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using test::ShellHarness;
using test::Step;

// The main window drives a command table local to this test. Each step names a window and a page
// script, and the script's returned value goes to the paired check.
TEST(ShellBridge, MainWindowCallsCommandsAndHearsEvents) {
  // Without an X display the shell cannot open a window, so the test is skipped rather than
  // failed.
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  ShellHarness h;
  // A command of the test's own table that reads an argument and emits from another thread.
  h.table().add_sync("select_map", [](AppHandle& app, const json& args) -> CommandReply {
    // If the key is missing, this gives the "missing required key id" text checked below. A number
    // where a string is expected also fails, which is why numberId checks only the message prefix.
    auto id = required_arg<std::string>("select_map", args, "id");
    if (!id) return command_error(id.error());
    // The id is captured by value, so the detached thread never reads the handler's arguments
    // after the handler returns. The emit runs off the command's thread, and the event must still
    // reach subscribed pages.
    std::thread([&app, v = *id] { app.emit("state_changed", ojson{{"map_id", v}}); }).detach();
    return json{{"selected", *id}};
  });
  // An async handler answers through the Resolver. Resolving at once still settles the page's
  // promise, and the page sees it as task.ok.
  h.table().add_async("data_status", [](AppHandle&, json, Resolver r) { r.ok(json::array({"from a task"})); });

  // Every call resolves to an object holding either "ok" or "err". Names are checked against the
  // ACL exactly, before the handler lookup, so case and trailing-space variants are refused even
  // though get_state itself passes.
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
           // ASSERT stops this check before the key loop would walk a missing value.
           ASSERT_TRUE(r["config"].contains("ok"));
           std::vector<std::string> keys;
           // ordered_json keeps keys in the order the page built them, so this vector records that
           // order.
           for (auto it = r["config"]["ok"].begin(); it != r["config"]["ok"].end(); ++it) keys.push_back(it.key());
           // jsc hands objects back in insertion order, so this is the order the page saw.
           EXPECT_EQ(keys, (std::vector<std::string>{"backend_configured", "site_url", "discord_configured",
                                                     "updater_enabled", "telemetry_configured", "diag_configured",
                                                     "dev_build"}));
           // shell:app_version answers with the same version that build_app_context carries.
           EXPECT_EQ(r["version"]["ok"], "1.1.2");
           // The ACL lets main call get_state, but this test's table has no handler for it, so the
           // lookup after the permission check fails.
           EXPECT_EQ(r["missing"]["err"], "Command get_state not found");
           EXPECT_EQ(r["wrongCase"]["err"], "Command Get_state not allowed by ACL");
           // The name is echoed verbatim, so the trailing space shows up as two spaces before
           // "not".
           EXPECT_EQ(r["trailing"]["err"], "Command get_state  not allowed by ACL");
           EXPECT_EQ(r["unknown"]["err"], "Command ocr_languages not allowed by ACL");
           EXPECT_EQ(r["noId"]["err"],
                     "invalid args `id` for command `select_map`: command select_map missing required key id");
           // Only the fixed prefix is pinned; the rest of the message comes from the failed string
           // conversion.
           EXPECT_NE(r["numberId"]["err"].get<std::string>().find("invalid args `id` for command `select_map`: "),
                     std::string::npos);
           EXPECT_EQ(r["task"]["ok"], ojson::array({"from a task"}));
           // typeof gives "undefined": no message handler named va is reachable from the page's
           // window.
           EXPECT_EQ(r["handlerHidden"], "undefined");
         }});

  // waiting is set up before select_map is called, so the event emitted on the other thread cannot
  // slip past. After unlisten, the second select_map must leave after at "timeout".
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
           // A successful subscription answers with a null ok value.
           EXPECT_EQ(r["sub"], ojson({{"ok", nullptr}}));
           EXPECT_EQ(r["reply"]["ok"], ojson({{"selected", "customs"}}));
           EXPECT_EQ(r["payload"], ojson({{"map_id", "customs"}}));
           // nextEvent resolves to "timeout" when no event arrives within its 500 ms limit.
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
           // The frame has the app's own origin, yet it exposes neither the handler nor the
           // marker.
           EXPECT_EQ(r["handler"], "undefined");
           EXPECT_EQ(r["marker"], "undefined");
           // The top window does carry the marker, so the two undefined results above come from
           // being inside a frame.
           EXPECT_EQ(r["topMarker"], "object");
         }});

  // Every page comes with the policy; a page reaches no network address by itself.
  h.add({"main", R"JS(
    const res = await fetch("/viewer.html?map=labs&lang=ru");
    const blocked = await fetch("https://example.invalid/x").then(() => "fetched", (e) => "blocked");
    const img = await new Promise((r) => { const i = new Image(); i.onload = () => r("loaded"); i.onerror = () => r("blocked");
                                            i.src = "https://example.invalid/x.png"; });
    return { status: res.status, type: res.headers.get("content-type"), csp: res.headers.get("content-security-policy"),
             text: (await res.text()).includes('lang="tr"'), blocked, img };)JS",
         [](const ojson& r) {
           // The query string does not stop the request from resolving to viewer.html.
           EXPECT_EQ(r["status"], 200);
           EXPECT_EQ(r["type"], "text/html; charset=utf-8");
           std::string csp = r["csp"].get<std::string>();
           // The prefix test (rfind at position 0) shows that page_policy inserted sha256 script
           // hashes right after 'self'.
           EXPECT_EQ(csp.rfind("default-src 'self'; script-src 'self' 'sha256-", 0), 0u) << csp;
           EXPECT_NE(csp.find("; style-src 'self' 'unsafe-inline'; img-src"), std::string::npos) << csp;
           // The body holds lang="tr" even though the query asks for ru: the file is served as
           // built, and the query is ignored.
           EXPECT_EQ(r["text"], true);
           // The fetch and the image request to an outside host both fail under the policy.
           EXPECT_EQ(r["blocked"], "blocked");
           EXPECT_EQ(r["img"], "blocked");
         }});

  // Navigation away from the app origin is refused: the page stays where it is.
  h.add({"main", R"JS(
    location.href = "https://example.invalid/";
    await new Promise((res) => setTimeout(res, 300));
    return location.href;)JS",
         [](const ojson& r) { EXPECT_EQ(r, "velgan://localhost/index.html"); }});

  // run returns the shell loop's exit code, which is expected to be 0 here.
  EXPECT_EQ(h.run(), 0);
}

// Every window except main is created in on_setup with its page. Each one then probes commands,
// and the answers follow the per-label ACL.
TEST(ShellBridge, EachWindowMayCallOnlyWhatItsLabelHolds) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  ShellHarness h({"main", "minimap", "pricetip", "viewer"});
  h.on_setup = [](AppHandle& app) {
    auto windows = app.registry().try_get<WindowService>();
    // Every extra window gets a 300x200 size; minimap's window_inner_size reports this size back
    // below.
    for (auto [label, page] : {std::pair{"minimap", "/overlay.html"}, {"pricetip", "/pricetip.html"},
                               {"viewer", "/viewer.html"}}) {
      WindowSpec spec;
      spec.label = label;
      spec.page = page;
      spec.width = 300;
      spec.height = 200;
      // create_window returns a value that tests true when the window was made.
      EXPECT_TRUE(windows->create_window(spec));
    }
  };
  h.add({"pricetip", R"JS(
    return { settings: await call("get_settings"), listen: await call("shell:listen", { event: "pricetip" }),
             version: await call("shell:app_version") };)JS",
         [](const ojson& r) {
           // pricetip's only grant is shell:listen, so a settings read and a version query are
           // both refused.
           EXPECT_EQ(r["settings"]["err"], "Command get_settings not allowed by ACL");
           EXPECT_EQ(r["listen"], ojson({{"ok", nullptr}}));
           EXPECT_EQ(r["version"]["err"], "Command shell:app_version not allowed by ACL");
         }});
  h.add({"minimap", R"JS(
    return { settings: await call("get_settings"), save: await call("save_settings", { s: {} }),
             size: await call("shell:window_inner_size"), maximize: await call("shell:window_toggle_maximize") };)JS",
         [](const ojson& r) {
           // minimap is allowed get_settings, so the failure is "not found" from this harness's
           // table, not an ACL refusal.
           EXPECT_EQ(r["settings"]["err"], "Command get_settings not found");
           EXPECT_EQ(r["save"]["err"], "Command save_settings not allowed by ACL");
           // The width matches spec.width set in on_setup.
           EXPECT_EQ(r["size"]["ok"]["width"], 300);
           // shell:window_toggle_maximize has no ACL entry at all, so every window is refused.
           EXPECT_EQ(r["maximize"]["err"], "Command shell:window_toggle_maximize not allowed by ACL");
         }});
  h.add({"viewer", R"JS(
    return { listen: await call("shell:listen", { event: "state_changed" }), config: await call("app_public_config") };)JS",
         [](const ojson& r) {
           // viewer holds no ACL entry, so even shell:listen and app_public_config fail.
           EXPECT_EQ(r["listen"]["err"], "Command shell:listen not allowed by ACL");
           EXPECT_EQ(r["config"]["err"], "Command app_public_config not allowed by ACL");
         }});
  // One web context: local storage is shared by every window of the origin.
  h.add({"main", R"JS(localStorage.setItem("va.test", "ortak"); return 1;)JS", nullptr});
  // Writes reach other windows through the storage process a moment later.
  h.add({"minimap", R"JS(
    for (let i = 0; i < 40 && localStorage.getItem("va.test") === null; ++i) await new Promise((r) => setTimeout(r, 50));
    return localStorage.getItem("va.test");)JS",
         [](const ojson& r) { EXPECT_EQ(r, "ortak"); }});
  // main is not among the labels granted shell:window_start_dragging.
  h.add({"main", R"JS(return await call("shell:window_start_dragging");)JS",
         [](const ojson& r) { EXPECT_EQ(r["err"], "Command shell:window_start_dragging not allowed by ACL"); }});
  EXPECT_EQ(h.run(), 0);
}

// Closing main ends the shell's loop with exit code 0 even while other windows exist; closing
// another window ends nothing.
TEST(ShellWindows, ClosingMainEndsTheLoopWhileOtherWindowsExist) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  ShellHarness h({"main", "minimap", "pricetip"});
  std::vector<std::string> destroyed;
  // minimap is frameless, on top, transparent and kept off the taskbar. pricetip starts hidden,
  // and it still counts as existing below.
  h.on_setup = [](AppHandle& app) {
    auto windows = app.registry().try_get<WindowService>();
    WindowSpec minimap;
    minimap.label = "minimap";
    minimap.page = "/overlay.html";
    minimap.width = 240;
    minimap.height = 240;
    minimap.decorations = false;
    minimap.always_on_top = true;
    minimap.skip_taskbar = true;
    minimap.transparent = true;
    windows->create_window(minimap);
    WindowSpec tip;
    tip.label = "pricetip";
    tip.page = "/pricetip.html";
    tip.visible = false;
    windows->create_window(tip);
  };
  // Each Destroyed label is recorded before the event is passed to on_main_window_event, the app's
  // own handler.
  h.on_window_event = [&](AppHandle& app, const std::string& label, WindowEvent e) {
    if (e == WindowEvent::Destroyed) destroyed.push_back(label);
    on_main_window_event(app, label, e);
  };
  // Checks that the hidden pricetip exists, then closes minimap from the check callback.
  h.add({"minimap", "return 1;", [&](const ojson&) {
           auto windows = h.app().registry().try_get<WindowService>();
           EXPECT_TRUE(windows->exists("pricetip"));
           EXPECT_TRUE(windows->close("minimap"));
         }});
  // The 200 ms pause gives minimap's close time to finish before exists is asked.
  h.add({"main", "await new Promise((r) => setTimeout(r, 200)); return 1;", [&](const ojson&) {
           auto windows = h.app().registry().try_get<WindowService>();
           EXPECT_FALSE(windows->exists("minimap"));
           EXPECT_TRUE(windows->close("main"));
         }});
  // The loop then has to end through main's close, not through the steps finishing.
  h.keep_running_after_steps();
  EXPECT_EQ(h.run(), 0);
  // pricetip is never destroyed before the loop ends, so only minimap and then main appear.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"minimap", "main"}));
}

}  // namespace
}  // namespace va
