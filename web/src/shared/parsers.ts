// Checks for every command reply and event payload before a page trusts it. Each parser copies
// only the fields the pages read and answers null when the value is not of the expected shape.
import { HOTKEY_ACTIONS, HOTKEY_STATUS_CODES, type HotkeyAction, type HotkeyStatusCode } from "./hotkeys";

export type JsonObject = Record<string, unknown>;

/** A non-null object that is not an array. */
export function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isTrue = (v: unknown) => v === true;
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The product's web site, used when the native side names none. */
export const PRODUCT_SITE_URL: string = import.meta.env.VITE_VA_SITE_URL ?? "";

export interface PublicConfig {
  backend_configured: boolean;
  site_url: string;
  discord_configured: boolean;
  updater_enabled: boolean;
  telemetry_configured: boolean;
  diag_configured: boolean;
  dev_build: boolean;
}

export function parsePublicConfig(value: unknown, siteFallback: string = PRODUCT_SITE_URL): PublicConfig | null {
  if (!isJsonObject(value)) return null;
  return {
    backend_configured: isTrue(value.backend_configured),
    site_url: typeof value.site_url === "string" && value.site_url !== "" ? value.site_url : siteFallback,
    discord_configured: isTrue(value.discord_configured),
    updater_enabled: isTrue(value.updater_enabled),
    telemetry_configured: isTrue(value.telemetry_configured),
    diag_configured: isTrue(value.diag_configured),
    dev_build: isTrue(value.dev_build),
  };
}

export interface DetectedFolders {
  screenshots_dir: string | null;
  screenshots_exists: boolean;
  screenshots_onedrive: boolean;
  logs_candidates: string[];
}

export const emptyDetectedFolders: Readonly<DetectedFolders> = Object.freeze({
  screenshots_dir: null,
  screenshots_exists: false,
  screenshots_onedrive: false,
  logs_candidates: [],
});

export function parseDetectedFolders(value: unknown): DetectedFolders | null {
  if (!isJsonObject(value)) return null;
  return {
    screenshots_dir: textOrNull(value.screenshots_dir),
    screenshots_exists: isTrue(value.screenshots_exists),
    screenshots_onedrive: isTrue(value.screenshots_onedrive),
    logs_candidates: Array.isArray(value.logs_candidates)
      ? value.logs_candidates.filter((v): v is string => typeof v === "string")
      : [],
  };
}

export function parseStringList(value: unknown): string[] | null {
  if (!Array.isArray(value) || !value.every((v) => typeof v === "string")) return null;
  return [...value];
}

export interface RemoteConfig {
  updateRequired: boolean;
  minVersion: string | null;
  announcement: Record<string, string> | null;
}

export function parseRemoteConfig(value: unknown): RemoteConfig | null {
  if (!isJsonObject(value)) return null;
  let announcement: Record<string, string> | null = null;
  if (isJsonObject(value.announcement)) {
    const kept = Object.entries(value.announcement).filter(
      (e): e is [string, string] => typeof e[1] === "string" && e[1].trim() !== "",
    );
    if (kept.length > 0) announcement = Object.fromEntries(kept);
  }
  return {
    updateRequired: isTrue(value.update_required),
    minVersion: textOrNull(value.min_supported_version),
    announcement,
  };
}

export interface MinimapPrefs {
  enabled: boolean;
  auto_show_in_raid: boolean;
  hide_in_menu: boolean;
  opacity: number;
  zoom: number;
  orientation: "north" | "heading";
  shape: "square" | "circle";
  locked: boolean;
}

/** The minimap group's defaults; they equal the native settings store's defaults. */
export const MINIMAP_DEFAULTS: Readonly<MinimapPrefs> = Object.freeze({
  enabled: false,
  auto_show_in_raid: true,
  hide_in_menu: true,
  opacity: 0.85,
  zoom: 1,
  orientation: "north",
  shape: "square",
  locked: true,
});

export const OPACITY_RANGE = Object.freeze({ min: 0.25, max: 1 });
export const ZOOM_RANGE = Object.freeze({ min: 0.5, max: 4 });

const clampTo = (v: number, r: { min: number; max: number }) => Math.min(r.max, Math.max(r.min, v));
const finiteOr = (v: unknown, fallback: number, r: { min: number; max: number }) =>
  typeof v === "number" && Number.isFinite(v) ? clampTo(v, r) : fallback;
const boolOr = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

/** Any value becomes a usable minimap group: what is missing or wrong takes its default. */
export function parseMinimapPrefs(value: unknown): MinimapPrefs {
  const v = isJsonObject(value) ? value : {};
  const d = MINIMAP_DEFAULTS;
  return {
    enabled: boolOr(v.enabled, d.enabled),
    auto_show_in_raid: boolOr(v.auto_show_in_raid, d.auto_show_in_raid),
    hide_in_menu: boolOr(v.hide_in_menu, d.hide_in_menu),
    opacity: finiteOr(v.opacity, d.opacity, OPACITY_RANGE),
    zoom: finiteOr(v.zoom, d.zoom, ZOOM_RANGE),
    orientation: v.orientation === "heading" ? "heading" : "north",
    shape: v.shape === "circle" ? "circle" : "square",
    locked: boolOr(v.locked, d.locked),
  };
}

export interface OverlaySettings {
  minimap: MinimapPrefs;
  language: string | null;
  lockKey: string | null;
}

/** The minimap page's view of the settings document. */
export function parseOverlaySettings(value: unknown): OverlaySettings | null {
  if (!isJsonObject(value)) return null;
  const lock = isJsonObject(value.hotkeys) ? value.hotkeys.toggle_click_through : undefined;
  return {
    minimap: parseMinimapPrefs(value.minimap),
    language: textOrNull(value.language),
    lockKey: typeof lock === "string" && lock !== "" ? lock : null,
  };
}

export interface OverlayState {
  visible: boolean;
  locked: boolean;
  streamer_mode: boolean;
  fullscreen_hint: boolean;
}

export function parseOverlayState(value: unknown): OverlayState | null {
  if (!isJsonObject(value)) return null;
  const { visible, locked, streamer_mode, fullscreen_hint } = value;
  if (
    typeof visible !== "boolean" ||
    typeof locked !== "boolean" ||
    typeof streamer_mode !== "boolean" ||
    typeof fullscreen_hint !== "boolean"
  ) {
    return null;
  }
  return { visible, locked, streamer_mode, fullscreen_hint };
}

export interface HotkeyStatusEntry {
  action: HotkeyAction;
  accelerator: string;
  ok: boolean;
  error: HotkeyStatusCode | null;
}

export function parseHotkeyStatus(value: unknown): HotkeyStatusEntry[] | null {
  if (!Array.isArray(value)) return null;
  const out: HotkeyStatusEntry[] = [];
  for (const e of value) {
    if (!isJsonObject(e) || typeof e.ok !== "boolean") continue;
    if (!(HOTKEY_ACTIONS as readonly unknown[]).includes(e.action)) continue;
    const known = (HOTKEY_STATUS_CODES as readonly unknown[]).includes(e.error);
    out.push({
      action: e.action as HotkeyAction,
      accelerator: typeof e.accelerator === "string" ? e.accelerator : "",
      ok: e.ok,
      error: e.ok ? null : known ? (e.error as HotkeyStatusCode) : "invalid",
    });
  }
  return out;
}
