import { afterEach, describe, expect, it } from "vitest";
import type { LoadedMapsPack, PackMapDefinition } from "../shared/mapsPack";
import {
  distinctFloors,
  floorDisplayName,
  mapCrsOf,
  pickLocalized,
  usableViewBox,
  type MapDefinition,
} from "./definition";
import { normalizeDefinition } from "./normalize";
import { BUILT_IN_MAP_IDS, definitionIdentity, findMap, listMaps, mapHasDrawing, readMapDrawing, setMapsPack } from "./registry";

const BUILT_IN = [
  "customs",
  "factory",
  "ground-zero",
  "icebreaker",
  "interchange",
  "labs",
  "labyrinth",
  "lighthouse",
  "reserve",
  "shoreline",
  "streets",
  "terminal",
  "woods",
];

function packOf(definitions: unknown[], files: Record<string, string> = {}): LoadedMapsPack {
  return {
    version: "2026.12.1",
    definitions: definitions as PackMapDefinition[],
    hasFile: (p) => p in files,
    readFile: async (p) => {
      if (!(p in files)) throw "not_found";
      return files[p];
    },
  };
}

const minimal = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  rotation: 0,
  bounds: [
    [-10, -10],
    [10, 10],
  ],
  floors: [{ id: "ground", yMin: -1000, yMax: 1000, areas: [] }],
  drawing: "map.svg",
  ...extra,
});

afterEach(() => setMapsPack(null));

describe("built-in definitions", () => {
  it("are the thirteen maps of resources/maps, in id order, each ending with a catch-all ground rule", () => {
    expect(BUILT_IN_MAP_IDS).toEqual(BUILT_IN);
    expect(listMaps().map((d) => d.id)).toEqual(BUILT_IN);
    for (const def of listMaps()) {
      expect(def.name.en).not.toBe("");
      expect(def.floors.at(-1)).toMatchObject({ id: "ground", areas: [] });
      expect(def.crs?.coordinateRotation).toBe(def.rotation);
      expect(def.drawing).toBe("map.svg");
    }
    const customs = findMap("customs")!;
    expect(customs.rotation).toBe(180);
    expect(customs.crs?.transform).toEqual([0.239, 168.65, 0.239, 136.35]);
    expect(distinctFloors(customs.floors).map((f) => f.id)).toEqual(["floor-2nd", "floor-3rd", "underground", "ground"]);
  });

  it("looks up only real ids", () => {
    for (const id of ["__proto__", "constructor", "toString", "", "Customs"]) expect(findMap(id)).toBeUndefined();
    expect(findMap(null)).toBeUndefined();
  });
});

describe("setMapsPack", () => {
  it("replaces by id, adds new maps in id order and keeps built-ins a pack cannot draw", () => {
    setMapsPack(
      packOf([
        minimal("customs", { name: { en: "Customs (pack)" } }),
        minimal("foo"),
        minimal("woods", { rotation: "180" }),
        minimal("labs", { bounds: [[0, 0], [0, 5]] }),
        minimal("reserve", { rotation: Number.NaN }),
      ]),
    );
    const ids = listMaps().map((d) => d.id);
    expect(ids.indexOf("foo")).toBe(ids.indexOf("factory") + 1);
    expect(findMap("customs")?.name.en).toBe("Customs (pack)");
    expect(findMap("woods")?.rotation).toBe(180);
    expect(findMap("labs")?.rotation).toBe(270);
    expect(findMap("reserve")?.rotation).toBe(180);
    setMapsPack(null);
    expect(findMap("foo")).toBeUndefined();
    expect(findMap("customs")?.name.en).toBe("Customs");
  });

  it("gives each definition object its own identity", () => {
    const before = definitionIdentity(findMap("customs")!);
    expect(definitionIdentity(findMap("customs")!)).toBe(before);
    setMapsPack(packOf([minimal("customs")]));
    const after = definitionIdentity(findMap("customs")!);
    expect(after).not.toBe(before);
    expect(after).toMatch(/^customs#\d+$/);
  });

  it("reads artwork from the pack first, then the built-in set", async () => {
    setMapsPack(packOf([minimal("foo")], { "woods/map.svg": "<svg>woods</svg>" }));
    expect(mapHasDrawing(findMap("woods")!)).toBe(true);
    expect(await readMapDrawing(findMap("woods")!)).toBe("<svg>woods</svg>");
    // A built-in map without artwork of ours has an empty entry; a pack map without a file has none.
    expect(await readMapDrawing(findMap("factory")!)).toBe("");
    expect(mapHasDrawing(findMap("foo")!)).toBe(false);
    await expect(readMapDrawing(findMap("foo")!)).rejects.toThrow("foo: çizim yok");
    const noDrawing = normalizeDefinition(minimal("bar", { drawing: null }))!;
    expect(mapHasDrawing(noDrawing)).toBe(false);
  });
});

describe("normalizeDefinition", () => {
  it("fills missing names and labels, derives a bad coordinate system and drops bad overlays", () => {
    const def = normalizeDefinition(
      minimal("foo", {
        rotation: 180,
        bounds: [
          [-100, 50],
          [200, -40],
        ],
        crs: { transform: [0, 1, 1, 1], coordinateRotation: 180, bounds: [[0, 0], [1, 1]] },
        svg: { viewBox: "0 0 10 x", insets: { extent: [0, 0, 10], groups: [] }, zones: { items: [{ id: "z", kind: "lava", d: "M0 0" }] } },
        status: "weird",
      }),
    )!;
    expect(def.name).toEqual({ en: "foo" });
    expect(def.labels).toEqual([]);
    expect(def.crs).toBeUndefined();
    expect(def.status).toBe("ready");
    expect(def.svg?.insets).toBeUndefined();
    expect(def.svg?.zones?.items).toEqual([]);
    expect(usableViewBox(def)).toBeNull();
    const crs = mapCrsOf(def);
    expect(crs.transform).toEqual([1, 0, 1, 0]);
    expect(crs.coordinateRotation).toBe(180);
    expect(crs.bounds[0][0]).toBeCloseTo(100);
    expect(crs.bounds[0][1]).toBeCloseTo(-50);
    expect(crs.svgBounds).toBeNull();
  });

  it.each([
    ["no id", { ...minimal("x"), id: 5 }],
    ["no floors", { ...minimal("x"), floors: {} }],
    ["infinite rotation", minimal("x", { rotation: Infinity })],
    ["one corner", minimal("x", { bounds: [[1, 2]] })],
    ["text corner", minimal("x", { bounds: [[1, 2], ["3", 4]] })],
  ])("refuses a definition with %s", (_, doc) => {
    expect(normalizeDefinition(doc)).toBeNull();
  });
});

describe("names", () => {
  it.each([
    ["ru", { en: "Icebreaker", tr: "Icebreaker" }, "Icebreaker"],
    ["ru-RU", { en: "Woods", ru: "Лес" }, "Лес"],
    ["tr", { en: "Woods", tr: "" }, "Woods"],
    ["tr-TR", { en: "Woods", tr: "Orman" }, "Orman"],
    ["en", { en: "Woods", tr: "Orman" }, "Woods"],
    ["de", { en: "Woods", ru: "Лес" }, "Woods"],
  ])("pickLocalized(%s, %j) is %s", (lang, names, text) => {
    expect(pickLocalized(names, lang)).toBe(text);
  });

  it("keeps one entry per floor id with its first rule's name and names floors for display", () => {
    const def = normalizeDefinition(
      minimal("x", {
        floors: [
          ...Array.from({ length: 7 }, (_, i) => ({ id: "floor-2nd", name: `2nd ${i}`, yMin: i, yMax: i + 1, areas: [] })),
          { id: "bunkers", names: { en: "Bunkers", tr: "Sığınaklar" }, yMin: -9, yMax: 0, areas: [] },
          { id: "odd", yMin: 0, yMax: 1, areas: [] },
          { id: "ground", name: "Ground", yMin: -1000, yMax: 1000, areas: [] },
        ],
      }),
    ) as MapDefinition;
    expect(distinctFloors(def.floors)).toEqual([
      { id: "floor-2nd", name: "2nd 0" },
      { id: "bunkers" },
      { id: "odd" },
      { id: "ground", name: "Ground" },
    ]);
    expect(floorDisplayName(def, "bunkers", "tr", "Zemin")).toBe("Sığınaklar");
    expect(floorDisplayName(def, "floor-2nd", "tr", "Zemin")).toBe("2nd 0");
    expect(floorDisplayName(def, "odd", "en", "Ground")).toBe("odd");
    expect(floorDisplayName(def, "ground", "tr", "Zemin")).toBe("Zemin");
  });
});
