// Fixtures for browser tests of the built main page: a settings document as the native side
// writes it, live states, and a page opened on the built files with the fake bridge in place.
import { readFileSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { fakeBridgeScript, type FakeAnswers } from "./fakeBridge";

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(here, "../../dist");
export const ARTIFACTS = resolve(here, "../../../test-artifacts");

/** The policy the program sends with every built-in file, from its configuration document. */
export const CSP = (
  JSON.parse(readFileSync(resolve(here, "../../../config/app.json"), "utf8")) as { app: { security: { csp: string } } }
).app.security.csp;

export const HOTKEYS = {
  toggle_minimap: "Ctrl+Alt+M",
  toggle_click_through: "Ctrl+Alt+T",
  minimap_zoom_in: "Ctrl+Alt+=",
  minimap_zoom_out: "Ctrl+Alt+-",
  cycle_opacity: "Ctrl+Alt+O",
  next_floor: "Ctrl+Alt+F",
  price_lookup: "Ctrl+Alt+P",
  toggle_hover_price: "Ctrl+Alt+H",
  toggle_streamer_mode: "Ctrl+Alt+S",
  measure_distance: "Ctrl+Alt+D",
  focus_main: "Ctrl+Alt+R",
  minimap_grow: "Ctrl+Alt+]",
  minimap_shrink: "Ctrl+Alt+[",
};

export function settingsDoc(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    screenshots_dir: null,
    logs_dir: null,
    delete_screenshots: false,
    language: "en",
    first_run_done: true,
    game_language: "en",
    streamer_mode: false,
    minimap: {
      enabled: false,
      auto_show_in_raid: true,
      hide_in_menu: true,
      opacity: 0.85,
      zoom: 1,
      orientation: "north",
      shape: "square",
      locked: true,
    },
    hotkeys: { ...HOTKEYS },
    privacy: { telemetry: false, discord_presence: false, discord_hide_map: false },
    alerts: { desktop: true, sound: false },
    price: { hover: false, dwell_ms: 300, hotkey: true, shift_click: false },
    needs: { hideout_levels: {} },
    phone: { enabled: false, bind_ip: null },
    ...over,
  };
}

export function gameState(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    phase: "Menu",
    map_id: null,
    map_from_log: false,
    has_drawing: false,
    pve: null,
    last_fix: null,
    screenshots_watching: true,
    logs_watching: true,
    raid_started_at_ms: null,
    raid_minutes: null,
    ...over,
  };
}

/** What a freshly installed program answers, with settings after the first run. */
export function baseAnswers(over: FakeAnswers = {}): FakeAnswers {
  return {
    get_settings: { ok: settingsDoc() },
    get_state: { ok: gameState() },
    app_public_config: {
      ok: {
        backend_configured: false,
        discord_configured: false,
        updater_enabled: false,
        telemetry_configured: false,
        diag_configured: false,
        dev_build: true,
        site_url: "https://velgan-atlas.example",
      },
    },
    detect_folders: {
      ok: { screenshots_dir: "/oyun/Shots", screenshots_exists: true, screenshots_onedrive: false, logs_candidates: [] },
    },
    save_settings: { ok: null },
    remote_config: { ok: { update_required: false, min_supported_version: null, announcement: null } },
    diag_pending_crash: { ok: false },
    diag_log_ui_error: { ok: null },
    ...over,
  };
}

export interface OpenOptions {
  locale?: string;
}

/** The built main page with the fake bridge, in a browser context of its own. */
export async function openMain(browser: Browser, origin: string, answers: FakeAnswers, opts: OpenOptions = {}): Promise<Page> {
  const context = await browser.newContext({ locale: opts.locale ?? "en-US", viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  await page.addInitScript(fakeBridgeScript(answers));
  await page.goto(`${origin}/index.html`, { waitUntil: "load" });
  return page;
}

/** The calls the page has made so far, optionally of one command. */
export async function calls(page: Page, cmd?: string): Promise<Array<{ cmd: string; args: Record<string, unknown> }>> {
  const all = (await page.evaluate(() => (window as unknown as { __calls: unknown[] }).__calls)) as Array<{
    cmd: string;
    args: Record<string, unknown>;
  }>;
  return cmd ? all.filter((c) => c.cmd === cmd) : all;
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([e, p]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e as string, p), [
    event,
    payload,
  ] as const);
}

export async function setAnswer(page: Page, cmd: string, answer: unknown): Promise<void> {
  await page.evaluate(([c, a]) => {
    (window as unknown as { __answers: Record<string, unknown> }).__answers[c as string] = a;
  }, [cmd, answer] as const);
}

export async function screenshot(page: Page, name: string): Promise<void> {
  await mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: resolve(ARTIFACTS, `${name}.png`) });
}
