// Hotkey definitions and the accelerator grammar, the page-side twin of the native parser: the
// settings view checks a binding here before it is saved, so both sides must agree on every text.
import { ownValue } from "./own";

export const HOTKEY_ACTIONS = [
  "toggle_minimap",
  "toggle_click_through",
  "minimap_zoom_in",
  "minimap_zoom_out",
  "cycle_opacity",
  "next_floor",
  "price_lookup",
  "toggle_hover_price",
  "toggle_streamer_mode",
  "measure_distance",
  "focus_main",
  "minimap_grow",
  "minimap_shrink",
] as const;

export type HotkeyAction = (typeof HOTKEY_ACTIONS)[number];

/** The actions the settings view shows and checks for conflicts. */
export const BINDABLE_HOTKEY_ACTIONS: readonly HotkeyAction[] = Object.freeze(
  HOTKEY_ACTIONS.filter((a) => a !== "next_floor" && a !== "measure_distance"),
);

/** The built-in bindings; the native settings store starts from the same ones. */
export const DEFAULT_HOTKEYS: Readonly<Record<HotkeyAction, string>> = Object.freeze({
  toggle_minimap: "Ctrl+Alt+M",
  toggle_click_through: "Ctrl+Alt+T",
  minimap_zoom_in: "Ctrl+Alt+=",
  minimap_zoom_out: "Ctrl+Alt+-",
  cycle_opacity: "Ctrl+Alt+O",
  next_floor: "Ctrl+Alt+F",
  price_lookup: "Ctrl+Alt+P",
  toggle_hover_price: "Ctrl+Alt+H",
  toggle_streamer_mode: "Ctrl+Alt+S",
  measure_distance: "Ctrl+Alt+D",
  focus_main: "Ctrl+Alt+R",
  minimap_grow: "Ctrl+Alt+]",
  minimap_shrink: "Ctrl+Alt+[",
});

/** Hotkey status codes the settings view has texts for. */
export const HOTKEY_STATUS_CODES = ["conflict_internal", "in_use", "invalid"] as const;
export type HotkeyStatusCode = (typeof HOTKEY_STATUS_CODES)[number];

export const ACCELERATOR_MAX_BYTES = 64;

export type AcceleratorError =
  | "empty"
  | "too_long"
  | "empty_token"
  | "unknown_key"
  | "no_key"
  | "multiple_keys"
  | "no_modifier"
  | "reserved";

export type AcceleratorResult = { ok: true; value: string } | { ok: false; error: AcceleratorError };

type Modifier = "Ctrl" | "Alt" | "Shift" | "Win";
const MODIFIER_ORDER: readonly Modifier[] = ["Ctrl", "Alt", "Shift", "Win"];

const MODIFIER_WORDS: Readonly<Record<string, Modifier>> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  ctl: "Ctrl",
  cmdorctrl: "Ctrl",
  cmdorcontrol: "Ctrl",
  commandorctrl: "Ctrl",
  commandorcontrol: "Ctrl",
  alt: "Alt",
  option: "Alt",
  shift: "Shift",
  win: "Win",
  windows: "Win",
  super: "Win",
  meta: "Win",
  cmd: "Win",
  command: "Win",
};

// Canonical name and lower-case aliases; a token also matches the canonical name in lower case.
const NAMED_KEYS: ReadonlyArray<readonly [string, readonly string[]]> = [
  ["=", ["equal", "equals"]],
  ["-", ["minus"]],
  [",", ["comma"]],
  [".", ["period"]],
  ["/", ["slash"]],
  [";", ["semicolon"]],
  ["'", ["quote"]],
  ["[", ["bracketleft"]],
  ["]", ["bracketright"]],
  ["\\", ["backslash"]],
  ["`", ["backquote"]],
  ["Space", ["space"]],
  ["Enter", ["enter", "return"]],
  ["Tab", ["tab"]],
  ["Backspace", ["backspace"]],
  ["Escape", ["escape", "esc"]],
  ["Insert", ["insert", "ins"]],
  ["Delete", ["delete", "del"]],
  ["Home", ["home"]],
  ["End", ["end"]],
  ["PageUp", ["pageup", "pgup"]],
  ["PageDown", ["pagedown", "pgdn"]],
  ["Up", ["up", "arrowup"]],
  ["Down", ["down", "arrowdown"]],
  ["Left", ["left", "arrowleft"]],
  ["Right", ["right", "arrowright"]],
  ["NumpadAdd", ["numpadadd", "numadd"]],
  ["NumpadSubtract", ["numpadsubtract", "numsubtract"]],
  ["NumpadMultiply", ["numpadmultiply", "nummultiply"]],
  ["NumpadDivide", ["numpaddivide", "numdivide"]],
  ["NumpadDecimal", ["numpaddecimal", "numdecimal"]],
  ["Pause", ["pause"]],
];

/** Combinations Windows or the page keep for themselves. */
export const RESERVED_ACCELERATORS: readonly string[] = Object.freeze([
  "Ctrl+C",
  "Ctrl+V",
  "Ctrl+X",
  "Ctrl+Z",
  "Ctrl+Y",
  "Ctrl+A",
  "Alt+F4",
  "Alt+Tab",
  "Alt+Shift+Tab",
  "Alt+Escape",
  "Ctrl+Escape",
  "Ctrl+Shift+Escape",
  "Ctrl+Alt+Delete",
  "Win+L",
]);

// A number suffix of one or two digits; two digits may not start with 0.
function suffixNumber(text: string): number | null {
  return /^(?:[0-9]|[1-9][0-9])$/.test(text) ? Number(text) : null;
}

/** The canonical key name a lower-case token stands for, or null. */
function keyName(token: string): string | null {
  if (/^[a-z]$/.test(token)) return token.toUpperCase();
  if (/^key[a-z]$/.test(token)) return token.slice(3).toUpperCase();
  if (/^[0-9]$/.test(token)) return token;
  if (/^digit[0-9]$/.test(token)) return token.slice(5);
  for (const prefix of ["numpad", "num"]) {
    if (token.startsWith(prefix)) {
      const n = suffixNumber(token.slice(prefix.length));
      if (n !== null) return n <= 9 ? `Numpad${n}` : null;
    }
  }
  if (token.startsWith("f")) {
    const n = suffixNumber(token.slice(1));
    if (n !== null) return n >= 1 && n <= 24 ? `F${n}` : null;
  }
  for (const [canonical, aliases] of NAMED_KEYS) {
    if (aliases.includes(token) || canonical.toLowerCase() === token) return canonical;
  }
  return null;
}

/** Reads an accelerator text into its canonical form, or the reason it cannot be used. */
export function parseAcceleratorText(text: string): AcceleratorResult {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: false, error: "empty" };
  if (new TextEncoder().encode(trimmed).length > ACCELERATOR_MAX_BYTES) return { ok: false, error: "too_long" };
  const tokens = trimmed.split("+").map((t) => t.trim());
  if (tokens.some((t) => t === "")) return { ok: false, error: "empty_token" };
  const modifiers = new Set<Modifier>();
  const keys: string[] = [];
  for (const raw of tokens) {
    const token = raw.toLowerCase();
    const modifier = ownValue(MODIFIER_WORDS, token);
    if (modifier) {
      modifiers.add(modifier);
      continue;
    }
    const key = keyName(token);
    if (key === null) return { ok: false, error: "unknown_key" };
    keys.push(key);
  }
  if (keys.length === 0) return { ok: false, error: "no_key" };
  if (keys.length > 1) return { ok: false, error: "multiple_keys" };
  if (!modifiers.has("Ctrl") && !modifiers.has("Alt") && !modifiers.has("Win")) return { ok: false, error: "no_modifier" };
  const canonical = MODIFIER_ORDER.filter((m) => modifiers.has(m))
    .map((m) => `${m}+`)
    .join("") + keys[0];
  if (RESERVED_ACCELERATORS.includes(canonical)) return { ok: false, error: "reserved" };
  return { ok: true, value: canonical };
}

/** The parts of a key-down event that key capture reads. */
export interface CapturedKey {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type CaptureResult = { kind: "partial"; text: string } | { kind: "done"; result: AcceleratorResult };

const MODIFIER_CODE = /^(?:Control|Alt|Shift|Meta|OS)(?:Left|Right)?$/;

/**
 * Turns a key press in the settings view's hotkey field into an accelerator: while only modifiers
 * are held the field shows them; the first other key completes the combination.
 */
export function captureAccelerator(e: CapturedKey): CaptureResult {
  const prefix = (e.ctrlKey ? "Ctrl+" : "") + (e.altKey ? "Alt+" : "") + (e.shiftKey ? "Shift+" : "") + (e.metaKey ? "Win+" : "");
  if (MODIFIER_CODE.test(e.code)) return { kind: "partial", text: prefix };
  if (e.code === "") return { kind: "done", result: { ok: false, error: "unknown_key" } };
  return { kind: "done", result: parseAcceleratorText(prefix + e.code) };
}

/**
 * The first other bindable action whose binding means the same combination as `text`, or null.
 * Bindings that do not parse never conflict.
 */
export function findHotkeyConflict(
  bindings: Partial<Record<string, string>>,
  text: string,
  action: string,
): HotkeyAction | null {
  const wanted = parseAcceleratorText(text);
  if (!wanted.ok) return null;
  for (const other of BINDABLE_HOTKEY_ACTIONS) {
    if (other === action) continue;
    const binding = bindings[other];
    if (typeof binding !== "string") continue;
    const parsed = parseAcceleratorText(binding);
    if (parsed.ok && parsed.value === wanted.value) return other;
  }
  return null;
}
