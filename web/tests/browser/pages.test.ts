import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser } from "playwright-core";
import { launchBrowser, serveFolder, type StaticServer } from "../support/browser";
import { fakeBridgeScript } from "../support/fakeBridge";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../../dist");

// The policy the program sends with every page. It lets styles be inline only because a map
// drawing carries its own style sheet; the pages themselves must need no inline script or style,
// so the only style elements allowed are those inside a shown drawing.
const CSP = (JSON.parse(readFileSync(resolve(here, "../../../config/app.json"), "utf8")) as { app: { security: { csp: string } } }).app.security.csp;

// What the native side answers a page that has just started: the menu, no map, no pack.
const STARTING = fakeBridgeScript({
  get_state: {
    ok: {
      phase: "Menu",
      map_id: null,
      map_from_log: false,
      has_drawing: false,
      pve: null,
      last_fix: null,
      screenshots_watching: false,
      logs_watching: false,
      raid_started_at_ms: null,
      raid_minutes: null,
    },
  },
  get_settings: { ok: { language: "tr", minimap: {}, hotkeys: {} } },
  overlay_state: { ok: { visible: false, locked: true, streamer_mode: false, fullscreen_hint: false } },
  maps_pack_info: { ok: null },
});

describe.skipIf(!existsSync(dist))("built entry pages", { timeout: 60_000 }, () => {
  let browser: Browser;
  let server: StaticServer;

  beforeAll(async () => {
    browser = await launchBrowser();
    server = await serveFolder(dist, { "Content-Security-Policy": CSP });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it.each(["index", "overlay", "pricetip", "viewer"])("%s.html mounts under the program's policy", async (name) => {
    const page = await browser.newPage();
    const problems: string[] = [];
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(m.text());
    });
    page.on("pageerror", (e) => problems.push(e.message));
    await page.addInitScript(STARTING);
    await page.goto(`${server.origin}/${name}.html`, { waitUntil: "load" });
    await page.waitForTimeout(300);
    // Every page declares Turkish in its markup; the minimap page keeps it, the price tooltip shows the system's language.
    expect(readFileSync(resolve(dist, `${name}.html`), "utf8")).toContain('<html lang="tr"');
    if (name === "overlay") expect(await page.getAttribute("html", "lang")).toBe("tr");
    if (name !== "viewer") expect(await page.title()).toBe("Velgan Atlas");
    expect(await page.locator("#root").count()).toBe(1);
    expect(await page.locator("script:not([src])").count()).toBe(0);
    expect(await page.locator("[style]:not(#root *)").count()).toBe(0);
    expect(await page.locator("style").count()).toBe(await page.locator(".vld-drawing style").count());
    expect(problems).toEqual([]);
    await page.close();
  });
});
