// The Items tab in the built main page, with the fake bridge standing in for the native side's
// data commands and settings.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import en from "../../src/locales/en.json";
import type { TaskObjective } from "../../src/viewHooks/parsers";
import { taskFixture } from "../../src/test/fixtures";
import { launchBrowser, serveFolder, type StaticServer } from "../support/browser";
import type { FakeAnswers } from "../support/fakeBridge";
import { baseAnswers, calls, CSP, DIST, openMain, screenshot, settingsDoc } from "../support/mainPage";

const dataset = (data: unknown, freshness = "fresh") => ({ ok: { data, fetched_at_ms: Date.now() - 300_000, source: "bundled", freshness } });
const item = (id: string, name: string, short_name: string, width = 1, height = 1) => ({ id, name, short_name, width, height, types: [] });
const give = (id: string, itemId: string, count: number, fir: boolean) => ({
  id,
  kind: "giveItem",
  description: "Hand over",
  optional: false,
  count,
  item_ids: [itemId],
  found_in_raid: fir,
  maps: [],
});
const task = (id: string, name: string, objectives: TaskObjective[]) => taskFixture(id, { name, objectives });

const itemsAnswers = (over: FakeAnswers = {}): FakeAnswers =>
  baseAnswers({
    get_items: dataset([
      item("board", "Signal amplifier board", "Amp", 2, 1),
      item("ration", "Ivo field ration", "Ivo"),
      item("gel", "Frost gel pad", "Frost", 1, 2),
      item("twine", "Twine spool", "Twine"),
      item("lamp", "Ivory signal lamp", "Lamp"),
    ]),
    get_prices: dataset([
      { item_id: "board", avg24h: 310000, last_low: 298000, updated: null, best_trader: { trader: "tinker", trader_name: "Tinker", price_rub: 152000 } },
      { item_id: "ration", avg24h: 21000, last_low: null, updated: null, best_trader: null },
    ]),
    get_tasks: dataset([
      task("t1", "First Watch", [give("o1", "ration", 2, true), give("o2", "board", 1, false), give("o3", "lamp", 1, false)]),
      task("t2", "Old Debts", [give("o4", "twine", 5, false)]),
    ]),
    get_hideout: dataset([
      {
        id: "sick",
        name: "Sickbay",
        levels: [
          { level: 1, items: [{ item_id: "gel", count: 2, found_in_raid: true }] },
          { level: 2, items: [{ item_id: "twine", count: 3, found_in_raid: false }] },
        ],
      },
      { id: "signal", name: "Signal Room", levels: [{ level: 1, items: [{ item_id: "board", count: 1, found_in_raid: true }] }] },
    ]),
    quest_progress: {
      ok: { mode: "regular", tasks: [{ task_id: "t2", status: "done", at_ms: Date.now(), source: "manual" }], counters: [], event_count: 1, last_event_at_ms: null },
    },
    quest_prestige_sync: { ok: { regular: { count: 0, last_at_ms: null }, pve: { count: 0, last_at_ms: null }, applied: [] } },
    refresh_data: { ok: null },
    data_status: { ok: [] },
    ...over,
  });

describe.skipIf(!existsSync(DIST))("items view", () => {
  let browser: Browser;
  let server: StaticServer;
  const pages: Page[] = [];

  beforeAll(async () => {
    browser = await launchBrowser();
    server = await serveFolder(DIST, { "Content-Security-Policy": CSP });
  });
  afterAll(async () => {
    for (const p of pages) await p.context().close();
    await browser?.close();
    await server?.close();
  });

  async function openItems(answers: FakeAnswers, ready = "input[name=item_search]"): Promise<Page> {
    const page = await openMain(browser, server.origin, answers);
    pages.push(page);
    await page.click("[data-tab=items]");
    await page.locator(ready).first().waitFor();
    return page;
  }
  const cells = (page: Page, id: string) => page.locator(`tr[data-item=${id}] > *`).allTextContents();
  const needLines = (page: Page) => page.locator(".va-ineeds > li").evaluateAll((els) => els.map((e) => (e as HTMLElement).innerText.replace(/\s+/g, " ")));

  it("finds an item by its first letters with prices, size and uses; Turkish letters load the Turkish list", async () => {
    const page = await openItems(itemsAnswers());
    const field = page.locator("input[name=item_search]");
    await field.pressSequentially("signa");
    await page.locator("tr[data-item=board]").waitFor();
    expect(await cells(page, "board")).toEqual([
      "Signal amplifier board Amp",
      "298,000 ₽",
      "310,000 ₽",
      "149,000 ₽",
      "Tinker · 152,000 ₽",
      "2×1",
      "Quest: First Watch ×1Signal Room, level 1 ×1 · FIR",
    ]);
    // The whole-name match ranks above the word match of the lamp.
    expect(await page.locator("tbody > tr").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-item")))).toEqual(["board", "lamp"]);
    expect(await page.locator(".va-icount").textContent()).toBe("2 results");
    expect(await page.locator(".va-iprices").textContent()).toBe("Prices: 5 minutes ago");
    await screenshot(page, "items-search");

    const itemCalls = async () => (await calls(page, "get_items")).map((c) => c.args.lang);
    expect(await itemCalls()).toEqual(["en"]);
    await field.fill("ı");
    await expect.poll(itemCalls).toEqual(["en", "tr"]);
    await field.fill("zzzz");
    await expect.poll(() => page.locator(".va-inone").textContent()).toBe(en.items.search.none);
    expect(await itemCalls()).toEqual(["en", "tr"]);
    // A price without an item record and an item without a price show dashes where they lack data.
    await field.fill("ration");
    await page.locator("tr[data-item=ration]").waitFor();
    expect((await cells(page, "ration")).slice(1, 6)).toEqual(["—", "21,000 ₽", "21,000 ₽", "—", "1×1"]);
  });

  it("lists the needs of open quests and unbuilt levels and follows a saved hideout level", async () => {
    const page = await openItems(itemsAnswers(), ".va-ineeds > li");
    expect(await needLines(page)).toEqual([
      "×2 Frost gel pad Found in raid (FIR) Sickbay, level 1",
      "×2 Ivo field ration Found in raid (FIR) Quest: First Watch",
      "×1 Ivory signal lamp Quest: First Watch",
      "×1 Signal amplifier board Found in raid (FIR) Signal Room, level 1",
      "×1 Signal amplifier board Quest: First Watch",
      "×3 Twine spool Sickbay, level 2",
    ]);
    const sickbay = page.getByLabel("Sickbay");
    expect(await sickbay.locator("option").allTextContents()).toEqual(["Not built", "Level 1", "Level 2"]);

    // A failed save keeps the stored level on show.
    await page.evaluate(() => {
      (window as unknown as { __answers: Record<string, unknown> }).__answers.save_settings = { err: "storage_unavailable" };
    });
    await sickbay.selectOption("1");
    await expect.poll(async () => (await calls(page, "save_settings")).length).toBe(1);
    await page.waitForTimeout(100);
    expect(await sickbay.inputValue()).toBe("0");

    await page.evaluate(() => {
      (window as unknown as { __answers: Record<string, unknown> }).__answers.save_settings = { ok: null };
    });
    await sickbay.selectOption("2");
    await expect.poll(() => sickbay.inputValue()).toBe("2");
    const saved = (await calls(page, "save_settings")).at(-1)?.args.s as { needs: unknown };
    expect(saved.needs).toEqual({ hideout_levels: { sick: 2 } });
    expect(await needLines(page)).toEqual([
      "×2 Ivo field ration Found in raid (FIR) Quest: First Watch",
      "×1 Ivory signal lamp Quest: First Watch",
      "×1 Signal amplifier board Found in raid (FIR) Signal Room, level 1",
      "×1 Signal amplifier board Quest: First Watch",
    ]);
    await screenshot(page, "items-needs");
  });

  it("hides prices older than a day and shows the item list's error with retry", async () => {
    const page = await openItems(itemsAnswers({ get_prices: dataset([{ item_id: "board", avg24h: 1, last_low: 1, updated: null, best_trader: null }], "hidden") }));
    await page.locator("input[name=item_search]").fill("amp");
    await page.locator("tr[data-item=board]").waitFor();
    expect((await cells(page, "board")).slice(1, 5)).toEqual(["—", "—", "—", "—"]);
    expect(await page.locator(".va-iwarn").textContent()).toBe(en.items.pricesHidden);
    await screenshot(page, "items-prices-hidden");

    const broken = await openItems(itemsAnswers({ get_items: { err: "storage_unavailable" } }), ".va-items [role=alert]");
    expect(await broken.locator(".va-items [role=alert] p").textContent()).toBe(`${en.items.error} Error code: storage_unavailable.`);
    await screenshot(broken, "items-error");
    await broken.click(".va-items [data-action=retry]");
    await expect.poll(async () => (await calls(broken, "refresh_data")).length).toBe(1);
  });

  it("speaks Russian in a Russian interface and loads the Russian list for it", async () => {
    const page = await openItems(itemsAnswers({ get_settings: { ok: settingsDoc({ language: "ru" }) } }), ".va-ineeds > li");
    const langs = (await calls(page, "get_items")).map((c) => c.args.lang);
    expect(langs.sort()).toEqual(["en", "ru"]);
    expect((await calls(page, "get_tasks")).at(-1)?.args).toEqual({ lang: "ru", mode: "regular" });
    await page.locator("input[name=item_search]").fill("Ivo");
    await page.locator("tr[data-item=ration]").waitFor();
    expect(await page.locator(".va-icount").textContent()).toBe("2 результата");
    expect(await cells(page, "board").catch(() => [])).toEqual([]);
    await screenshot(page, "items-ru");
  });
});
