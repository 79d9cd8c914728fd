// The status footer's raid clock: how much of the raid is left, and its "m:ss" text.

/** Milliseconds left of a raid that started at `startedAtMs` and lasts `minutes`; never below 0. */
export function raidLeftMs(startedAtMs: number, minutes: number, nowMs: number): number {
  return Math.max(0, startedAtMs + minutes * 60_000 - nowMs);
}

/** Whole seconds left, rounded up, so the clock shows 0:00 only when the time is really up. */
export function raidLeftSeconds(leftMs: number): number {
  return Math.ceil(leftMs / 1000);
}

/** "34:59" for 2,099 seconds. */
export function raidTimeText(leftMs: number): string {
  const s = raidLeftSeconds(leftMs);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
