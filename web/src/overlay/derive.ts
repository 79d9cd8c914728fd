// Everything the minimap page shows that follows from its inputs, as one pure function: whether
// the window is locked, how old the fix is and how strongly the player is drawn, the zoom and the
// turn of the map, and when the page must look at the clock again.
import {
  FIX_FLOOR_OPACITY_SECONDS,
  FIX_FULL_OPACITY_SECONDS,
  MINIMAP_DEFAULTS,
  fixAgeSeconds,
  fixOpacity,
  type MinimapPrefs,
  type OverlaySettings,
  type OverlayState,
  type PositionFix,
  type StateSnapshot,
} from "../shared";

/** The lock hotkey shown when the settings name none. */
export const DEFAULT_LOCK_KEY = "Ctrl+Alt+T";
/** The larger side of the map's bounds spans this many pixels at zoom factor 1. */
export const FOLLOW_FIT_PX = 600;
const SLOW_TICK_MS = 5000;

export interface MinimapView {
  prefs: MinimapPrefs;
  fix: PositionFix | null;
  mapId: string | null;
  locked: boolean;
  /** Whole seconds since the fix, or null without a fix. */
  ageSeconds: number | null;
  stale: boolean;
  zoomFactor: number;
  heading: number;
  follow: { fitPx: number; bearing: number };
  compassTurn: number;
  fixOpacity: number;
  /** Milliseconds until the fade or the stale note changes, or null when nothing will. */
  wakeInMs: number | null;
  lockKey: string;
  fullscreenHint: boolean;
}

const neg = (v: number) => (v === 0 ? 0 : -v);

export function deriveMinimap(
  settings: OverlaySettings | null,
  overlay: OverlayState | null,
  game: StateSnapshot | null,
  nowMs: number,
): MinimapView {
  const prefs = settings?.minimap ?? MINIMAP_DEFAULTS;
  const fix = game?.last_fix ?? null;
  const mapId = game?.map_id ?? null;
  const received = fix && Number.isFinite(fix.received_at_ms) ? fix.received_at_ms : null;
  const ageMs = received === null ? null : Math.max(0, nowMs - received);
  const ageSeconds = received === null ? null : fixAgeSeconds(nowMs, received);
  let wakeInMs: number | null = null;
  if (ageMs !== null) {
    if (ageMs < FIX_FULL_OPACITY_SECONDS * 1000) wakeInMs = FIX_FULL_OPACITY_SECONDS * 1000 - ageMs + 50;
    else if (ageMs < FIX_FLOOR_OPACITY_SECONDS * 1000) wakeInMs = SLOW_TICK_MS;
  }
  const zoomFactor = Number.isFinite(prefs.zoom) && prefs.zoom > 0 ? prefs.zoom : 1;
  const heading =
    prefs.orientation === "heading" && fix && Number.isFinite(fix.heading) ? Math.round(fix.heading * 10) / 10 : 0;
  return {
    prefs,
    fix,
    mapId,
    locked: overlay ? overlay.locked : prefs.locked,
    ageSeconds,
    stale: ageSeconds !== null && ageSeconds >= FIX_FLOOR_OPACITY_SECONDS,
    zoomFactor,
    heading,
    follow: { fitPx: FOLLOW_FIT_PX * zoomFactor, bearing: neg(heading) },
    compassTurn: neg(heading),
    fixOpacity: ageSeconds === null ? 1 : fixOpacity(ageSeconds),
    wakeInMs,
    lockKey: settings?.lockKey ?? DEFAULT_LOCK_KEY,
    fullscreenHint: overlay?.fullscreen_hint === true,
  };
}
