// @vitest-environment jsdom
// Every table of ours that a word from data indexes (marker kinds, zone kinds, hotkey words,
// dataset commands, map ids, requirement statuses) answers an inherited member's name as a word
// it does not know, and a map id keeps its remembered choices as an entry of its own.
import { describe, expect, it } from "vitest";
import { i18n, dataWordText } from "../i18n";
import { Glyph } from "../map/Legend";
import { kindIconMarkup } from "../map/kinds";
import { normalizeDefinition } from "../map/normalize";
import { defaultViewerState, parseViewerState, toggleCollapsed } from "../map/viewerState";
import { mapAlias } from "../quests/logic";
import { renderHook } from "../test/render";
import { datasetKey } from "../viewHooks/datasets";
import { parseAcceleratorText } from "./hotkeys";

describe.each(["constructor", "__proto__", "toString"])("the data word %s", (word) => {
  it("is an unknown word to every table it indexes", async () => {
    expect(kindIconMarkup(word, "k")).toBe(kindIconMarkup("hazard", "k"));
    const glyph = await renderHook(() => null, () => <Glyph kind={word} />);
    expect(glyph.container.querySelector("svg.vld-layers__swatch")).toBeNull();
    // The kind's icon is the hazard drawing every kind without one of its own gets.
    const hazard = document.createElement("span");
    hazard.innerHTML = kindIconMarkup("hazard", "vld-g");
    expect(glyph.container.querySelector(".vld-layers__glyph")?.innerHTML).toBe(hazard.innerHTML);
    await glyph.unmount();
    expect(parseAcceleratorText(`Ctrl+${word}`)).toEqual({ ok: false, error: "unknown_key" });
    expect(datasetKey(word, { lang: "en" })).toBe(`${word}.en`);
    expect(mapAlias(word)).toBe(word);
    expect(dataWordText(i18n.t, "maps", word, "Pack map")).toBe("Pack map");
    expect(dataWordText(i18n.t, "quests.req.states", word, word)).toBe(word);
  });

  it("as a map or floor id is an entry of its own", () => {
    const collapsed = toggleCollapsed(defaultViewerState(), word, "north-wing");
    expect(Object.hasOwn(collapsed.collapsed, word)).toBe(true);
    expect(toggleCollapsed(collapsed, word, "north-wing").collapsed[word]).toEqual([]);
    // What the page stores comes back as it was written.
    const stored = parseViewerState(JSON.parse(JSON.stringify({ ...collapsed, bearing: { [word]: 90 } })));
    expect([Object.hasOwn(stored.bearing, word), Object.hasOwn(stored.collapsed, word)]).toEqual([true, true]);
    expect([stored.bearing[word], stored.collapsed[word]]).toEqual([90, ["north-wing"]]);

    const doc = { id: "pier", rotation: 0, bounds: [[0, 0], [10, 10]], floors: [], svg: { layers: [], detail: { id: "d", source: [0, 0, 5, 5], extents: { [word]: [1, 2, 3, 4] } } } };
    const def = normalizeDefinition(JSON.parse(JSON.stringify(doc)));
    const extents = def?.svg?.detail?.extents ?? {};
    expect(Object.hasOwn(extents, word) && extents[word]).toEqual([1, 2, 3, 4]);
  });
});
