import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, serveFolder, type StaticServer } from "../support/browser";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../../dist");
const artifacts = resolve(here, "../../../test-artifacts");

// The tooltip window's own bridge: it may only subscribe to events, so the stand-in answers
// "shell:listen" and refuses everything else, recording each call.
const BRIDGE = `
  window.__VA_NATIVE__ = Object.freeze({ transport: "window-message", version: 1 });
  window.__calls = [];
  window.addEventListener("message", (e) => {
    if (e.source !== window || !e.data || e.data.__va !== "call") return;
    window.__calls.push({ cmd: e.data.cmd, args: e.data.args });
    const a = e.data.cmd === "shell:listen" ? { ok: null } : { err: "Command " + e.data.cmd + " not allowed by ACL" };
    window.postMessage(Object.assign({ __va: "reply", id: e.data.id }, a), "*");
  });
  window.__emit = (event, payload) => window.postMessage({ __va: "event", event, payload }, "*");
`;

const item = (name: string, extra: Record<string, unknown> = {}) => ({
  id: name,
  name,
  short_name: name.slice(0, 4),
  flea_low: 45000,
  avg24h: 47250,
  per_cell: 22500,
  trader_name: "Mekanik",
  trader_price: 30000,
  needs: [],
  more_needs: 0,
  ...extra,
});

const needs = [
  { kind: "task", name: "Gasoline run", level: null, count: 2, fir: true },
  { kind: "hideout", name: "Workbench", level: null, count: 1, fir: false },
];

function fragment(tip: unknown): string {
  // The worker's form encoding (blanks as "+").
  return "#" + encodeURIComponent(JSON.stringify(tip)).replace(/%20/g, "+");
}

// A busy machine runs several browsers at once; each check gets a minute and a half.
describe.skipIf(!existsSync(dist))("price-tooltip page", { timeout: 90_000 }, () => {
  let browser: Browser;
  let server: StaticServer;

  beforeAll(async () => {
    browser = await launchBrowser();
    server = await serveFolder(dist, {
      "Content-Security-Policy": "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:",
    });
    mkdirSync(artifacts, { recursive: true });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open(hash: string, locale = "en-US"): Promise<Page> {
    const context = await browser.newContext({ locale, viewport: { width: 300, height: 240 } });
    const page = await context.newPage();
    await page.addInitScript(BRIDGE);
    await page.goto(`${server.origin}/pricetip.html${hash}`);
    await page.waitForFunction(() => (window as any).__calls.length > 0);
    return page;
  }
  const footer = (page: Page) => page.locator(".va-pricetip-footer").textContent();

  it("draws two candidates with the warning, needs and the mode and age footer", async () => {
    const tip = {
      items: [item("Gas analyzer", { needs, more_needs: 2 }), item("Gas mask")],
      low_confidence: true,
      pve: false,
      prices_at_ms: Date.now() - 180_000,
      freshness: "stale",
    };
    const page = await open(fragment(tip));
    await expect.poll(() => page.locator(".va-pricetip-item").count()).toBe(2);
    expect(await page.locator(".va-pricetip-warning").textContent()).toBe("Not sure — which one?");
    expect(await page.locator(".va-pricetip-item").first().locator("td").allTextContents()).toEqual([
      "45,000 ₽",
      "47,250 ₽",
      "22,500 ₽",
      "Mekanik · 30,000 ₽",
    ]);
    expect(await page.locator(".va-pricetip-need").allTextContents()).toEqual([
      "Quest: Gasoline run×2 FIR",
      "Hideout: Workbench level 0×1",
    ]);
    expect(await page.locator(".va-pricetip-more").textContent()).toBe("+2 more");
    expect(await footer(page)).toBe("PvP · 3 min ago · may be outdated");
    // The transparent window must stay transparent: no colour scheme, no page background.
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe("normal");
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
    await page.screenshot({ path: resolve(artifacts, "pricetip-two-candidates.png") });
    await page.context().close();
  });

  it("hides the price table for old prices but keeps the needs", async () => {
    const tip = { items: [item("Bolts", { needs: needs.slice(0, 1) })], low_confidence: false, pve: false, prices_at_ms: 5, freshness: "hidden" };
    const page = await open(fragment(tip));
    await expect.poll(() => footer(page)).toBe("PvP · No prices (data too old)");
    expect(await page.locator("table").count()).toBe(0);
    expect(await page.locator(".va-pricetip-need").count()).toBe(1);
    await page.context().close();
  });

  it("stays empty on a bare # until a tip arrives, keeps it through a bad event, and only listens", async () => {
    const page = await open("#", "ru-RU");
    expect(await page.locator("#root").innerHTML()).toBe("");
    expect(await page.getAttribute("html", "lang")).toBe("ru");
    await page.evaluate((tip) => (window as any).__emit("pricetip", tip), {
      items: [item("Болты", { trader_price: null })],
      low_confidence: false,
      pve: true,
      prices_at_ms: null,
      freshness: "fresh",
    });
    await expect.poll(() => page.locator(".va-pricetip-name").textContent()).toBe("Болты");
    expect(await page.locator("td").first().textContent()).toBe("45\u00a0000 ₽");
    expect(await page.locator("td").last().textContent()).toBe("—");
    expect(await footer(page)).toBe("PvE · ");
    for (const bad of [null, "x", { items: "no" }, { freshness: "fresh" }]) {
      await page.evaluate((p) => (window as any).__emit("pricetip", p), bad);
    }
    // A good tip after the bad ones shows that the events were handled, and in order.
    await page.evaluate((tip) => (window as any).__emit("pricetip", tip), { items: [item("Гайки")], freshness: "fresh" });
    await expect.poll(() => page.locator(".va-pricetip-name").textContent()).toBe("Гайки");
    expect(await page.evaluate(() => (window as any).__calls)).toEqual([{ cmd: "shell:listen", args: { event: "pricetip" } }]);
    await page.context().close();
  });
});
