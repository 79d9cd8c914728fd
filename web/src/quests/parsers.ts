// Checks of the replies of the quest progress tools.
import { isJsonObject } from "../shared/parsers";
import type { GameMode } from "./logic";

const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isMode = (v: unknown): v is GameMode => v === "regular" || v === "pve";

export interface ImportSummary {
  sessions_scanned: number;
  events_found: number;
  events_added: number;
  regular: number;
  pve: number;
  unknown_mode_sessions: number;
}

export function parseImportSummary(value: unknown): ImportSummary | null {
  if (!isJsonObject(value) || !finite(value.events_found) || !finite(value.events_added)) return null;
  return {
    sessions_scanned: count(value.sessions_scanned),
    events_found: count(value.events_found),
    events_added: count(value.events_added),
    regular: count(value.regular),
    pve: count(value.pve),
    unknown_mode_sessions: count(value.unknown_mode_sessions),
  };
}

export interface ExportSummary {
  events: number;
  counters: number;
}

export function parseExportSummary(value: unknown): ExportSummary | null {
  if (!isJsonObject(value) || !finite(value.events) || !finite(value.counters)) return null;
  return { events: count(value.events), counters: count(value.counters) };
}

export interface ImportPreview {
  valid: boolean;
  error: string | null;
  events_total: number;
  events_new: number;
  counters: number;
  modes: GameMode[];
}

/** A preview that cannot be used, with the code that says why. */
export const invalidPreview = (error: string | null): ImportPreview => ({
  valid: false,
  error,
  events_total: 0,
  events_new: 0,
  counters: 0,
  modes: [],
});

export function parseImportPreview(value: unknown): ImportPreview | null {
  if (!isJsonObject(value) || typeof value.valid !== "boolean") return null;
  const modes = Array.isArray(value.modes) ? value.modes.filter(isMode) : [];
  return {
    valid: value.valid,
    error: typeof value.error === "string" ? value.error : null,
    events_total: count(value.events_total),
    events_new: count(value.events_new),
    counters: count(value.counters),
    // The regular game first, then PvE, each once.
    modes: (["regular", "pve"] as const).filter((m) => modes.includes(m)),
  };
}

export interface PrestigeModeReport {
  count: number;
  last_at_ms: number | null;
}

export interface PrestigeSummary {
  regular: PrestigeModeReport;
  pve: PrestigeModeReport;
  applied: GameMode[];
}

function modeReport(v: unknown): PrestigeModeReport | null {
  if (!isJsonObject(v) || typeof v.count !== "number") return null;
  if (!(v.last_at_ms === null || typeof v.last_at_ms === "number")) return null;
  return { count: v.count, last_at_ms: v.last_at_ms };
}

export function parsePrestigeSummary(value: unknown): PrestigeSummary | null {
  if (!isJsonObject(value) || !Array.isArray(value.applied)) return null;
  const regular = modeReport(value.regular);
  const pve = modeReport(value.pve);
  if (!regular || !pve) return null;
  return { regular, pve, applied: value.applied.filter(isMode) };
}
