// The minimap, viewer and price-tooltip pages in Chromium, each with a part made to fail while it
// draws: the page shows its own notice in place of what it could not draw, and the window goes on
// taking events and answering scripts, with nothing thrown past the page's boundary.
import { describe, expect, it } from "vitest";
import { existsSync } from "node:fs";
import type { Page } from "playwright-core";
import en from "../../src/locales/en.json";
import { useBuiltPages } from "../support/browser";
import { fakeBridgeScript, type FakeAnswers } from "../support/fakeBridge";
import { CSP, DIST, emit, gameState, screenshot, settingsDoc } from "../support/mainPage";

const inRaid = (mapId: string) =>
  gameState({
    phase: "InRaid",
    map_id: mapId,
    map_from_log: true,
    has_drawing: true,
    pve: false,
    raid_started_at_ms: Date.now(),
    raid_minutes: 35,
  });

const MINIMAP: FakeAnswers = {
  get_settings: { ok: settingsDoc({ minimap: { ...(settingsDoc().minimap as object), enabled: true } }) },
  overlay_state: { ok: { visible: true, locked: true, streamer_mode: false, fullscreen_hint: false } },
  get_state: { ok: inRaid("customs") },
  maps_pack_info: { err: "Command maps_pack_info not allowed by ACL" },
};

const tip = (name: string) => ({
  items: [
    { id: name, name, short_name: name.slice(0, 4), flea_low: 45000, avg24h: 47250, per_cell: 22500, trader_name: "Bosun", trader_price: 30000, needs: [], more_needs: 0 },
  ],
  low_confidence: false,
  pve: false,
  prices_at_ms: Date.now() - 60_000,
  freshness: "fresh",
});

// The map view watches the size of its box from the moment it makes a map; a page whose size
// watcher cannot be made fails inside the map view while the next map is set up.
const breakSizeWatcher = (page: Page) =>
  page.evaluate(() => {
    (window as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
      constructor() {
        throw new Error("size watcher unavailable");
      }
    };
  });

// The tooltip writes every price through the platform's number format.
const breakNumberFormat = (page: Page) =>
  page.evaluate(() => {
    Object.defineProperty(Intl.NumberFormat.prototype, "format", {
      get() {
        throw new RangeError("number format unavailable");
      },
    });
  });

describe.skipIf(!existsSync(DIST))("page boundaries", { timeout: 90_000 }, () => {
  const built = useBuiltPages(DIST, { "Content-Security-Policy": CSP });

  async function open(path: string, answers: FakeAnswers): Promise<{ page: Page; uncaught: string[] }> {
    const context = await built.browser.newContext({ viewport: { width: 800, height: 600 }, locale: "en-US" });
    const page = built.keep(await context.newPage());
    const uncaught: string[] = [];
    page.on("pageerror", (e) => uncaught.push(e.message));
    await page.addInitScript(fakeBridgeScript(answers));
    await page.goto(`${built.origin}${path}`);
    return { page, uncaught };
  }

  /** The page's notice stands alone in its root, and the window still takes an event and answers. */
  async function showsNoticeAndAnswers(page: Page, uncaught: string[], event: string, payload: unknown) {
    const notice = page.locator("#root > [data-view-error] [role=alert]");
    await expect.poll(() => notice.textContent()).toBe(en.shell.pageError);
    expect(await page.locator("#root > *").count()).toBe(1);
    await emit(page, event, payload);
    // A frame drawn after the event: the page is neither gone nor stuck.
    expect(await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(document.querySelectorAll("[data-view-error]").length))))).toBe(1);
    expect(uncaught).toEqual([]);
  }

  it("the minimap shows its notice when its map view fails", async () => {
    const { page, uncaught } = await open("/overlay.html", MINIMAP);
    await page.waitForSelector(".va-minimap__stage .vld-viewer--drawn");
    await breakSizeWatcher(page);
    await emit(page, "state_changed", inRaid("woods"));
    await showsNoticeAndAnswers(page, uncaught, "state_changed", inRaid("customs"));
    await screenshot(page, "minimap-page-error");
  });

  it("the map viewer shows its notice when its map view fails", async () => {
    const { page, uncaught } = await open("/viewer.html?map=customs", {});
    await page.waitForSelector(".vld-viewer--drawn");
    await breakSizeWatcher(page);
    await page.selectOption(".vld-mapselect select", "woods");
    await showsNoticeAndAnswers(page, uncaught, "state_changed", inRaid("customs"));
    await screenshot(page, "viewer-page-error");
  });

  it("the price tooltip shows its notice when a tip cannot be drawn", async () => {
    const { page, uncaught } = await open(`/pricetip.html#${encodeURIComponent(JSON.stringify(tip("Frost gel pad")))}`, {});
    await expect.poll(() => page.locator(".va-pricetip-name").textContent()).toBe("Frost gel pad");
    await breakNumberFormat(page);
    await emit(page, "pricetip", tip("Bolts"));
    await showsNoticeAndAnswers(page, uncaught, "pricetip", tip("Gas mask"));
    await screenshot(page, "pricetip-page-error");
  });
});
