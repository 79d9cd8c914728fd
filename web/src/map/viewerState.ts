// The viewer's remembered choices: one record for every map and window, kept in the page's local
// storage so that a change in one window (the main window's theme, say) reaches the others through
// storage events. Reading keeps only valid values; storage that fails is ignored.
import { ownValue } from "../shared/own";
import type { MapTheme } from "./artwork";
import { normalizeBearing } from "./crs";
import { DEFAULT_VISIBLE_KINDS, MARKER_KINDS, PLACEABLE_KINDS } from "./kinds";

export const VIEWER_STATE_KEY = "velgan-atlas.viewer.v3";
export const VIEWER_STATE_V2_KEY = "velgan-atlas.viewer.v2";

export type IconOutline = "konturlu" | "kontursuz";

export interface ViewerState {
  kinds: Record<string, boolean>;
  panelOpen: boolean | null;
  mapTheme: MapTheme;
  iconOutline: IconOutline;
  kindOutline: Record<string, IconOutline>;
  kindOpacity: Record<string, number>;
  bearing: Record<string, number>;
  collapsed: Record<string, string[]>;
  ungrouped: Record<string, true>;
  sideFloors: boolean;
}

export function defaultViewerState(): ViewerState {
  const kinds: Record<string, boolean> = {};
  for (const k of PLACEABLE_KINDS) kinds[k] = DEFAULT_VISIBLE_KINDS.includes(k);
  return {
    kinds,
    panelOpen: null,
    mapTheme: "night",
    iconOutline: "kontursuz",
    kindOutline: {},
    kindOpacity: {},
    bearing: {},
    collapsed: {},
    ungrouped: {},
    sideFloors: true,
  };
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isOutline = (v: unknown): v is IconOutline => v === "konturlu" || v === "kontursuz";
const isTheme = (v: unknown): v is MapTheme => v === "night" || v === "day" || v === "plain";

// Own entries only, so that "__proto__" and its kin never become keys of the record.
const entries = (o: Obj): [string, unknown][] => Object.keys(o).map((k) => [k, o[k]]);
const PLACEABLE = new Set(PLACEABLE_KINDS);

/** Reads a stored record (v3, or v2 with `visible` by kind family) over the defaults. */
export function parseViewerState(value: unknown, fromV2 = false): ViewerState {
  const state = defaultViewerState();
  if (!isObj(value)) return state;
  if (fromV2) {
    if (isObj(value.visible)) {
      const visible = value.visible;
      for (const k of MARKER_KINDS) {
        if (!PLACEABLE.has(k.kind) || !Object.prototype.hasOwnProperty.call(visible, k.group)) continue;
        const on = visible[k.group];
        if (typeof on === "boolean") state.kinds[k.kind] = on;
      }
    }
  }
  if (isObj(value.kinds)) {
    for (const [k, v] of entries(value.kinds)) if (PLACEABLE.has(k) && typeof v === "boolean") state.kinds[k] = v;
  }
  if (isObj(value.ungrouped)) {
    for (const [k, v] of entries(value.ungrouped)) if (PLACEABLE.has(k) && v === true) state.ungrouped[k] = true;
  }
  if (isObj(value.kindOutline)) {
    for (const [k, v] of entries(value.kindOutline)) if (PLACEABLE.has(k) && isOutline(v)) state.kindOutline[k] = v;
  }
  if (isObj(value.kindOpacity)) {
    for (const [k, v] of entries(value.kindOpacity)) {
      if (PLACEABLE.has(k) && typeof v === "number" && v >= 0 && v < 100) state.kindOpacity[k] = Math.round(v);
    }
  }
  if (typeof value.panelOpen === "boolean") state.panelOpen = value.panelOpen;
  if (typeof value.sideFloors === "boolean") state.sideFloors = value.sideFloors;
  if (isTheme(value.mapTheme)) state.mapTheme = value.mapTheme;
  if (isOutline(value.iconOutline)) state.iconOutline = value.iconOutline;
  // These two are keyed by map id, a word of the map pack: the records are built from entries,
  // which makes every id an own key, where an assignment to "__proto__" would replace the
  // record's prototype instead.
  if (isObj(value.bearing)) {
    state.bearing = Object.fromEntries(
      entries(value.bearing).flatMap(([k, v]) => (typeof v === "number" && Number.isFinite(v) ? [[k, normalizeBearing(v)]] : [])),
    );
  }
  if (isObj(value.collapsed)) {
    state.collapsed = Object.fromEntries(
      entries(value.collapsed).flatMap(([k, v]) => (Array.isArray(v) ? [[k, v.filter((x): x is string => typeof x === "string")]] : [])),
    );
  }
  return state;
}

function storage(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

/** The stored record: v3, else v2, else the defaults. */
export function loadViewerState(): ViewerState {
  const s = storage();
  if (!s) return defaultViewerState();
  try {
    const v3 = s.getItem(VIEWER_STATE_KEY);
    if (v3 !== null) return parseViewerState(JSON.parse(v3));
    const v2 = s.getItem(VIEWER_STATE_V2_KEY);
    if (v2 !== null) return parseViewerState(JSON.parse(v2), true);
  } catch {
    // An unreadable record leaves the defaults.
  }
  return defaultViewerState();
}

export function saveViewerState(state: ViewerState): void {
  try {
    storage()?.setItem(VIEWER_STATE_KEY, JSON.stringify(state));
  } catch {
    // Full or refused storage: the choices last for this page only.
  }
}

/** Collapses an inset group of a map, or expands it when it is collapsed. */
export function toggleCollapsed(state: ViewerState, mapId: string, groupId: string): ViewerState {
  const list = new Set(ownValue(state.collapsed, mapId));
  if (list.has(groupId)) list.delete(groupId);
  else list.add(groupId);
  return { ...state, collapsed: { ...state.collapsed, [mapId]: [...list] } };
}

/** A kind's effective outline: its own exception, else the common choice. */
export function effectiveOutline(state: ViewerState, kind: string): IconOutline {
  return state.kindOutline[kind] ?? state.iconOutline;
}

/** Flips a kind's outline, removing the exception when it equals the common choice. */
export function toggleKindOutline(state: ViewerState, kind: string): ViewerState {
  const next = effectiveOutline(state, kind) === "konturlu" ? "kontursuz" : "konturlu";
  const kindOutline = { ...state.kindOutline };
  if (next === state.iconOutline) delete kindOutline[kind];
  else kindOutline[kind] = next;
  return { ...state, kindOutline };
}

/** Sets a kind's opacity in percent; 100 or more removes the entry. */
export function setKindOpacity(state: ViewerState, kind: string, percent: number): ViewerState {
  const kindOpacity = { ...state.kindOpacity };
  const v = Math.round(Math.min(100, Math.max(0, Number.isFinite(percent) ? percent : 100)));
  if (v >= 100) delete kindOpacity[kind];
  else kindOpacity[kind] = v;
  return { ...state, kindOpacity };
}
