import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import {
  BINDABLE_HOTKEY_ACTIONS,
  DEFAULT_HOTKEYS,
  HOTKEY_ACTIONS,
  captureAccelerator,
  findHotkeyConflict,
  parseAcceleratorText,
} from "./hotkeys";

interface Case {
  text: string;
  canonical?: string;
  error?: string;
}

// The same table the native parser's tests read, so both sides agree on every accelerator text.
const table = JSON.parse(
  readFileSync(resolve(import.meta.dirname, "../../../tests/data/accelerators.json"), "utf8"),
) as { cases: Case[] };

describe("parseAcceleratorText", () => {
  it.each(table.cases)("$text", (c) => {
    const expected = c.canonical !== undefined ? { ok: true, value: c.canonical } : { ok: false, error: c.error };
    expect(parseAcceleratorText(c.text)).toEqual(expected);
  });

  it("accepts every default binding as it stands", () => {
    for (const a of HOTKEY_ACTIONS) expect(parseAcceleratorText(DEFAULT_HOTKEYS[a])).toEqual({ ok: true, value: DEFAULT_HOTKEYS[a] });
    expect(BINDABLE_HOTKEY_ACTIONS).toHaveLength(11);
  });
});

describe("captureAccelerator", () => {
  const key = (code: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) => ({
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });

  it("shows held modifiers until a key completes the combination", () => {
    expect(captureAccelerator(key("ControlLeft", { ctrlKey: true }))).toEqual({ kind: "partial", text: "Ctrl+" });
    expect(captureAccelerator(key("OSRight", { metaKey: true, shiftKey: true }))).toEqual({ kind: "partial", text: "Shift+Win+" });
    expect(captureAccelerator(key("KeyM", { ctrlKey: true, altKey: true }))).toEqual({
      kind: "done",
      result: { ok: true, value: "Ctrl+Alt+M" },
    });
    expect(captureAccelerator(key("KeyC", { ctrlKey: true }))).toEqual({ kind: "done", result: { ok: false, error: "reserved" } });
    expect(captureAccelerator(key("", { ctrlKey: true }))).toEqual({ kind: "done", result: { ok: false, error: "unknown_key" } });
  });

  it.each([
    ["Digit5", "Ctrl+Alt+5"],
    ["Numpad3", "Ctrl+Alt+Numpad3"],
    ["F7", "Ctrl+Alt+F7"],
    ["Equal", "Ctrl+Alt+="],
    ["BracketLeft", "Ctrl+Alt+["],
    ["ArrowUp", "Ctrl+Alt+Up"],
    ["NumpadAdd", "Ctrl+Alt+NumpadAdd"],
  ])("reads the physical key code %s", (code, value) => {
    expect(captureAccelerator(key(code, { ctrlKey: true, altKey: true }))).toEqual({ kind: "done", result: { ok: true, value } });
  });
});

describe("findHotkeyConflict", () => {
  it("reports the first other bindable action with the same combination", () => {
    const bindings = { ...DEFAULT_HOTKEYS, cycle_opacity: "alt+ctrl+m" };
    expect(findHotkeyConflict(bindings, "Ctrl+Alt+M", "toggle_minimap")).toBe("cycle_opacity");
    expect(findHotkeyConflict(bindings, "ctrl+alt+o", "cycle_opacity")).toBeNull();
    expect(findHotkeyConflict(bindings, "Ctrl+Alt+T", "toggle_minimap")).toBe("toggle_click_through");
  });

  it("never reports the unbindable actions or bindings that do not parse", () => {
    expect(findHotkeyConflict(DEFAULT_HOTKEYS, "Ctrl+Alt+F", "toggle_minimap")).toBeNull();
    expect(findHotkeyConflict(DEFAULT_HOTKEYS, "Ctrl+Alt+D", "toggle_minimap")).toBeNull();
    expect(findHotkeyConflict({ focus_main: "Ctrl+" }, "Ctrl+Alt+R", "toggle_minimap")).toBeNull();
    expect(findHotkeyConflict(DEFAULT_HOTKEYS, "Shift+M", "focus_main")).toBeNull();
  });
});
