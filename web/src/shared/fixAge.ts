// How old a position fix is and how strongly its marker is drawn: full strength for half a minute,
// then fading to a floor so an old position stays visible but clearly dated.

export const FIX_FULL_OPACITY_SECONDS = 30;
export const FIX_FLOOR_OPACITY_SECONDS = 120;
export const FIX_FLOOR_OPACITY = 0.35;

/** Whole seconds since the fix was received, never negative. */
export function fixAgeSeconds(nowMs: number, receivedAtMs: number): number {
  return Math.max(0, Math.floor((nowMs - receivedAtMs) / 1000));
}

/** Marker opacity for a fix of the given age in seconds. */
export function fixOpacity(ageSeconds: number): number {
  if (ageSeconds <= FIX_FULL_OPACITY_SECONDS) return 1;
  if (ageSeconds >= FIX_FLOOR_OPACITY_SECONDS) return FIX_FLOOR_OPACITY;
  const span = FIX_FLOOR_OPACITY_SECONDS - FIX_FULL_OPACITY_SECONDS;
  return 1 - ((1 - FIX_FLOOR_OPACITY) * (ageSeconds - FIX_FULL_OPACITY_SECONDS)) / span;
}
