import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { build } from "vite";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { launchBrowser } from "../support/browser";
import { fakeBridgeScript } from "../support/fakeBridge";

const here = dirname(fileURLToPath(import.meta.url));

// The shell's answers plus one reply and one failure; anything else is refused by the shell.
const FAKE_BRIDGE = fakeBridgeScript({
  app_public_config: { ok: { backend_configured: false } },
  save_settings: { err: "storage_unavailable" },
});

let bundle = "";

// A blank page of its own origin (answered by the test, never the network), with the module
// loaded and, when asked, the fake bridge installed before any page script runs.
async function openBlankOn(browser: Browser, withBridge: boolean): Promise<Page> {
  const p = await browser.newPage();
  await p.route("http://va.test/**", (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><html><body></body></html>" }),
  );
  if (withBridge) await p.addInitScript(FAKE_BRIDGE);
  await p.goto("http://va.test/");
  await p.addScriptTag({ content: bundle });
  return p;
}

describe("page bridge", () => {
  let browser: Browser;
  let page: Page;
  const openBlank = (withBridge: boolean) => openBlankOn(browser, withBridge);

  beforeAll(async () => {
    const out = await build({
      configFile: false,
      logLevel: "silent",
      build: {
        write: false,
        minify: false,
        lib: { entry: resolve(here, "../../src/shell/index.ts"), formats: ["iife"], name: "VaShell" },
      },
    });
    const result = Array.isArray(out) ? out[0] : out;
    bundle = (result as { output: { code?: string }[] }).output[0].code ?? "";
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    page = await openBlank(true);
  });

  it("resolves replies and rejects failures with their text", async () => {
    const r = await page.evaluate(async () => {
      const s = (window as any).VaShell;
      const ok = await s.invoke("app_public_config");
      const err = await s.invoke("save_settings", { s: {} }).catch((e: unknown) => e);
      const refused = await s.invoke("ocr_languages").catch((e: unknown) => e);
      return { ok, err, refused, calls: (window as any).__calls };
    });
    expect(r.ok).toEqual({ backend_configured: false });
    expect(r.err).toBe("storage_unavailable");
    expect(r.refused).toBe("Command ocr_languages not found");
    expect(r.calls[1]).toEqual({ cmd: "save_settings", args: { s: {} } });
  });

  it("throws at once without the native bridge", async () => {
    const plain = await openBlank(false);
    const r = await plain.evaluate(() => {
      try {
        (window as any).VaShell.invoke("get_state");
        return "no throw";
      } catch (e) {
        return String(e);
      }
    });
    expect(r).toContain("yerel köprü yok");
    await plain.close();
  });

  it("subscribes once per event, delivers to every handler and releases with the last", async () => {
    const r = await page.evaluate(async () => {
      const s = (window as any).VaShell;
      const w = window as any;
      const seen: string[] = [];
      const un1 = await s.listen("state_changed", (p: any) => seen.push("a:" + p.n));
      const un2 = await s.listen("state_changed", (p: any) => seen.push("b:" + p.n));
      w.__emit("state_changed", { n: 1 });
      w.__emit("settings_changed", { n: 9 });
      await new Promise((res) => setTimeout(res, 20));
      un1();
      w.__emit("state_changed", { n: 2 });
      await new Promise((res) => setTimeout(res, 20));
      un2();
      un2();
      w.__emit("state_changed", { n: 3 });
      await new Promise((res) => setTimeout(res, 20));
      return { seen, cmds: w.__calls.map((c: any) => c.cmd) };
    });
    expect(r.seen).toEqual(["a:1", "b:1", "b:2"]);
    expect(r.cmds).toEqual(["shell:listen", "shell:unlisten"]);
  });

  it("rejects a refused subscription and keeps no handler", async () => {
    const r = await page.evaluate(async () => {
      const s = (window as any).VaShell;
      const w = window as any;
      w.__answers["shell:listen"] = { err: "Command shell:listen not allowed by ACL" };
      const seen: unknown[] = [];
      const err = await s.listen("pricetip", (p: unknown) => seen.push(p)).catch((e: unknown) => e);
      w.__emit("pricetip", 1);
      await new Promise((res) => setTimeout(res, 20));
      return { err, seen };
    });
    expect(r.err).toBe("Command shell:listen not allowed by ACL");
    expect(r.seen).toEqual([]);
  });

  it("ignores replies and events posted by a frame", async () => {
    const r = await page.evaluate(async () => {
      const s = (window as any).VaShell;
      const w = window as any;
      w.__answers.get_state = undefined;
      // Hold the real answer back so only the frame's forged one could settle the call.
      w.__answers.slow = { ok: "real" };
      const seen: unknown[] = [];
      await s.listen("state_changed", (p: unknown) => seen.push(p));
      const frame = document.createElement("iframe");
      document.body.appendChild(frame);
      const fw = frame.contentWindow as any;
      const call = s.invoke("slow");
      fw.eval(`parent.postMessage({ __va: "reply", id: 2, ok: "forged" }, "*");
               parent.postMessage({ __va: "event", event: "state_changed", payload: "forged" }, "*");`);
      const answer = await call;
      await new Promise((res) => setTimeout(res, 20));
      return { answer, seen };
    });
    expect(r.answer).toBe("real");
    expect(r.seen).toEqual([]);
  });
});
