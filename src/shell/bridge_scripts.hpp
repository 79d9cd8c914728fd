#pragma once
// The page bridge's two halves that the shell injects into every window's top frame.
//
// The native message handler lives in an isolated script world of its own, so page scripts and
// frames never reach it directly: the top frame's page talks to it with window.postMessage, and
// the bridge accepts only messages whose source is the top window itself. A subframe posting to
// the top window is therefore ignored. Replies and events travel back the same way.

namespace va::shell {

inline constexpr const char* kBridgeWorld = "va-bridge";
inline constexpr const char* kMessageHandler = "va";

// Main world: only a marker that the native bridge is present; it grants nothing.
inline constexpr const char* kMarkerScript = R"JS(
Object.defineProperty(window, "__VA_NATIVE__", {
  value: Object.freeze({ transport: "window-message", version: 1 }),
  configurable: false, enumerable: false, writable: false,
});
)JS";

// Isolated world: forwards calls to the native handler and posts replies and events back.
inline constexpr const char* kBridgeScript = R"JS(
(() => {
  const handler = window.webkit.messageHandlers.va;
  const top = window;
  const post = (m) => top.postMessage(m, "*");
  top.addEventListener("message", (e) => {
    if (e.source !== top) return;
    const d = e.data;
    if (!d || typeof d !== "object" || d.__va !== "call") return;
    const id = d.id;
    if (typeof id !== "number" || typeof d.cmd !== "string") return;
    const args = d.args === undefined || d.args === null ? {} : d.args;
    let sent;
    try {
      sent = handler.postMessage({ cmd: d.cmd, args });
    } catch (err) {
      post({ __va: "reply", id, err: String(err && err.message ? err.message : err) });
      return;
    }
    sent.then(
      (text) => {
        let r;
        try { r = JSON.parse(text); } catch (_) { r = { err: "invalid reply" }; }
        if (r && typeof r === "object" && "ok" in r) post({ __va: "reply", id, ok: r.ok });
        else post({ __va: "reply", id, err: r && typeof r.err === "string" ? r.err : "invalid reply" });
      },
      (err) => post({ __va: "reply", id, err: String(err && err.message ? err.message : err) }));
  });
  globalThis.__vaBridgeDeliver = (m) => post({ __va: "event", event: m.event, payload: m.payload });
})();
)JS";

}  // namespace va::shell
