// @vitest-environment jsdom
// Our customs drawing, definition and markers against the rules the view relies on.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { mapKeyItems, questAreaCount } from "./artwork";
import { sanitizeArtwork } from "./sanitize";
import { artworkFit, gameToPixel } from "./crs";
import { distinctFloors, usableViewBox } from "./definition";
import { declutter } from "./declutter";
import { loadMapMarkers } from "./markers";
import { findMap, readMapDrawing } from "./registry";

const folder = resolve(import.meta.dirname, "../../../resources/maps/customs");
const svgText = readFileSync(resolve(folder, "map.svg"), "utf8");

describe("our customs data", () => {
  const customs = findMap("customs")!;

  it("is the built-in drawing and passes the cleaner unchanged", async () => {
    expect(await readMapDrawing(customs)).toBe(svgText);
    const cleaned = sanitizeArtwork(svgText);
    const parsed = new DOMParser().parseFromString(svgText, "image/svg+xml").documentElement;
    expect(new XMLSerializer().serializeToString(cleaned)).toBe(new XMLSerializer().serializeToString(parsed));
    expect(cleaned.classList.contains("va-map")).toBe(true);
    for (const style of cleaned.querySelectorAll("style")) {
      expect(style.textContent).not.toMatch(/url\((?!#)|@import/);
    }
    expect(questAreaCount(cleaned)).toBeGreaterThan(3);
    expect(mapKeyItems(cleaned)).toEqual(expect.arrayContaining(["ground", "vegetation", "water", "road", "rail", "building", "wall", "stairs"]));
  });

  it("covers the map's bounds projected at zoom 0 with its viewBox", () => {
    const vb = usableViewBox(customs)!;
    expect(sanitizeArtwork(svgText).getAttribute("viewBox")).toBe(customs.svg!.viewBox);
    const [px0, py0] = gameToPixel(customs.crs!, customs.crs!.bounds[0][0], customs.crs!.bounds[0][1]);
    const [px1, py1] = gameToPixel(customs.crs!, customs.crs!.bounds[1][0], customs.crs!.bounds[1][1]);
    expect(Math.abs(px1 - px0)).toBeCloseTo(vb[2], 2);
    expect(Math.abs(py1 - py0)).toBeCloseTo(vb[3], 2);
    expect(artworkFit(customs.crs!, vb).p).toBeCloseTo(1, 3);
  });

  it("has one floor group per floor of the definition, ground first, drawn as its layers say", () => {
    const root = sanitizeArtwork(svgText);
    const groups = [...root.children].filter((c) => c.hasAttribute("data-floor"));
    expect(groups[0].getAttribute("data-floor")).toBe("ground");
    expect(new Set(groups.map((g) => g.getAttribute("data-floor")))).toEqual(new Set(distinctFloors(customs.floors).map((f) => f.id)));
    for (const layer of customs.svg!.layers) {
      const g = groups.find((x) => x.getAttribute("data-floor") === layer.id)!;
      expect(g.getAttribute("data-drawn") !== "false", layer.id).toBe(layer.drawn);
    }
    // The inset's building and its panels' floors exist in the drawing.
    const inset = customs.svg!.insets!.groups[0];
    expect(inset.panels.map((p) => p.floor)).toEqual(["floor-2nd", "floor-3rd"]);
    expect(customs.svg!.zones!.items.map((z) => z.kind).sort()).toEqual(["minefield", "minefield", "sniper"]);
    expect(customs.labels.length).toBeGreaterThan(5);
  });

  it("has markers that parse, with the spots the view's rules are made for", async () => {
    const doc = (await loadMapMarkers(customs))!;
    expect(doc.source).toBe("velgan-atlas");
    expect(doc.groups!.length).toBeGreaterThan(3);
    const sections = new Set(doc.markers.map((m) => m.kind));
    expect(sections.size).toBeGreaterThan(30);
    expect(doc.markers.find((m) => m.id === "sniper:47")?.roof).toBe("covered");
    const boss = doc.markers.find((m) => m.kind === "spawn-boss")!;
    expect(boss.note).toBe("35%");
    expect(boss.meta?.escorts?.[0].count).toBe(2);
    // Floor markers inside the building's inset and outside it.
    const upper = doc.markers.filter((m) => m.floor && m.floor !== "ground");
    expect(upper.length).toBeGreaterThan(3);
    // Two extracts 3 m apart on the same floor are spread 24 pixels apart.
    const gate = doc.markers.find((m) => m.name.en === "Checkpoint Gate")!;
    const booth = doc.markers.find((m) => m.name.en === "Checkpoint Booth")!;
    expect(Math.hypot(gate.game.x - booth.game.x, gate.game.z - booth.game.z)).toBeCloseTo(3, 1);
    const slots = declutter(
      [gate, booth].map((m) => ({ x: m.game.x, z: m.game.z, context: "ground", name: m.name.en, named: true, radius: 6 })),
    );
    expect(slots.get(1)!.dx - slots.get(0)!.dx).toBe(24);
    expect(slots.get(0)!.label).toBe("Checkpoint Gate / Checkpoint Booth");
  });
});
