import { describe, expect, it } from "vitest";
import { buildItemSearchIndex, findItems, languagesForText, matchScore, normalizeSearchText } from "./search";

const score = (q: string, s: string) => {
  const nq = normalizeSearchText(q);
  const ns = normalizeSearchText(s);
  return matchScore(nq, ns);
};

// The same score as the view reaches it: through an index of one item named `s`, which scores
// from the word table the index keeps rather than from the text alone.
const indexedScore = (q: string, s: string) => findItems(buildItemSearchIndex({ en: [{ id: "x", name: s, short_name: "" }] }, "en"), q)[0]?.score ?? 0;

describe("normalizeSearchText", () => {
  it.each([
    ["İ I ı", "i i i"],
    ["Ёлка", "елка"],
    ["Çekiç — Ağır!", "cekic agir"],
    ["  Gaz-maskesi (VG-7)  ", "gaz maskesi vg 7"],
    // Combining marks vanish without splitting a word; characters outside the basic plane keep
    // their class (a letter stays, a pictograph is a gap).
    ["Cafe\u0301 ÉCLAIR", "cafe eclair"],
    ["x \u0301 y", "x y"],
    ["😀 Lamp😀Oil 😀", "lamp oil"],
    ["𝐀𝐁 12", "𝐀𝐁 12"],
  ])("%s → %s", (input, output) => {
    expect(normalizeSearchText(input)).toBe(output);
  });
});

describe("matchScore", () => {
  it.each([
    ["abcdef", "abcdefghijklmnopqrst", 0.915],
    ["frost", "frost", 1],
    ["ma", "gas mask", 0.75],
    ["as", "gas mask", 0.6],
    ["ga ma", "gas mask", 0.7],
    ["ab", "abx", 0.9 + 0.05 * (2 / 3)],
    ["xy", "gas mask", 0],
    ["bolys", "bolts nuts", 0.45],
    ["bxltx", "bolts", 0],
    ["bolxxts", "boltsts", 0],
    ["graxxics", "graphics card", 0.4],
    ["ısık", "Işık", 1],
    // A typo in a later word of the name.
    ["masx", "gas mask", 0.45],
    ["graxxics", "video graphics card", 0.4],
  ])("%s against %s → %s", (q, s, expected) => {
    expect(score(q, s)).toBeCloseTo(expected, 10);
    expect(indexedScore(q, s)).toBeCloseTo(expected, 10);
  });
});

describe("findItems", () => {
  const en = [
    { id: "a", name: "Gas analyzer", short_name: "Analyzer" },
    { id: "b", name: "Gas mask", short_name: "VG-7" },
    { id: "c", name: "Bolts", short_name: "Bolts" },
  ];
  const ru = [{ id: "b", name: "Противогаз", short_name: "ВГ-7" }];

  it("ranks by score, then short names, and shows the interface language's texts", () => {
    const index = buildItemSearchIndex({ en, ru }, "ru");
    expect(findItems(index, "gas").map((h) => [h.id, h.name])).toEqual([
      ["b", "Противогаз"],
      ["a", "Gas analyzer"],
    ]);
    expect(findItems(index, "проти")[0]).toMatchObject({ id: "b", lang: "ru" });
    expect(findItems(index, "masx").map((h) => [h.id, h.score])).toEqual([["b", 0.45]]);
    expect(findItems(index, "  ")).toEqual([]);
    expect(findItems(buildItemSearchIndex({ en }, "en"), "g", 1)).toHaveLength(1);
  });

  it("asks for the lists the typed script calls for", () => {
    expect(languagesForText("ıs")).toEqual(["tr"]);
    expect(languagesForText("бол")).toEqual(["ru"]);
    expect(languagesForText("bolts")).toEqual([]);
  });
});
