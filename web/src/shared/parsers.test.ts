import { describe, expect, it } from "vitest";
import { fixAgeSeconds, fixOpacity } from "./fixAge";
import {
  MINIMAP_DEFAULTS,
  emptyDetectedFolders,
  parseDetectedFolders,
  parseHotkeyStatus,
  parseMinimapPrefs,
  parseOverlaySettings,
  parseOverlayState,
  parsePublicConfig,
  parseRemoteConfig,
  parseStringList,
} from "./parsers";

describe("payload parsers", () => {
  it("parsePublicConfig takes only exact trues and falls back to the product site", () => {
    expect(parsePublicConfig({ backend_configured: "true", dev_build: true, site_url: "" }, "https://site.test")).toEqual({
      backend_configured: false,
      site_url: "https://site.test",
      discord_configured: false,
      updater_enabled: false,
      telemetry_configured: false,
      diag_configured: false,
      dev_build: true,
    });
    expect(parsePublicConfig({ site_url: "https://own.test" })?.site_url).toBe("https://own.test");
    expect(parsePublicConfig([])).toBeNull();
    expect(parsePublicConfig(null)).toBeNull();
  });

  it("parseDetectedFolders keeps text candidates and has an empty fallback", () => {
    expect(parseDetectedFolders({ screenshots_dir: 5, screenshots_exists: 1, logs_candidates: ["a", 2, "b"] })).toEqual({
      screenshots_dir: null,
      screenshots_exists: false,
      screenshots_onedrive: false,
      logs_candidates: ["a", "b"],
    });
    expect(parseDetectedFolders({})).toEqual(emptyDetectedFolders);
    expect(parseDetectedFolders("x")).toBeNull();
    expect(parseStringList(["a", "b"])).toEqual(["a", "b"]);
    expect(parseStringList(["a", 1])).toBeNull();
  });

  it("parseRemoteConfig keeps only announcement texts that are not blank", () => {
    expect(
      parseRemoteConfig({ update_required: true, min_supported_version: "1.2.0", announcement: { en: "  ", tr: "Duyuru" } }),
    ).toEqual({ updateRequired: true, minVersion: "1.2.0", announcement: { tr: "Duyuru" } });
    expect(parseRemoteConfig({ update_required: "yes", announcement: { en: " ", ru: "" } })).toEqual({
      updateRequired: false,
      minVersion: null,
      announcement: null,
    });
    expect(parseRemoteConfig(null)).toBeNull();
  });

  it("parseMinimapPrefs fills defaults and clamps numbers", () => {
    expect(parseMinimapPrefs(undefined)).toEqual(MINIMAP_DEFAULTS);
    expect(
      parseMinimapPrefs({ enabled: true, opacity: 0.1, zoom: 9, orientation: "Heading", shape: "circle", locked: "no" }),
    ).toEqual({ ...MINIMAP_DEFAULTS, enabled: true, opacity: 0.25, zoom: 4, shape: "circle" });
    expect(parseMinimapPrefs({ opacity: Number.NaN, zoom: 0.6, orientation: "heading" })).toMatchObject({
      opacity: 0.85,
      zoom: 0.6,
      orientation: "heading",
    });
  });

  it("parseOverlaySettings reads language and the lock key", () => {
    expect(parseOverlaySettings({ language: "ru", hotkeys: { toggle_click_through: "Ctrl+Alt+T" }, minimap: { zoom: 2 } })).toEqual({
      minimap: { ...MINIMAP_DEFAULTS, zoom: 2 },
      language: "ru",
      lockKey: "Ctrl+Alt+T",
    });
    expect(parseOverlaySettings({ hotkeys: { toggle_click_through: "" } })).toMatchObject({ language: null, lockKey: null });
  });

  it("parseOverlayState needs all four booleans", () => {
    const full = { visible: true, locked: true, streamer_mode: false, fullscreen_hint: false };
    expect(parseOverlayState({ ...full, extra: 1 })).toEqual(full);
    expect(parseOverlayState({ visible: true, locked: true, streamer_mode: false })).toBeNull();
    expect(parseOverlayState({ ...full, locked: "true" })).toBeNull();
  });

  it("parseHotkeyStatus keeps known actions and maps unknown error texts to invalid", () => {
    expect(
      parseHotkeyStatus([
        { action: "price_lookup", ok: false, error: "something odd" },
        { action: "zoom", ok: true },
        { action: "toggle_minimap", ok: true, accelerator: "Ctrl+Alt+M", error: "in_use" },
        { action: "focus_main", ok: false, error: "in_use", accelerator: 7 },
        { action: "cycle_opacity", ok: "yes" },
        null,
      ]),
    ).toEqual([
      { action: "price_lookup", accelerator: "", ok: false, error: "invalid" },
      { action: "toggle_minimap", accelerator: "Ctrl+Alt+M", ok: true, error: null },
      { action: "focus_main", accelerator: "", ok: false, error: "in_use" },
    ]);
    expect(parseHotkeyStatus({})).toBeNull();
  });
});

describe("fix age", () => {
  it("counts whole seconds and fades from 30 s to the floor at 120 s", () => {
    expect(fixAgeSeconds(10_999, 1_000)).toBe(9);
    expect(fixAgeSeconds(1_000, 5_000)).toBe(0);
    expect(fixOpacity(0)).toBe(1);
    expect(fixOpacity(30)).toBe(1);
    expect(fixOpacity(75)).toBeCloseTo(0.675, 12);
    expect(fixOpacity(120)).toBe(0.35);
    expect(fixOpacity(10_000)).toBe(0.35);
  });
});
