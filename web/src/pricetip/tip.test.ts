import { describe, expect, it } from "vitest";
import { priceAgeMinutes, readTip, tipFromFragment } from "./tip";

const tip = {
  items: [{ id: "i1", name: "Пачка болтов", short_name: "Болты", flea_low: 12000, avg24h: null, per_cell: 12000, trader_name: "Mekanik", trader_price: null, needs: [], more_needs: 0 }],
  low_confidence: false,
  pve: true,
  prices_at_ms: 1000,
  freshness: "stale",
};

// The worker's form encoding: letters, digits and *-._ stay, a blank is "+", every other byte %XX.
function formEncode(text: string): string {
  let out = "";
  for (const byte of new TextEncoder().encode(text)) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9*\-._]/.test(c)) out += c;
    else if (c === " ") out += "+";
    else out += "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

describe("tip from the address", () => {
  it("decodes the worker's form encoding, blanks and Cyrillic included", () => {
    expect(tipFromFragment("#" + formEncode(JSON.stringify(tip)))).toEqual(tip);
  });

  it.each([
    ["", "no fragment"],
    ["#", "a bare #"],
    ["#%E0%A4%A", "a broken escape"],
    ["#" + formEncode("{\"items\":"), "cut JSON"],
    ["#" + formEncode("{\"item\":[]}"), "no items array"],
    ["#" + formEncode("[1]"), "not an object"],
  ])("%j (%s) gives no tip", (hash) => {
    expect(tipFromFragment(hash)).toBeNull();
  });
});

describe("readTip", () => {
  it("keeps what can be drawn of a faulty tip", () => {
    const read = readTip({ items: [null, { name: 5, needs: [7, { kind: "hideout", name: "Su", count: 2, fir: 1 }], flea_low: "3" }], freshness: "odd" });
    expect(read).toEqual({
      items: [
        { id: "", name: "", short_name: "", flea_low: null, avg24h: null, per_cell: null, trader_name: null, trader_price: null, needs: [{ kind: "hideout", name: "Su", level: null, count: 2, fir: false }], more_needs: 0 },
      ],
      low_confidence: false,
      pve: false,
      prices_at_ms: null,
      freshness: "none",
    });
  });
});

describe("priceAgeMinutes", () => {
  it.each([
    [null, 0, null],
    [0, 180_000, 3],
    [0, 89_000, 1],
    [500_000, 0, 0],
  ])("fetched %s, now %d → %s", (at, now, expected) => {
    expect(priceAgeMinutes(at, now)).toBe(expected);
  });
});
