// The map view, the standalone viewer page and the minimap page in Chromium, from the built pages
// under the program's own content security policy, with the fake bridge where a page talks to the
// native side.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchBrowser, serveFolder, type StaticServer } from "../support/browser";
import { fakeBridgeScript, type FakeAnswers } from "../support/fakeBridge";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../../dist");
const repo = resolve(here, "../../..");
const PROGRAM_CSP = (JSON.parse(readFileSync(resolve(repo, "config/app.json"), "utf8")) as { app: { security: { csp: string } } }).app.security.csp;

const NOW = Date.now();
const fixAt = (ageMs: number, extra: Record<string, unknown> = {}) => ({
  map_x: -20,
  map_y: 40,
  heading: 90,
  game_yaw: 270,
  floor: "ground",
  game_x: 20,
  game_y: 1,
  game_z: -40,
  received_at_ms: NOW - ageMs,
  outside_bounds: false,
  ...extra,
});
const stateWith = (mapId: string | null, fix: unknown) => ({
  phase: "InRaid",
  map_id: mapId,
  map_from_log: true,
  has_drawing: true,
  pve: false,
  last_fix: fix,
  screenshots_watching: true,
  logs_watching: true,
  raid_started_at_ms: NOW,
  raid_minutes: 35,
});
const SETTINGS = {
  language: "en",
  minimap: { enabled: true, opacity: 0.9, zoom: 1, orientation: "north", shape: "square", locked: true },
  hotkeys: { toggle_click_through: "Ctrl+Shift+L" },
};
const LOCKED = { visible: true, locked: true, streamer_mode: false, fullscreen_hint: false };

function minimapAnswers(state: unknown, extra: FakeAnswers = {}): FakeAnswers {
  return {
    get_state: { ok: state },
    get_settings: { ok: SETTINGS },
    overlay_state: { ok: LOCKED },
    maps_pack_info: { err: "Command maps_pack_info not allowed by ACL" },
    ...extra,
  };
}

// Pages load slowly on a busy machine; each check opens one to three of them.
describe.skipIf(!existsSync(dist))("maps in the built pages", { timeout: 90_000 }, () => {
  let browser: Browser;
  let server: StaticServer;

  beforeAll(async () => {
    browser = await launchBrowser();
    server = await serveFolder(dist, { "Content-Security-Policy": PROGRAM_CSP });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open(context: BrowserContext, path: string, answers?: FakeAnswers, files?: Record<string, string>): Promise<{ page: Page; errors: string[] }> {
    const page = await context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("console", (m) => {
      if (m.type() === "error") errors.push(m.text());
    });
    // Pack files are answered by their path; installed first, this listener runs before the
    // bridge's own and keeps it from answering.
    if (files) {
      await page.addInitScript((f: Record<string, string>) => {
        window.addEventListener(
          "message",
          (e) => {
            const d = e.data as { __va?: string; cmd?: string; args?: { path: string }; id?: number };
            if (e.source !== window || d?.__va !== "call" || d.cmd !== "maps_pack_read") return;
            e.stopImmediatePropagation();
            const body = f[d.args!.path];
            window.postMessage(body === undefined ? { __va: "reply", id: d.id, err: "not_found" } : { __va: "reply", id: d.id, ok: body }, "*");
          },
        );
      }, files);
    }
    if (answers) await page.addInitScript(fakeBridgeScript(answers));
    await page.goto(`${server.origin}${path}`);
    return { page, errors };
  }

  const fresh = () => browser.newContext({ viewport: { width: 1200, height: 800 }, locale: "en-US" });

  it("shows customs with its drawing, markers and labels, and turns north with the map", async () => {
    const context = await fresh();
    const { page, errors } = await open(context, "/viewer.html");
    await page.waitForSelector(".vld-viewer--drawn svg.vld-drawing.va-map");
    await page.waitForSelector(".vld-mk.vld-k-extract-pmc");
    expect(await page.title()).toBe("Customs · Velgan Atlas");
    expect(await page.getAttribute("html", "lang")).toBe("en");
    expect(await page.locator(".vld-label__text").count()).toBeGreaterThan(5);
    expect(await page.locator(".vld-mk").count()).toBeGreaterThan(20);
    // The drawing's own style sheets are the only style elements, and they stay inside it.
    expect(await page.locator("style").count()).toBe(await page.locator("svg.vld-drawing style").count());
    await page.click('[data-action="rotate-right"]');
    await expect.poll(() => page.getAttribute(".vld-north__needle", "style")).toContain("rotate(90deg)");
    await expect
      .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("velgan-atlas.viewer.v3") ?? "{}").bearing))
      .toEqual({ customs: 90 });
    expect(errors).toEqual([]);
    await context.close();
  });

  it("Alt+3 shows exactly the extracts, loot and containers", async () => {
    const context = await fresh();
    const { page } = await open(context, "/viewer.html?map=customs");
    await page.waitForSelector(".vld-layers");
    await page.locator(".vld-map").click();
    await page.keyboard.press("Alt+Digit3");
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("velgan-atlas.viewer.v3") ?? "{}").kinds as Record<string, boolean> | undefined);
    await expect.poll(async () => (await stored())?.["loose-loot"]).toBe(true);
    const kinds = (await stored())!;
    const shown = Object.keys(kinds).filter((k) => kinds[k]);
    expect(shown).toContain("extract-pmc");
    expect(shown).toContain("loose-loot");
    expect(shown).toContain("container-medbag");
    expect(shown).toContain("stash");
    expect(shown).not.toContain("spawn-pmc");
    expect(shown).not.toContain("label");
    expect(shown).toHaveLength(8 + 2 + 16);
    await expect.poll(() => page.locator(".vld-mk.vld-k-container").count()).toBeGreaterThan(0);
    expect(await page.locator(".vld-mk.vld-k-spawn-scav").count()).toBe(0);
    await context.close();
  });

  it("hands the day theme from one window to the others through storage", async () => {
    const context = await fresh();
    const first = await open(context, "/viewer.html");
    const second = await open(context, "/viewer.html?map=woods");
    const minimap = await open(context, "/overlay.html", minimapAnswers(stateWith("customs", fixAt(1000))));
    await first.page.waitForSelector('[data-action="theme-day"]');
    await minimap.page.waitForSelector(".va-minimap__stage .vld-viewer");
    await first.page.click('[data-action="theme-day"]');
    await expect.poll(() => second.page.getAttribute(".vld-viewer", "data-map-theme")).toBe("day");
    await expect.poll(() => minimap.page.getAttribute(".vld-viewer", "data-map-theme")).toBe("day");
    await expect.poll(() => first.page.getAttribute("svg.vld-drawing", "data-theme")).toBe("day");
    await expect.poll(() => first.page.locator(".vld-key").count()).toBe(1);
    await context.close();
  });

  it("reads map and language from the address and writes them back in place", async () => {
    const context = await fresh();
    const { page } = await open(context, "/viewer.html?map=woods&lang=ru");
    await page.waitForSelector(".vld-notready--error");
    expect(await page.getAttribute("html", "lang")).toBe("ru");
    expect(await page.title()).toBe("Лес · Velgan Atlas");
    expect(await page.locator(".vld-mk").count()).toBe(0);
    expect(await page.getAttribute('.vld-lang [lang="ru"]', "aria-pressed")).toBe("true");

    const de = await open(context, "/viewer.html?lang=de");
    await de.page.waitForSelector(".vld-viewer--drawn");
    expect(await de.page.getAttribute("html", "lang")).toBe("en");

    const before = await page.evaluate(() => history.length);
    await page.selectOption(".vld-mapselect select", "labs");
    await expect.poll(() => page.evaluate(() => location.search)).toBe("?map=labs&lang=ru");
    expect(await page.evaluate(() => history.length)).toBe(before);
    await page.click('.vld-lang [lang="en"]');
    await expect.poll(() => page.evaluate(() => location.search)).toBe("?map=labs&lang=en");
    expect(await page.title()).toBe("Labs · Velgan Atlas");
    await context.close();
  });

  it("shows the unknown-map panel for ids that are no map, as plain text", async () => {
    const context = await fresh();
    const page = await context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    for (const id of ["foo", "__proto__", "constructor", "<b>x</b>"]) {
      await page.goto(`${server.origin}/viewer.html?map=${encodeURIComponent(id)}`);
      await page.waitForSelector(".vld-viewer--unknown");
      expect(await page.textContent(".vld-viewer--unknown")).toBe(`Unknown map: ${id}`);
      expect(await page.title()).toBe("Velgan Atlas");
      expect(await page.locator(".vld-viewer--unknown b").count()).toBe(0);
      const first = page.locator(".vld-mapselect option").first();
      expect(await first.textContent()).toBe(id);
      expect(await first.isDisabled()).toBe(true);
    }
    expect(errors).toEqual([]);
    await context.close();
  });

  it("draws a pack's woods artwork and markers in the minimap", async () => {
    const context = await fresh();
    const art = `<svg xmlns="http://www.w3.org/2000/svg" class="va-map" viewBox="0 0 10 10"><style>.va-map .va-ground{fill:#123}</style><g id="ground" data-floor="ground"><path class="va-ground" d="M0 0H10V10H0Z"/></g></svg>`;
    const markers = JSON.stringify({
      source: "velgan-atlas",
      mapId: "woods",
      markers: [{ id: "x1", kind: "extract-pmc", name: { en: "Lumber Gate" }, x: 0, y: 1, z: 0 }],
    });
    const files: Record<string, string> = { "woods/map.svg": art, "woods/markers.json": markers };
    const woodsFix = fixAt(1000, { game_x: 0, game_z: 0 });
    const { page } = await open(
      context,
      "/overlay.html",
      minimapAnswers(stateWith("woods", woodsFix), { maps_pack_info: { ok: { version: "2026.12.1", files: Object.keys(files) } } }),
      files,
    );
    await page.waitForSelector(".va-minimap__stage svg.vld-drawing");
    await page.waitForSelector(".vld-mk.vld-k-extract-pmc");
    await context.close();
  });

  it("draws a pack's maps named like inherited members in the minimap", async () => {
    const context = await fresh();
    const art = `<svg xmlns="http://www.w3.org/2000/svg" class="va-map" viewBox="0 0 10 10"><g id="ground" data-floor="ground"><path class="va-ground" d="M0 0H10V10H0Z"/></g></svg>`;
    for (const id of ["constructor", "__proto__", "toString"]) {
      const def = { id, name: { en: "Pack Pier" }, rotation: 0, bounds: [[-50, -50], [50, 50]], floors: [], drawing: "map.svg", svg: { file: "map.svg", viewBox: "0 0 10 10", layers: [] } };
      const files: Record<string, string> = { [`${id}/map.json`]: JSON.stringify(def), [`${id}/map.svg`]: art };
      // Without a fix the view follows no one and turns to the map's stored bearing, so it reads
      // both records kept by map id: the bearings and the collapsed insets.
      const { page, errors } = await open(
        context,
        "/overlay.html",
        minimapAnswers(stateWith(id, null), { maps_pack_info: { ok: { version: "2026.12.1", files: Object.keys(files) } } }),
        files,
      );
      await page.waitForSelector(".va-minimap__stage svg.vld-drawing");
      expect(await page.locator("[data-view-error]").count()).toBe(0);
      expect(errors).toEqual([]);
      await page.close();
    }
    await context.close();
  });

  it("the minimap shows an old fix faded with its chip, and its grip starts a resize drag", async () => {
    const context = await fresh();
    const { page } = await open(context, "/overlay.html", minimapAnswers(stateWith("customs", fixAt(130000))));
    await page.waitForSelector(".va-minimap__note--chip");
    await page.waitForSelector(".vld-player");
    expect(Number(await page.evaluate(() => (document.querySelector(".vld-player") as HTMLElement).style.opacity))).toBeCloseTo(0.35, 5);
    expect(await page.locator(".va-minimap__lock").count()).toBe(1);
    expect(await page.locator(".va-minimap__resize").count()).toBe(0);
    const transparent = await page.evaluate(() =>
      [document.documentElement, document.body, document.getElementById("root")!].map((e) => getComputedStyle(e).backgroundColor),
    );
    expect(transparent).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe("normal");

    await page.evaluate(() => {
      const w = window as unknown as { __answers: Record<string, unknown>; __emit: (e: string, p: unknown) => void };
      w.__answers["shell:window_start_resize_dragging"] = { ok: null };
      w.__emit("overlay_changed", { visible: true, locked: false, streamer_mode: false, fullscreen_hint: true });
    });
    await page.waitForSelector(".va-minimap__resize");
    expect(await page.textContent(".va-minimap__note--warn")).toContain("fullscreen");
    expect(await page.textContent(".va-minimap__note--unlocked")).toContain("Ctrl+Shift+L");
    expect(await page.getAttribute(".va-minimap__drag", "data-va-drag-region")).toBe("");
    const box = (await page.locator(".va-minimap__resize").boundingBox())!;
    await page.mouse.move(box.x + 14, box.y + 14);
    await page.mouse.down();
    await page.mouse.up();
    // The call reaches the bridge as a window message, a moment after the press.
    const resizeCalls = () =>
      page.evaluate(() =>
        (window as unknown as { __calls: { cmd: string; args: unknown }[] }).__calls
          .filter((c) => c.cmd === "shell:window_start_resize_dragging")
          .map((c) => c.args),
      );
    await expect.poll(resizeCalls).toEqual([{ direction: "SouthEast" }]);
    await context.close();
  });

  it("the minimap without a map says so", async () => {
    const context = await fresh();
    const { page } = await open(context, "/overlay.html", minimapAnswers(stateWith(null, null)));
    await page.waitForSelector(".va-minimap__empty");
    expect(await page.textContent(".va-minimap__empty")).toBe("No map");
    expect(await page.locator(".va-minimap__compass").count()).toBe(0);
    await context.close();
  });
});
