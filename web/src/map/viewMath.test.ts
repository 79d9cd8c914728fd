import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { MapCrs, Pair } from "./definition";
import { gameToMap } from "./definition";
import { normalizeDefinition } from "./normalize";
import {
  artworkFit,
  bearingLeft,
  bearingRight,
  cursorMapMetres,
  followZoom,
  gameToPixel,
  gridLines,
  gridValues,
  normalizeBearing,
  pixelToGame,
  playerScreenRotation,
  rotateScreen,
  zoomLimits,
} from "./crs";
import { clusterLabel, declutter, deoverlapLabels, labelBox, type DeclutterItem } from "./declutter";
import { isMarkerOff, pathContains, placeInInsets, placeOnSideFloor } from "./placement";
import { findMap } from "./registry";
import { VIEWER_STATE_KEY, defaultViewerState, parseViewerState, setKindOpacity, toggleKindOutline } from "./viewerState";

const table = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../../tests/data/map_projection.json"), "utf8")) as {
  cases: { name: string; rotation: number; transform?: [number, number, number, number]; game: [number, number, number]; map: Pair; pixel?: Pair }[];
};

const crsOf = (rotation: number, transform: [number, number, number, number] = [1, 0, 1, 0]): MapCrs => ({
  transform,
  coordinateRotation: rotation,
  bounds: [
    [-100, -100],
    [100, 100],
  ],
  svgBounds: null,
});

describe("projection", () => {
  it.each(table.cases)("$name lands where the native fix does", ({ rotation, transform, game, map, pixel }) => {
    const [mx, my] = gameToMap(game[0], game[2], rotation);
    expect(mx).toBeCloseTo(map[0], 9);
    expect(my).toBeCloseTo(map[1], 9);
    if (transform && pixel) {
      const crs = crsOf(rotation, transform);
      const [px, py] = gameToPixel(crs, game[0], game[2]);
      expect(px).toBeCloseTo(pixel[0], 3);
      expect(py).toBeCloseTo(pixel[1], 3);
      const [x, z] = pixelToGame(crs, px, py);
      expect(x).toBeCloseTo(game[0], 9);
      expect(z).toBeCloseTo(game[2], 9);
    }
  });

  it("zoom limits, bearing steps and the cursor readout", () => {
    expect(zoomLimits(findMap("customs")!.crs!)).toEqual({ min: -1.5, max: 6.75 });
    expect(zoomLimits(crsOf(0, [0, 0, 1, 0]))).toEqual(zoomLimits(crsOf(0, [1, 0, 1, 0])));
    expect([bearingRight(44), bearingRight(90), bearingLeft(10), bearingLeft(0)]).toEqual([90, 180, 270, 270]);
    expect([normalizeBearing(-0.04), normalizeBearing(359.96), normalizeBearing(725.25), normalizeBearing(NaN)]).toEqual([0, 0, 5.3, 0]);
    expect(cursorMapMetres(crsOf(180), 100, 50)).toEqual([-100, -50]);
    const [x, y] = rotateScreen(10, 0, 90);
    expect([Math.round(x), Math.round(y)]).toEqual([0, 10]);
  });

  it("draws 50 m grid lines inside the bounds, every 250 m major", () => {
    const xs = gridValues(-698, 372);
    expect(xs[0].value).toBe(-650);
    expect(xs.at(-1)!.value).toBe(350);
    expect(xs).toHaveLength(21);
    expect(xs.filter((g) => g.major).map((g) => g.value)).toEqual([-500, -250, 0, 250]);
    expect(gridValues(0, 50)).toEqual([]);
    const lines = gridLines(
      [
        [-698, -10],
        [372, 60],
      ],
      180,
    );
    // A vertical line at map x = -650 runs at game x = 650 on a turned map.
    expect(lines[0].ends[0][0]).toBeCloseTo(650, 9);
    expect(lines).toHaveLength(21 + 2);
  });

  it("fits the viewBox uniformly and centred, and follows with the larger side at fitPx", () => {
    const crs = { ...crsOf(0), bounds: [[0, 0], [300, -100]] as [Pair, Pair] };
    const fit = artworkFit(crs, [0, 0, 100, 100]);
    // 300 by 100 pixels hold a 100 by 100 viewBox at p = 1, centred horizontally.
    expect([fit.p, fit.m, fit.n]).toEqual([1, 100, 0]);
    const [gx, gz] = fit.toGame(50, 50);
    expect(fit.toArtwork(gx, gz).map((v) => Math.round(v * 1e6) / 1e6)).toEqual([50, 50]);
    expect(followZoom(crs, crs.bounds, 600, { min: -5, max: 5 })).toBe(1);
    expect(followZoom(crs, crs.bounds, 60000, { min: -5, max: 5 })).toBe(5);
    expect(followZoom(crs, crs.bounds, 0, { min: -5, max: 5 })).toBeNull();
  });

  it("turns the player marker by the screen direction of its yaw and the bearing", () => {
    const customs = findMap("customs")!.crs!;
    const fix = { game_x: 0, game_z: 0, game_yaw: 0, heading: 180 };
    // Facing +z on a map turned by 180 degrees points down the screen.
    expect(playerScreenRotation(customs, 180, fix, 0)).toBe(180);
    expect(playerScreenRotation(customs, 180, fix, 90)).toBe(270);
    expect(playerScreenRotation(customs, 180, { ...fix, game_yaw: NaN, heading: 90 }, 0)).toBe(90);
    expect(playerScreenRotation(null, 180, { ...fix, heading: 33.33 }, 0)).toBe(33.3);
  });
});

describe("declutter", () => {
  const item = (x: number, z: number, name: string, extra: Partial<DeclutterItem> = {}): DeclutterItem => ({
    x,
    z,
    context: "ground",
    name,
    named: false,
    radius: 6,
    ...extra,
  });

  it("sets two extracts 3 m apart 24 px apart in a row under one joint name", () => {
    const slots = declutter([item(0, 0, "A", { named: true }), item(3, 0, "B", { named: true }), item(3, 0, "spawn")]);
    const a = slots.get(0)!;
    const b = slots.get(1)!;
    expect(b.dx - a.dx).toBe(24);
    expect(a.label).toBe("A / B");
    expect(a.lead).toBe(0);
    expect(slots.get(2)!.dx).toBe(24);
  });

  it("puts five spawns on a circle from the top, and keeps floors and small radii apart", () => {
    const five = declutter([0, 1, 2, 3, 4].map((i) => item(i, 0, `S${i}`)));
    expect([five.get(0)!.dx, five.get(0)!.dy]).toEqual([0, -24]);
    expect(five.get(0)!.label).toBe("S0 / S1 / S2 +2");
    expect(declutter([item(0, 0, "a", { radius: 1 }), item(2, 0, "b", { radius: 1 })]).size).toBe(0);
    expect(declutter([item(0, 0, "a"), item(1, 0, "b", { context: "floor-2nd" })]).size).toBe(0);
    // A chain across cells joins one cluster.
    expect(declutter([item(0, 0, "a"), item(5.9, 0, "b"), item(11.8, 0, "c")]).get(2)!.members).toEqual([0, 1, 2]);
  });

  it("names clusters without repeats and hides overlapping labels in order", () => {
    expect(clusterLabel(["Gate", "gate", "Dock"])).toBe("Gate / Dock");
    expect(deoverlapLabels([labelBox(0, 0, "abc"), labelBox(10, 0, "abc"), labelBox(0, 40, "abc"), null])).toEqual([true, false, true, false]);
  });
});

describe("placement and dimming", () => {
  it("contains points by the even-odd rule over sub-paths", () => {
    const ring = "M0 0H10V10H0ZM3 3H7V7H3Z";
    expect(pathContains("M0 0L10 0L10 10L0 10Z", 5, 5)).toBe(true);
    expect(pathContains(ring, 1, 1)).toBe(true);
    expect(pathContains(ring, 5, 5)).toBe(false);
    expect(pathContains(ring, 11, 5)).toBe(false);
    expect(pathContains("m0 0l10 0 0 10h-10z", 9, 9)).toBe(true);
  });

  it("moves a floor's marker into its building's panel", () => {
    const crs = crsOf(0);
    const fit = artworkFit({ ...crs, bounds: [[0, 0], [100, -100]] }, [0, 0, 100, 100]);
    const group = {
      id: "b1",
      source: [10, 10, 20, 20] as [number, number, number, number],
      frame: [50, 0, 50, 50] as [number, number, number, number],
      title: [50, 0, 50, 5] as [number, number, number, number],
      panels: [{ floor: "floor-2nd", drawn: true, rect: [60, 10, 40, 40] as [number, number, number, number] }],
    };
    const [x, z] = fit.toGame(20, 20);
    const placed = placeInInsets([group], fit, "floor-2nd", x, z)!;
    expect(placed.group.id).toBe("b1");
    expect(fit.toArtwork(...placed.at).map(Math.round)).toEqual([80, 30]);
    expect(placeInInsets([group], fit, "floor-3rd", x, z)).toBeNull();
    const outside = fit.toGame(40, 40);
    expect(placeInInsets([group], fit, "floor-2nd", ...outside)).toBeNull();
    const side = { gap: 0, extent: [0, 0, 200, 100] as [number, number, number, number], links: [], highlights: [],
      floors: [{ floor: "floor-2nd", src: [0, 0, 50, 50] as [number, number, number, number], boxes: [[10, 10, 20, 20] as [number, number, number, number]], dx: 100, dy: 0, k: 1 }] };
    expect(fit.toArtwork(...placeOnSideFloor(side, fit, "floor-2nd", x, z)!.at).map(Math.round)).toEqual([120, 20]);
  });

  it.each([
    ["key on floor-3rd while ground is shown", { kind: "key", floor: "floor-3rd" }, "ground", true],
    ["sniper spawn on floor-3rd", { kind: "spawn-sniper", floor: "floor-3rd" }, "ground", false],
    ["covered roof weapon", { kind: "stationary-weapon", roof: "covered" as const }, "ground", true],
    ["open roof weapon on another floor", { kind: "stationary-weapon", floor: "roof", roof: "open" as const }, "ground", false],
    ["marker of the shown floor", { kind: "key", floor: "floor-3rd" }, "floor-3rd", false],
    ["marker without a floor", { kind: "key" }, "floor-2nd", false],
  ])("%s", (_, m, floor, off) => {
    expect(isMarkerOff(m, floor, false, false)).toBe(off);
    expect(isMarkerOff(m, floor, true, false)).toBe(false);
  });
});

describe("viewer state", () => {
  it("takes only valid values and maps a v2 record's families onto kinds", () => {
    const s = parseViewerState({
      kinds: { key: true, player: true, "extract-pmc": "yes" },
      mapTheme: "sepia",
      iconOutline: "konturlu",
      kindOpacity: { key: 40.4, lock: 100, stash: -1 },
      bearing: { customs: -90, woods: "x" },
      collapsed: { customs: ["b1", 3] },
      ungrouped: { "spawn-pmc": true, "spawn-scav": 1 },
      ["__proto__" as string]: { polluted: true },
    });
    expect(s.kinds.key).toBe(true);
    expect(s.kinds["extract-pmc"]).toBe(true);
    expect("player" in s.kinds).toBe(false);
    expect(s.mapTheme).toBe("night");
    expect(s.iconOutline).toBe("konturlu");
    expect(s.kindOpacity).toEqual({ key: 40 });
    expect(s.bearing).toEqual({ customs: 270 });
    expect(s.collapsed).toEqual({ customs: ["b1"] });
    expect(s.ungrouped).toEqual({ "spawn-pmc": true });
    const v2 = parseViewerState({ visible: { containers: true } }, true);
    const on = Object.entries(v2.kinds).filter(([k, v]) => v && (k.startsWith("container") || k === "stash"));
    expect(on).toHaveLength(16);
    expect(VIEWER_STATE_KEY).toBe("velgan-atlas.viewer.v3");
  });

  it("stores opacity below 100 only and outline exceptions only where they differ", () => {
    let s = defaultViewerState();
    s = setKindOpacity(s, "key", 40);
    expect(s.kindOpacity).toEqual({ key: 40 });
    s = setKindOpacity(s, "key", 100);
    expect(s.kindOpacity).toEqual({});
    s = toggleKindOutline(s, "key");
    expect(s.kindOutline).toEqual({ key: "konturlu" });
    s = toggleKindOutline(s, "key");
    expect(s.kindOutline).toEqual({});
  });
});

it("a definition without a coordinate system still fits", () => {
  const def = normalizeDefinition({ id: "x", rotation: 90, bounds: [[0, 0], [10, 20]], floors: [] })!;
  expect(def.crs).toBeUndefined();
});
