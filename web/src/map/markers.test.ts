import { afterEach, describe, expect, it } from "vitest";
import type { LoadedMapsPack, PackMapDefinition } from "../shared/mapsPack";
import {
  DEFAULT_VISIBLE_KINDS,
  MARKER_KINDS,
  PLACEABLE_KINDS,
  kindDrawnSize,
  kindHasCut,
  kindIconMarkup,
  kindSection,
  presetKinds,
} from "./kinds";
import { KIND_ICON_BODIES } from "./icons";
import { OWN_MARKERS_SOURCE, loadMapMarkers, parseMarkersFile } from "./markers";
import { findMap, setMapsPack } from "./registry";

const marker = (extra: Record<string, unknown> = {}) => ({
  id: "m1",
  kind: "extract-pmc",
  name: { en: "Gate" },
  x: 100,
  y: 2,
  z: 50,
  ...extra,
});
const doc = (markers: unknown[], extra: Record<string, unknown> = {}) => ({
  schemaVersion: 2,
  source: OWN_MARKERS_SOURCE,
  mapId: "customs",
  markers,
  ...extra,
});

afterEach(() => setMapsPack(null));

describe("parseMarkersFile", () => {
  it.each([
    ["a list", [], "(kök): nesne olmalı"],
    ["null", null, "(kök): nesne olmalı"],
    ["a blank map id", doc([], { mapId: " " }), "mapId: boş olmayan bir metin olmalı"],
    ["another source", doc([], { source: "elsewhere" }), 'source: izin verilmeyen kaynak "elsewhere"'],
    ["no markers list", doc([], { markers: {} }), "markers: dizi olmalı"],
    ["a marker that is no object", doc([5]), "markers[0]: nesne olmalı"],
    ["a text coordinate", doc([marker({ z: "50" })]), "markers[0].z: sonlu bir sayı olmalı"],
    ["a blank id", doc([marker({ id: "" })]), "markers[0].id: boş olmayan bir metin olmalı"],
    ["the player kind", doc([marker({ kind: "player" })]), 'markers[0].kind: bilinmeyen tür "player"'],
    ["no English name", doc([marker({ name: { tr: "Kapı" } })]), "markers[0].name.en: boş olmayan bir metin olmalı"],
    ["a numeric Russian name", doc([marker({ name: { en: "Gate", ru: 5 } })]), "markers[0].name.ru: metin olmalı"],
    ["a numeric floor", doc([marker({ floor: 2 })]), "markers[0].floor: metin olmalı"],
    [
      "a repeated id",
      doc([marker({ id: "loose:1", kind: "loose-loot" }), marker({ id: "loose:1", kind: "loose-loot" })]),
      'markers[1].id: tekrarlanan kimlik "loose:1"',
    ],
  ])("refuses %s", (_, value, problem) => {
    expect(() => parseMarkersFile(value, 180)).toThrow(`işaret dosyası geçersiz: ${problem}`);
  });

  it("turns game points into map coordinates and keeps only the details it knows", () => {
    const parsed = parseMarkersFile(
      doc([
        marker({ floor: null, meta: { faction: "pmc", requirements: "Flare", paid: 20000 } }),
        marker({ id: "boss", kind: "spawn-boss", meta: { chance: 0.33, escorts: [{ name: "Guard", count: 2 }, { name: "x", count: 0 }] } }),
        marker({ id: "b2", kind: "spawn-boss", meta: { chance: 1.5 } }),
        marker({ id: "l", kind: "lock", meta: { lockType: "door" }, offMap: "yes" }),
        marker({ id: "n", kind: "hazard", meta: { note: "Watch out", chance: 0.5 }, offMap: true }),
      ]),
      180,
    );
    const [gate, boss, b2, lock, note] = parsed.markers;
    expect(gate.x).toBeCloseTo(-100, 9);
    expect(gate.y).toBeCloseTo(-50, 9);
    expect(gate.game).toEqual({ x: 100, y: 2, z: 50 });
    expect(gate.floor).toBeUndefined();
    expect(gate.meta).toEqual({ faction: "pmc", requirements: { en: "Flare" } });
    expect(boss.note).toBe("33%");
    expect(boss.meta).toEqual({ chance: 0.33, escorts: [{ name: { en: "Guard" }, count: 2 }] });
    expect(b2.note).toBe("150%");
    expect(b2.meta).toBeUndefined();
    expect(lock.meta).toBeUndefined();
    expect(lock.offMap).toBeUndefined();
    expect(note).toMatchObject({ note: "Watch out", offMap: true });
  });

  it("reads groups leniently", () => {
    const g = (extra: Record<string, unknown>) => ({ id: "group:spawn-pmc:1", kind: "spawn-pmc", x: 1, y: 0, z: 2, count: 3, ...extra });
    const parsed = parseMarkersFile(
      doc([], {
        groups: [
          g({}),
          g({}),
          g({ id: "group:spawn-pmc:2", count: 2.5 }),
          g({ id: "group:spawn-pmc:3", kind: "squad-1" }),
          g({ id: "group:spawn-scav:1", kind: "spawn-scav", name: "Docks", floor: "" }),
        ],
      }),
      0,
    );
    expect(parsed.groups?.map((x) => [x.id, x.name.en, x.meta.count, x.floor])).toEqual([
      ["group:spawn-pmc:1", "PMC spawn", 3, undefined],
      ["group:spawn-scav:1", "Docks", 3, undefined],
    ]);
    expect(parseMarkersFile(doc([], { groups: [g({ count: -1 })] }), 0).groups).toBeUndefined();
  });
});

describe("loadMapMarkers", () => {
  const pack = (files: Record<string, string>): LoadedMapsPack => ({
    version: "1",
    definitions: [] as PackMapDefinition[],
    hasFile: (p) => p in files,
    readFile: async (p) => files[p],
  });

  it("takes the pack's document first and marks the roof spots", async () => {
    setMapsPack(
      pack({
        "reserve/markers.json": JSON.stringify(
          doc(
            [
              marker({ id: "weapon:0", kind: "stationary-weapon" }),
              marker({ id: "weapon:2", kind: "stationary-weapon" }),
              marker({ id: "weapon:9", kind: "stationary-weapon" }),
            ],
            { mapId: "reserve" },
          ),
        ),
        "woods/markers.json": "{",
      }),
    );
    const reserve = await loadMapMarkers(findMap("reserve")!);
    expect(reserve?.markers.map((m) => m.roof)).toEqual(["covered", "open", undefined]);
    await expect(loadMapMarkers(findMap("woods")!)).rejects.toThrow(SyntaxError);
  });

  it("fails for a built-in map without markers and finds none for a map that is not built in", async () => {
    await expect(loadMapMarkers(findMap("factory")!)).rejects.toThrow("işaret dosyası geçersiz: (kök): nesne olmalı");
    const foo = { ...findMap("factory")!, id: "foo" };
    expect(await loadMapMarkers(foo)).toBeNull();
  });
});

describe("kind table", () => {
  it("has 45 placeable kinds and shows 25 of them by default", () => {
    expect(MARKER_KINDS).toHaveLength(50);
    expect(PLACEABLE_KINDS).toHaveLength(45);
    expect(DEFAULT_VISIBLE_KINDS).toHaveLength(25);
    expect(DEFAULT_VISIBLE_KINDS).toContain("quest-zone");
    expect(DEFAULT_VISIBLE_KINDS).not.toContain("lock");
    expect(DEFAULT_VISIBLE_KINDS).not.toContain("key");
    expect(kindSection("player")).toBe("misc");
    expect(kindDrawnSize("loose-loot")).toBe(16);
    expect(kindDrawnSize("extract-pmc")).toBe(22);
  });

  it("quick views show exactly their sections", () => {
    const loot = presetKinds("loot");
    const shown = PLACEABLE_KINDS.filter((k) => loot[k]);
    expect(new Set(shown.map(kindSection))).toEqual(new Set(["extracts", "loot", "containers"]));
    expect(Object.values(presetKinds("all")).every(Boolean)).toBe(true);
  });

  it("icons follow the drawing rules: coloured shape, dark edge, a sticker copy for all but three kinds", () => {
    const parser = new DOMParserLike();
    for (const { kind } of MARKER_KINDS) {
      const body = KIND_ICON_BODIES[kind];
      expect(body, kind).toBeTruthy();
      expect(body).toContain('fill="currentColor"');
      expect(body).toContain("#0C0D0A");
      expect(body.includes('class="vai-cut'), kind).toBe(kindHasCut(kind));
      parser.check(kindIconMarkup(kind, "vld-g"));
    }
    expect(["container-body", "loose-loot", "label"].filter((k) => !kindHasCut(k))).toHaveLength(3);
  });
});

/** A tiny well-formedness check of SVG markup without a DOM: tags must nest and close. */
class DOMParserLike {
  check(markup: string): void {
    const stack: string[] = [];
    for (const m of markup.matchAll(/<(\/?)([a-zA-Z]+)[^>]*?(\/?)>/g)) {
      const [, closing, name, selfClosing] = m;
      if (selfClosing) continue;
      if (closing) expect(stack.pop()).toBe(name);
      else stack.push(name);
    }
    expect(stack).toEqual([]);
  }
}
