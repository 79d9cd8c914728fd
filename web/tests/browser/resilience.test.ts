// The built main page with bad data and with a build that names no product site: a view that
// fails stays inside its own tab, and no text or button points at a site that does not exist.
import { describe, expect, it } from "vitest";
import { existsSync } from "node:fs";
import type { Page } from "playwright-core";
import en from "../../src/locales/en.json";
import { taskFixture } from "../../src/test/fixtures";
import { useBuiltPages } from "../support/browser";
import type { FakeAnswers } from "../support/fakeBridge";
import { baseAnswers, calls, CSP, DIST, emit, openMain } from "../support/mainPage";

const dataset = (data: unknown) => ({ ok: { data, fetched_at_ms: Date.now() - 300_000, source: "bundled", freshness: "fresh" } });
const quest = (id: string, name: string) => taskFixture(id, { name, map: "customs", map_name: "Customs" });

const dataAnswers = (over: FakeAnswers = {}): FakeAnswers =>
  baseAnswers({
    get_tasks: dataset([quest("7b0000000000000000000001", "First Watch"), quest("7b0000000000000000000002", "Quiet Pier")]),
    get_items: dataset([{ id: "gel", name: "Frost gel pad", short_name: "Frost", width: 1, height: 2, types: [] }]),
    get_prices: dataset([]),
    get_hideout: dataset([
      { id: "sick", name: "Sickbay", levels: [{ level: 1, items: [{ item_id: "gel", count: 2, found_in_raid: true }] }] },
    ]),
    quest_progress: { ok: { mode: "regular", tasks: [], counters: [], event_count: 0, last_event_at_ms: null } },
    quest_prestige_sync: { ok: { regular: { count: 0, last_at_ms: null }, pve: { count: 0, last_at_ms: null }, applied: [] } },
    refresh_data: { ok: null },
    data_status: { ok: [] },
    quest_open_link: { ok: null },
    ...over,
  });

// The base answers' public configuration with another site address ("" for a build without one).
const publicConfig = (site_url: string) => ({ ok: { ...(baseAnswers().app_public_config as { ok: object }).ok, site_url } });

describe.skipIf(!existsSync(DIST))("main page with bad data", () => {
  const built = useBuiltPages(DIST, { "Content-Security-Policy": CSP });
  const open = async (answers: FakeAnswers) => {
    const page = built.keep(await openMain(built.browser, built.origin, answers));
    await page.locator("[role=tablist]").first().waitFor();
    return page;
  };
  const panel = (page: Page, id: string) => page.locator(`#va-shell-panel-${id}`);
  const tabsStillSwitch = async (page: Page) => {
    for (const id of ["settings", "map"]) {
      await page.click(`[data-tab=${id}]`);
      await expect.poll(() => panel(page, id).isVisible()).toBe(true);
    }
    expect(await page.locator("footer").count()).toBeGreaterThan(0);
  };

  it("offers a station's listed levels however large, and the other tabs still work", async () => {
    const page = await open(
      dataAnswers({
        get_hideout: dataset([
          { id: "vault", name: "Vault", levels: [{ level: 4_294_967_295, items: [] }, { level: 2, items: [] }] },
          { id: "sick", name: "Sickbay", levels: [{ level: 20_000_000, items: [] }] },
        ]),
      }),
    );
    await page.click("[data-tab=items]");
    const vault = page.locator("select[data-station=vault] option");
    await expect.poll(() => vault.count()).toBe(3);
    expect(await vault.evaluateAll((o) => o.map((e) => (e as HTMLOptionElement).value))).toEqual(["0", "2", "4294967295"]);
    expect(await page.locator("select[data-station=sick] option").count()).toBe(2);
    expect(await panel(page, "items").locator("[data-view-error]").count()).toBe(0);
    await tabsStillSwitch(page);
  });

  it("shows a failing view's notice in its own tab, logs it once and draws it anew when opened again", async () => {
    const page = await open(dataAnswers());
    // The quests list sorts with the engine's collation; an engine that cannot make one fails
    // while the view draws.
    await page.evaluate(() => {
      const w = window as unknown as { __collator: unknown };
      w.__collator = Intl.Collator;
      (Intl as { Collator: unknown }).Collator = function () {
        throw new RangeError("Incorrect locale information provided");
      };
    });
    await page.click("[data-tab=quests]");
    const notice = panel(page, "quests").locator("[data-view-error] [role=alert]");
    await expect.poll(() => notice.textContent()).toBe(en.shell.viewError);
    await expect.poll(async () => (await calls(page, "diag_log_ui_error")).length).toBe(1);
    const [logged] = await calls(page, "diag_log_ui_error");
    expect(logged.args.message).toBe("Görünüm çizilemedi (quests): RangeError: Incorrect locale information provided");
    await tabsStillSwitch(page);

    await page.evaluate(() => {
      (Intl as { Collator: unknown }).Collator = (window as unknown as { __collator: unknown }).__collator;
    });
    await page.click("[data-tab=quests]");
    await page.locator("[data-task='7b0000000000000000000001']").waitFor();
    expect(await panel(page, "quests").locator("[data-view-error]").count()).toBe(0);
    expect(await calls(page, "diag_log_ui_error")).toHaveLength(1);
  });

  it.each([
    ["names a site", "https://velgan-atlas.example", true],
    ["names no site", "", false],
  ])("a build that %s words the update banner and offers the site wiki to match", async (_name, site, hasSite) => {
    const page = await open(dataAnswers({ app_public_config: publicConfig(site) }));
    await page.click("[data-tab=quests]");
    await page.click("[data-task='7b0000000000000000000001']");
    await page.locator("[data-action=link-youtube]").waitFor();
    expect(await page.locator("[data-action=link-site]").count()).toBe(hasSite ? 1 : 0);

    await emit(page, "remote_config_changed", { update_required: true, min_supported_version: null, announcement: null });
    const banner = page.locator(".va-banner--update .va-banner__text");
    await banner.waitFor();
    expect(await banner.textContent()).toBe(
      hasSite ? en.banner.updateRequired.replace("{{site}}", "velgan-atlas.example") : en.banner.updateRequiredNoSite,
    );
    expect(await banner.textContent()).not.toContain("from .");
  });
});
