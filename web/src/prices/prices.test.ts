import { describe, expect, it } from "vitest";
import { formatRoubles, parseHideout, parsePrices, perCellPrice } from "./index";

describe("formatRoubles", () => {
  it.each([
    ["en", 1234567, "1,234,567 ₽"],
    ["tr", 1234567, "1.234.567 ₽"],
    ["ru", 1234567, "1\u00a0234\u00a0567 ₽"],
    ["en", 0, "0 ₽"],
    ["en", 1234.6, "1,235 ₽"],
    // A tag the platform rejects gets the English format, and keeps it on the next call.
    ["not a tag!", 1234567, "1,234,567 ₽"],
    ["not a tag!", 89, "89 ₽"],
  ])("%s %d → %s", (lang, value, expected) => {
    expect(formatRoubles(lang, value)).toBe(expected);
  });
});

describe("perCellPrice", () => {
  it.each([
    [50_000, 2, 3, 8333],
    [5, 1, 2, 3],
    [1235, 1, 1, 1235],
    [50_000, 0, 1, null],
    [null, 1, 1, null],
    [Number.NaN, 1, 1, null],
  ])("%s over %d × %d → %s", (value, width, height, expected) => {
    expect(perCellPrice(value, { width, height })).toBe(expected);
  });
});

describe("price and hideout readers", () => {
  it("drops bad price entries one by one and turns bad amounts into none", () => {
    const prices = parsePrices([
      { item_id: "a", avg24h: 10, last_low: -1, updated: 5, best_trader: { trader: "t", trader_name: "Tüccar", price_rub: 7 } },
      { item_id: 3 },
      null,
      { item_id: "b", avg24h: "9", best_trader: { trader: "t", price_rub: 7 } },
    ]);
    expect(prices).toEqual([
      { item_id: "a", avg24h: 10, last_low: null, updated: null, best_trader: { trader: "t", trader_name: "Tüccar", price_rub: 7 } },
      { item_id: "b", avg24h: null, last_low: null, updated: null, best_trader: null },
    ]);
    expect(parsePrices({})).toBeNull();
  });

  it("drops a whole station for one bad level or requirement", () => {
    const good = { id: "s1", name: "Atölye", levels: [{ level: 1, items: [{ item_id: "a", count: 2, found_in_raid: true }] }] };
    const badReq = { id: "s2", name: "Su", levels: [{ level: 1, items: [{ item_id: "a", count: 2 }] }] };
    const badLevel = { id: "s3", name: "Işık", levels: [{ level: -1, items: [] }] };
    expect(parseHideout([good, badReq, badLevel, { id: "s4", name: "x" }])).toEqual([good]);
    expect(parseHideout("x")).toBeNull();
  });
});
