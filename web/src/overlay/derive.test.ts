import { describe, expect, it } from "vitest";
import { parseOverlaySettings, type OverlayState, type PositionFix, type StateSnapshot } from "../shared";
import { deriveMinimap } from "./derive";

const NOW = 1_800_000_000_000;
const fix = (ageMs: number, heading = 123.44): PositionFix => ({
  map_x: 0,
  map_y: 0,
  heading,
  game_yaw: 0,
  floor: "ground",
  game_x: 0,
  game_y: 0,
  game_z: 0,
  received_at_ms: NOW - ageMs,
  outside_bounds: false,
});
const game = (f: PositionFix | null): StateSnapshot => ({
  phase: "InRaid",
  map_id: "customs",
  map_from_log: true,
  has_drawing: true,
  pve: null,
  last_fix: f,
  screenshots_watching: true,
  logs_watching: true,
  raid_started_at_ms: null,
  raid_minutes: null,
});
const settings = (minimap: Record<string, unknown>, lock?: string) =>
  parseOverlaySettings({ minimap, language: "en", hotkeys: lock === undefined ? {} : { toggle_click_through: lock } });
const overlay = (locked: boolean): OverlayState => ({ visible: true, locked, streamer_mode: false, fullscreen_hint: false });

describe("deriveMinimap", () => {
  it.each([
    ["heading up", settings({ orientation: "heading" }), fix(1000), { heading: 123.4, bearing: -123.4, compass: -123.4 }],
    ["north up", settings({ orientation: "north" }), fix(1000), { heading: 0, bearing: 0, compass: 0 }],
    ["heading up without a fix", settings({ orientation: "heading" }), null, { heading: 0, bearing: 0, compass: 0 }],
    ["heading up with a heading that is no number", settings({ orientation: "heading" }), fix(1000, NaN), { heading: 0, bearing: 0, compass: 0 }],
  ])("turns the map %s", (_, s, f, want) => {
    const v = deriveMinimap(s, null, game(f), NOW);
    expect([v.heading, v.follow.bearing, v.compassTurn]).toEqual([want.heading, want.bearing, want.compass]);
    expect(Object.is(v.follow.bearing, -0)).toBe(false);
  });

  it.each([
    [2, 1200],
    [9, 2400],
    [undefined, 600],
  ])("zoom %s spans the map over %i pixels", (zoom, fitPx) => {
    expect(deriveMinimap(settings({ zoom }), null, game(null), NOW).follow.fitPx).toBe(fitPx);
  });

  it.each([
    [29_500, 1, 550, false],
    [75_000, 0.675, 5000, false],
    [119_999, 0.35 + 0.65 * (1 / 90), 5000, false],
    [120_000, 0.35, null, true],
    [130_000, 0.35, null, true],
  ])("a fix %i ms old is drawn at %f and looked at again in %s ms", (age, opacity, wake, stale) => {
    const v = deriveMinimap(settings({}), null, game(fix(age)), NOW);
    expect(v.fixOpacity).toBeCloseTo(opacity, 6);
    expect(v.wakeInMs).toBe(wake);
    expect(v.stale).toBe(stale);
  });

  it("without a fix draws at full strength and never wakes", () => {
    const v = deriveMinimap(null, null, null, NOW);
    expect([v.fixOpacity, v.wakeInMs, v.stale, v.mapId]).toEqual([1, null, false, null]);
  });

  it("takes the lock from the overlay state, else from the settings, and names the lock key", () => {
    expect(deriveMinimap(settings({ locked: false }), null, game(null), NOW).locked).toBe(false);
    expect(deriveMinimap(settings({ locked: false }), overlay(true), game(null), NOW).locked).toBe(true);
    expect(deriveMinimap(null, null, null, NOW).locked).toBe(true);
    expect(deriveMinimap(settings({}, "Ctrl+Shift+L"), null, null, NOW).lockKey).toBe("Ctrl+Shift+L");
    expect(deriveMinimap(settings({}, ""), null, null, NOW).lockKey).toBe("Ctrl+Alt+T");
  });
});
