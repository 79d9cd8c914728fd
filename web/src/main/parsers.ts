// Checks for the replies and payloads only the main window reads.
import { isJsonObject, type JsonObject } from "../fixAge/parsers";

const VERSION = /^[A-Za-z0-9.+-]{1,40}$/;
const versionOrNull = (v: unknown): string | null => (typeof v === "string" && VERSION.test(v) ? v : null);

export interface UpdateStatus {
  enabled: boolean;
  checking: boolean;
  available: string | null;
  ready: boolean;
  error: string | null;
}

export function parseUpdateStatus(value: unknown): UpdateStatus | null {
  if (!isJsonObject(value) || typeof value.enabled !== "boolean" || typeof value.ready !== "boolean") return null;
  return {
    enabled: value.enabled,
    checking: value.checking === true,
    available: versionOrNull(value.available),
    ready: value.ready,
    error: typeof value.error === "string" ? value.error : null,
  };
}

/** The version named by an `update_ready` event, or null. */
export function parseUpdateVersion(value: unknown): string | null {
  return isJsonObject(value) ? versionOrNull(value.version) : null;
}

export const DATA_SOURCES = ["relay", "upstream", "disk", "bundled"] as const;
export type DataSource = (typeof DATA_SOURCES)[number];
export const FRESHNESS_VALUES = ["fresh", "stale", "hidden", "none"] as const;
export type Freshness = (typeof FRESHNESS_VALUES)[number];

export const asDataSource = (v: unknown): DataSource | null =>
  (DATA_SOURCES as readonly unknown[]).includes(v) ? (v as DataSource) : null;
export const isFreshness = (v: unknown): v is Freshness => (FRESHNESS_VALUES as readonly unknown[]).includes(v);

export interface DatasetStatus {
  key: string;
  source: DataSource | null;
  fetched_at_ms: number | null;
  freshness: Freshness;
  last_error: string | null;
}

export function parseDataStatus(value: unknown): DatasetStatus[] | null {
  if (!Array.isArray(value)) return null;
  return value
    .filter((e): e is JsonObject & { key: string } => isJsonObject(e) && typeof e.key === "string")
    .map((e) => ({
      key: e.key,
      source: asDataSource(e.source),
      fetched_at_ms: typeof e.fetched_at_ms === "number" ? e.fetched_at_ms : null,
      freshness: isFreshness(e.freshness) ? e.freshness : "none",
      last_error: typeof e.last_error === "string" ? e.last_error : null,
    }));
}

export type DiagReport = JsonObject & { app_version: string; last_lines: string[] };

export function isDiagReport(value: unknown): value is DiagReport {
  return (
    isJsonObject(value) &&
    typeof value.app_version === "string" &&
    Array.isArray(value.last_lines) &&
    value.last_lines.every((l) => typeof l === "string")
  );
}

/** The settings record as the main window uses it; groups it does not read stay untouched. */
export type SettingsDocument = JsonObject & {
  first_run_done: boolean;
  language: string;
  minimap: JsonObject;
  hotkeys: JsonObject;
};

export function isSettingsDocument(value: unknown): value is SettingsDocument {
  return (
    isJsonObject(value) &&
    typeof value.first_run_done === "boolean" &&
    typeof value.language === "string" &&
    isJsonObject(value.minimap) &&
    isJsonObject(value.hotkeys)
  );
}
