#pragma once
// The page's side of a command call, as a script run in a page: posts a call the way the page
// module does and resolves with the bridge's reply message ({ok} or {err}), or {timeout: true}
// when nothing answers within `waitMs` (3 s when not given). Shell tests and the programs they
// start put it in front of their own scripts.
namespace va::test {

inline constexpr const char* kPageCallScript = R"JS(
const call = (cmd, args, waitMs) => new Promise((res) => {
  const id = Math.floor(Math.random() * 1e9);
  const h = (e) => {
    if (e.source === window && e.data && e.data.__va === "reply" && e.data.id === id) {
      removeEventListener("message", h);
      res("ok" in e.data ? { ok: e.data.ok } : { err: e.data.err });
    }
  };
  addEventListener("message", h);
  postMessage({ __va: "call", id, cmd, args: args ?? {} }, "*");
  setTimeout(() => res({ timeout: true }), waitMs ?? 3000);
});
)JS";

}  // namespace va::test
