// The built main page in Chromium with the fake bridge: screens, the first-run wizard, the shell
// and its settings and diagnostics views, checked through what a player sees and what reaches the
// native side.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import en from "../../src/locales/en.json";
import ru from "../../src/locales/ru.json";
import { launchBrowser, serveFolder, type StaticServer } from "../support/browser";
import {
  baseAnswers,
  calls,
  CSP,
  DIST,
  emit,
  gameState,
  openMain,
  screenshot,
  setAnswer,
  settingsDoc,
} from "../support/mainPage";

describe.skipIf(!existsSync(DIST))("main page", () => {
  let browser: Browser;
  let server: StaticServer;
  const pages: Page[] = [];
  const open = async (...args: Parameters<typeof openMain> extends [unknown, unknown, ...infer R] ? R : never) => {
    const page = await openMain(browser, server.origin, ...args);
    pages.push(page);
    return page;
  };

  beforeAll(async () => {
    browser = await launchBrowser();
    server = await serveFolder(DIST, { "Content-Security-Policy": CSP });
  });
  afterAll(async () => {
    for (const p of pages) await p.context().close();
    await browser?.close();
    await server?.close();
  });

  it("shows the core error when the settings cannot be read", async () => {
    const page = await open(baseAnswers({ get_settings: { err: "Command get_settings not found" } }));
    await expect.poll(() => page.locator("[role=alert]").textContent()).toBe(en.app.ipcError);
  });

  it("walks the wizard in the system's language and saves once on a double finish", async () => {
    const page = await open(baseAnswers({ get_settings: { ok: settingsDoc({ first_run_done: false, language: "tr" }) } }), {
      locale: "ru-RU",
    });
    const heading = page.locator(".va-wizard__heading");
    await expect.poll(() => heading.textContent()).toBe(ru.wizard.language.title);
    expect(await page.getAttribute("html", "lang")).toBe("ru");
    await screenshot(page, "main-wizard-language-ru");

    const seen: string[] = [];
    for (let i = 0; i < 8; i++) {
      const step = (await page.getAttribute("[data-step]", "data-step"))!;
      seen.push(step);
      expect(await page.locator("[data-action=skip]").count(), step).toBe(step === "account" ? 1 : 0);
      if (["screenshots", "privacy"].includes(step)) await screenshot(page, `main-wizard-${step}`);
      await page.click("[data-action=next]");
      // The new step's heading takes the focus.
      await expect.poll(() => page.evaluate(() => document.activeElement?.className)).toBe("va-wizard__heading");
    }
    seen.push((await page.getAttribute("[data-step]", "data-step"))!);
    expect(seen).toEqual(["language", "screenshots", "logs", "game", "gameLanguage", "risk", "privacy", "account", "overlay"]);
    await screenshot(page, "main-wizard-overlay");

    await setAnswer(page, "save_settings", { hold: true });
    // Two quick presses; the second finds the first save still running.
    await page.click("[data-action=finish]");
    await page.click("[data-action=finish]", { force: true });
    await page.evaluate(() => (window as any).__release("save_settings", { ok: null }));
    await page.locator("[role=tablist]").first().waitFor();
    const saves = await calls(page, "save_settings");
    expect(saves).toHaveLength(1);
    expect(saves[0].args.s).toMatchObject({
      first_run_done: true,
      language: "ru",
      privacy: { discord_presence: true },
      screenshots_dir: null,
    });
    await screenshot(page, "main-tabs-ru");
  }, 120_000);

  it("hides the minimap at once when the test step is left mid-test", async () => {
    const page = await open(
      baseAnswers({
        get_settings: { ok: settingsDoc({ first_run_done: false }) },
        overlay_state: { ok: { visible: false, locked: true, streamer_mode: false, fullscreen_hint: false } },
        minimap_show: { ok: { visible: true, locked: true, streamer_mode: false, fullscreen_hint: false } },
      }),
    );
    for (let i = 0; i < 8; i++) await page.click("[data-action=next]");
    await page.click("[data-action=overlay-test]");
    await page.waitForTimeout(2000);
    await page.click("[data-action=back]");
    await expect.poll(async () => (await calls(page, "minimap_show")).map((c) => c.args.on), { timeout: 1000 }).toEqual([true, false]);
  });

  it("replaces the shell by the update-required page and brings it back", async () => {
    const page = await open(baseAnswers());
    await page.locator("[role=tablist]").first().waitFor();
    await emit(page, "remote_config_changed", { update_required: true, min_supported_version: "1.2.0", announcement: null });
    await page.locator("[data-state=update-required]").waitFor();
    expect(await page.locator("[role=tablist]").count()).toBe(0);
    expect(await page.locator(".va-banner--update").textContent()).toContain("velgan-atlas.example");
    await screenshot(page, "main-update-required");
    await emit(page, "remote_config_changed", { update_required: false, min_supported_version: null, announcement: null });
    await page.locator("[data-state=shell]").waitFor();
  });

  it("lists the maps, locks the selector outside the menu and keeps a refused choice off the error log", async () => {
    const page = await open(
      baseAnswers({ get_state: { ok: gameState({ map_id: "customs" }) }, select_map: { err: "update_required" } }),
    );
    const select = page.locator("select[name=map]");
    await expect.poll(() => select.inputValue()).toBe("customs");
    expect(await select.locator("option").count()).toBe(13);
    await select.selectOption("factory");
    await expect.poll(async () => (await calls(page, "select_map")).map((c) => c.args)).toEqual([{ id: "factory" }]);
    // The page changes nothing until the native side announces a new state.
    expect(await select.inputValue()).toBe("customs");
    await page.waitForTimeout(500);
    expect(await calls(page, "diag_log_ui_error")).toEqual([]);

    await emit(page, "state_changed", gameState({ phase: "InRaid", map_id: "zz-unknown" }));
    await expect.poll(() => select.isDisabled()).toBe(true);
    expect(await select.getAttribute("title")).toBe(en.map.pickerLocked);
    expect(await select.locator("option").first().textContent()).toBe("zz-unknown");
    expect(await page.locator(".va-status [data-item=map]").textContent()).toBe("zz-unknown");
  });

  it("keeps an edit through a native change, stays dirty and saves", async () => {
    const page = await open(baseAnswers());
    await page.click("[data-tab=settings]");
    await page.click("#va-settings-tab-minimap");
    const range = page.locator("input[name=minimap_opacity]");
    await range.focus();
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    await emit(page, "settings_changed", settingsDoc({ game_language: "ru" }));
    await expect.poll(() => page.locator(".va-settings__foot [role=status]").textContent()).toBe(en.settings.unsaved);
    await screenshot(page, "main-settings-minimap");
    await page.click("[data-action=save]");
    await expect.poll(() => page.locator(".va-settings__foot [role=status]").textContent()).toBe(en.settings.saved);
    const sent = (await calls(page, "save_settings"))[0].args.s as Record<string, any>;
    expect(sent.minimap.opacity).toBe(0.75);
    expect(sent.game_language).toBe("ru");
  });

  it("refuses a reserved combination in a hotkey field", async () => {
    const page = await open(baseAnswers());
    await page.click("[data-tab=settings]");
    await page.click("#va-settings-tab-hotkeys");
    const field = page.locator("input[name=hotkey_toggle_minimap]");
    await field.focus();
    await page.keyboard.press("Control+KeyC");
    const row = page.locator("[data-hotkey=toggle_minimap]");
    await expect.poll(() => row.locator(".va-hotkey__message").textContent()).toBe(en.settings.hotkeys.error.reserved);
    expect(await field.inputValue()).toBe("Ctrl+Alt+M");
    await screenshot(page, "main-settings-hotkeys");
  });

  it("sends the previewed report even after a refresh and shows the code of a refusal", async () => {
    const report = (tag: string) => ({ app_version: "1.1.2", os: "Debian 12", last_lines: [`satır ${tag}`] });
    const page = await open(
      baseAnswers({
        app_public_config: { ok: { diag_configured: true, dev_build: false } },
        data_status: {
          ok: [
            { key: "items.en", source: "bundled", fetched_at_ms: Date.now() - 3_600_000, freshness: "fresh", last_error: null },
            { key: "prices.pve", source: null, fetched_at_ms: null, freshness: "none", last_error: "http_503" },
          ],
        },
        diag_report: { ok: report("A") },
        diag_report_send: { err: "rate_limited" },
      }),
    );
    await page.click("[data-tab=settings]");
    await page.click("#va-settings-tab-diagnostics");
    await page.locator("pre.va-code").waitFor();
    await screenshot(page, "main-settings-diagnostics");
    await page.click("[data-action=send]");
    await page.locator("[role=dialog]").waitFor();
    await setAnswer(page, "diag_report", { ok: report("B") });
    await page.evaluate(() => (document.querySelector("[data-action=refresh]") as HTMLButtonElement).click());
    await expect.poll(() => page.locator(".va-diag > .va-subsection pre").textContent()).toBe("satır B");
    await page.click("[data-action=confirm-send]");
    await expect.poll(() => page.locator(".va-diag [role=alert].va-live").textContent()).toBe(`${en.diag.sendFailed} (rate_limited)`);
    const sent = await calls(page, "diag_report_send");
    expect(sent).toHaveLength(1);
    expect(sent[0].args.report).toEqual(report("A"));
  });

  it("shows the banners, the crash prompt and About over the shell", async () => {
    const now = Date.now();
    const page = await open(
      baseAnswers({
        get_state: {
          ok: gameState({
            phase: "InRaid",
            map_id: "customs",
            map_from_log: true,
            pve: true,
            raid_started_at_ms: now - 61_000,
            raid_minutes: 40,
            logs_watching: false,
            last_fix: {
              map_x: 1, map_y: 2, heading: 90, game_yaw: 90, floor: "ground",
              game_x: 1, game_y: 2, game_z: 3, received_at_ms: now - 5_000, outside_bounds: false,
            },
          }),
        },
        remote_config: { ok: { update_required: false, announcement: { en: "<b>Servers</b> restart at 12:00.", tr: "Sunucular 12:00'de." } } },
        diag_pending_crash: { ok: true },
        diag_clear_crash: { ok: null },
        diag_log_path: { ok: "/home/oyuncu/.local/state/zud.ivaviveredo.davodud/logs/velgan-atlas.log" },
        update_status: { ok: { enabled: true, checking: false, available: "1.2.0", ready: true, error: null } },
      }),
    );
    const dialog = page.locator("[role=dialog]");
    await expect.poll(() => dialog.locator("h2").textContent()).toBe(en.diag.crash.title);
    await screenshot(page, "main-crash-prompt");
    await page.keyboard.press("Escape");
    await expect.poll(async () => (await calls(page, "diag_clear_crash")).length).toBe(1);

    const banner = page.locator(".va-banner--info");
    // Outside texts are shown as text, never as markup.
    expect(await banner.textContent()).toContain("<b>Servers</b> restart at 12:00.");
    expect(await page.locator(".va-banner--release [data-action=update-install]").isDisabled()).toBe(true);
    expect(await page.locator("[data-raid-left]").getAttribute("data-raid-left")).toMatch(/^23\d\d$/);
    await screenshot(page, "main-shell-banners");

    await page.click("[data-action=dismiss-announcement]");
    expect(await page.locator(".va-banner--info").count()).toBe(0);
    await page.reload();
    await page.locator("[data-state=shell]").waitFor();
    // The fake native side still reports the crash, so the prompt comes back after the reload; it
    // is closed once it is there, not before (a busy machine draws it later than the shell).
    await expect.poll(() => dialog.locator("h2").textContent()).toBe(en.diag.crash.title);
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    await page.locator(".va-banner--release").waitFor();
    expect(await page.locator(".va-banner--info").count()).toBe(0);

    await page.click("[data-tab=settings]");
    await page.click("[data-action=about]");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-action"))).toBe("close");
    expect(await page.locator(".va-about__log code").textContent()).toContain("velgan-atlas.log");
    expect(await page.locator(".va-about__notices").textContent()).toContain("react");
    await screenshot(page, "main-about");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-action"))).toBe("about");
  });
});

