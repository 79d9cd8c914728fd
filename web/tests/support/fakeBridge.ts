// A stand-in for the bridge the shell injects into a window, for browser tests. It speaks the
// window-message protocol of the real one: it answers calls from a table, records every call, can
// hold a call until the test answers it, and can push events. Tests install it with an init script
// so it is in place before any page script runs.

/** One answer: a reply, a failure text, or a call held until the test releases it. */
export type FakeAnswer = { ok: unknown } | { err: string } | { hold: true };

export type FakeAnswers = Record<string, FakeAnswer>;

/** What the shell itself answers in every test unless a test says otherwise. */
export const SHELL_ANSWERS: FakeAnswers = {
  "shell:listen": { ok: null },
  "shell:unlisten": { ok: null },
  "shell:app_version": { ok: "1.1.2" },
};

/**
 * The init script. In the page, `__calls` lists every call as {cmd, args}, `__answers` is the
 * table (changeable at any time), `__emit(event, payload)` pushes an event, and
 * `__release(cmd, answer)` answers the oldest held call of `cmd`. A command without an answer is
 * refused the way the shell refuses a command without a handler.
 */
export function fakeBridgeScript(answers: FakeAnswers = {}): string {
  return `
  (() => {
    window.__VA_NATIVE__ = Object.freeze({ transport: "window-message", version: 1 });
    window.__calls = [];
    window.__held = [];
    window.__answers = Object.assign(${JSON.stringify(SHELL_ANSWERS)}, ${JSON.stringify(answers)});
    const reply = (id, a) => window.postMessage(Object.assign({ __va: "reply", id }, a), "*");
    window.addEventListener("message", (e) => {
      if (e.source !== window || !e.data || e.data.__va !== "call") return;
      const d = e.data;
      window.__calls.push({ cmd: d.cmd, args: d.args });
      const a = window.__answers[d.cmd] ?? { err: "Command " + d.cmd + " not found" };
      if (a.hold) window.__held.push({ id: d.id, cmd: d.cmd });
      else reply(d.id, a);
    });
    window.__release = (cmd, answer) => {
      const i = window.__held.findIndex((h) => h.cmd === cmd);
      if (i < 0) return false;
      const [h] = window.__held.splice(i, 1);
      reply(h.id, answer);
      return true;
    };
    window.__emit = (event, payload) => window.postMessage({ __va: "event", event, payload }, "*");
  })();`;
}
