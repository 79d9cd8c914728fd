// The quests view's progress tools in the built main page, with the fake bridge standing in for
// the native side and for the shell's file dialogs.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import en from "../../src/locales/en.json";
import { launchBrowser, serveFolder, type StaticServer } from "../support/browser";
import type { FakeAnswers } from "../support/fakeBridge";
import { baseAnswers, calls, CSP, DIST, openMain, screenshot, setAnswer } from "../support/mainPage";

const task = (id: string, name: string, over: Record<string, unknown> = {}) => ({
  id,
  name,
  trader: "bosun",
  trader_name: "Bosun",
  map: "customs",
  map_name: "Customs",
  kappa_required: true,
  lightkeeper_required: false,
  min_level: 1,
  requires: [],
  objectives: [
    { id: `${id}-o`, kind: "shoot", description: "Eliminate 5 raiders", optional: false, count: 5, item_ids: [], found_in_raid: false, maps: ["customs"] },
  ],
  wiki: null,
  needed_keys: [{ map: "customs", key_ids: ["key314"] }],
  ...over,
});

const questAnswers = (over: FakeAnswers = {}): FakeAnswers =>
  baseAnswers({
    get_tasks: {
      ok: {
        data: [
          task("7b0000000000000000000001", "First Watch"),
          task("7b0000000000000000000002", "Quiet Pier", { requires: [{ task_id: "7b0000000000000000000001", status: ["complete"] }] }),
          task("7b0000000000000000000003", "Boiler Rounds", { trader: "tinker", trader_name: "Tinker", map: "woods", map_name: "Woods" }),
        ],
        fetched_at_ms: Date.now() - 120_000,
        source: "bundled",
        freshness: "fresh",
      },
    },
    get_items: { ok: { data: [{ id: "key314", name: "Pier locker 314 key", short_name: "314", width: 1, height: 1, types: ["keys"] }], fetched_at_ms: Date.now(), source: "bundled", freshness: "fresh" } },
    quest_progress: {
      ok: {
        mode: "regular",
        tasks: [{ task_id: "7b0000000000000000000001", status: "active", at_ms: Date.now() - 3_600_000, source: "log" }],
        counters: [{ task_id: "7b0000000000000000000001", objective_id: "7b0000000000000000000001-o", count: 3 }],
        event_count: 1,
        last_event_at_ms: Date.now() - 3_600_000,
      },
    },
    quest_prestige_sync: { ok: { regular: { count: 0, last_at_ms: null }, pve: { count: 0, last_at_ms: null }, applied: [] } },
    ...over,
  });

describe.skipIf(!existsSync(DIST))("quests view", () => {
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

  async function openQuests(answers: FakeAnswers): Promise<Page> {
    const page = await openMain(browser, server.origin, answers);
    pages.push(page);
    await page.click("[data-tab=quests]");
    await page.locator(".va-qrow").first().waitFor();
    return page;
  }
  const status = (page: Page) => page.locator(".va-quests > [role=status]").textContent();

  it("exports to the chosen file and does nothing when the dialog is cancelled", async () => {
    const page = await openQuests(
      questAnswers({ "shell:dialog_save": { ok: null }, progress_export: { ok: { events: 3, counters: 1 } } }),
    );
    await page.click("[data-task='7b0000000000000000000001']");
    await page.locator(".va-qkeys > summary").click();
    await page.locator(".va-qkeys li").first().waitFor();
    await screenshot(page, "quests-view");

    await page.click("[data-action=export-progress]");
    await page.waitForTimeout(300);
    expect(await calls(page, "progress_export")).toEqual([]);
    expect(await status(page)).toBe("");

    await setAnswer(page, "shell:dialog_save", { ok: "/home/oyuncu/velgan-atlas-progress.json" });
    await page.click("[data-action=export-progress]");
    await expect.poll(() => status(page)).toBe("Progress file saved (events: 3, counters: 1).");
    expect((await calls(page, "progress_export")).map((c) => c.args)).toEqual([{ path: "/home/oyuncu/velgan-atlas-progress.json" }]);
    const dialog = (await calls(page, "shell:dialog_save"))[1].args;
    expect(dialog.default_path).toMatch(/^velgan-atlas-progress-\d{4}-\d\d-\d\d\.json$/);
  });

  it.each([
    ["an invalid entry", { ok: { valid: false, error: "invalid_entry", events_total: 0, events_new: 0, counters: 0, modes: [] } }, en.quests.backup.invalid.invalid_entry],
    ["a reply that is not an object", { ok: "nonsense" }, "The file could not be read. Error code: invalid_data."],
  ])("offers only Close for %s", async (_name, preview, text) => {
    const page = await openQuests(questAnswers({ "shell:dialog_open": { ok: "/tmp/p.json" }, progress_import_preview: preview as never }));
    await page.click("[data-action=import-progress]");
    const dialog = page.locator("[role=dialog]");
    await expect.poll(() => dialog.locator("[role=alert]").textContent()).toBe(text);
    expect(await dialog.locator("button").allTextContents()).toEqual([en.common.close]);
  });

  it("previews both modes and imports on confirm", async () => {
    const page = await openQuests(
      questAnswers({
        "shell:dialog_open": { ok: "/tmp/p.json" },
        progress_import_preview: { ok: { valid: true, error: null, events_total: 9, events_new: 4, counters: 2, modes: ["regular", "pve"] } },
        progress_import_apply: { ok: { sessions_scanned: 0, events_found: 9, events_added: 4, regular: 3, pve: 1, unknown_mode_sessions: 0 } },
      }),
    );
    await page.click("[data-action=import-progress]");
    const dialog = page.locator("[role=dialog]");
    await expect.poll(() => dialog.locator("[data-line=modes]").textContent()).toBe("Modes: PvP, PvE.");
    await screenshot(page, "quests-import-preview");
    await dialog.locator("[data-action=confirm-import]").click();
    await expect.poll(() => status(page)).toBe("Imported; new events: 4.");
    expect((await calls(page, "progress_import_apply")).map((c) => c.args)).toEqual([{ path: "/tmp/p.json" }]);
  });
});
