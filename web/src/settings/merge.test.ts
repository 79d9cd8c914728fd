import { describe, expect, it } from "vitest";
import { deepEqual, mergeSettings } from "./merge";

describe("deepEqual", () => {
  it.each([
    [{ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [[1, 2], [2, 1], false],
    [{ a: null }, { a: {} }, false],
    [1, "1", false],
  ])("%j = %j is %s", (a, b, equal) => {
    expect(deepEqual(a, b)).toBe(equal);
  });
});

describe("mergeSettings", () => {
  const base = { game_language: "en", minimap: { opacity: 0.85, zoom: 1 }, list: [1] };
  it.each([
    ["an untouched working copy takes the new saved document", base, { ...base, game_language: "tr" }, { ...base, game_language: "tr" }],
    ["an edit survives a change of another field",
      { ...base, minimap: { opacity: 0.5, zoom: 1 } },
      { ...base, game_language: "ru" },
      { ...base, game_language: "ru", minimap: { opacity: 0.5, zoom: 1 } }],
    ["fields of one group merge key by key",
      { ...base, minimap: { opacity: 0.5, zoom: 1 } },
      { ...base, minimap: { opacity: 0.85, zoom: 2 } },
      { ...base, minimap: { opacity: 0.5, zoom: 2 } }],
    ["a field changed on both sides keeps the user's value",
      { ...base, game_language: "tr" },
      { ...base, game_language: "ru" },
      { ...base, game_language: "tr" }],
    ["arrays are taken whole", { ...base, list: [1, 2] }, { ...base, list: [3] }, { ...base, list: [1, 2] }],
  ])("%s", (_name, local, remote, merged) => {
    expect(mergeSettings(base, local, remote)).toEqual(merged);
  });

  it("leaves out a key that one side removed and the other did not touch", () => {
    expect(mergeSettings({ a: 1, b: 2 }, { a: 5, b: 2 }, { a: 1 })).toEqual({ a: 5 });
  });
});
