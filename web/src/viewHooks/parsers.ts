// Checks for the replies and payloads only the main window reads.
import { isJsonObject, type JsonObject } from "../shared/parsers";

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

const isText = (v: unknown): v is string => typeof v === "string";
const isTextOrNull = (v: unknown): v is string | null => v === null || typeof v === "string";
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);

export interface TaskRequirement {
  task_id: string;
  status: string[];
}

export interface TaskObjective {
  id: string;
  kind: string;
  description: string;
  optional: boolean;
  count: number | null;
  item_ids: string[];
  found_in_raid: boolean;
  maps: string[];
}

export interface NeededKeys {
  map: string | null;
  key_ids: string[];
}

/** One quest of the tasks dataset. */
export interface Task {
  id: string;
  name: string;
  trader: string;
  trader_name: string;
  map: string | null;
  map_name: string | null;
  kappa_required: boolean;
  lightkeeper_required: boolean;
  min_level: number | null;
  requires: TaskRequirement[];
  objectives: TaskObjective[];
  wiki: string | null;
  needed_keys?: NeededKeys[];
}

function isRequirement(v: unknown): v is TaskRequirement {
  return isJsonObject(v) && isText(v.task_id) && isTextList(v.status);
}

function isObjective(v: unknown): v is TaskObjective {
  return (
    isJsonObject(v) &&
    isText(v.id) &&
    isText(v.kind) &&
    isText(v.description) &&
    typeof v.optional === "boolean" &&
    (v.count === null || isFiniteNumber(v.count)) &&
    isTextList(v.item_ids) &&
    typeof v.found_in_raid === "boolean" &&
    isTextList(v.maps)
  );
}

function isNeededKeys(v: unknown): v is NeededKeys {
  return isJsonObject(v) && isTextOrNull(v.map) && isTextList(v.key_ids);
}

function toTask(v: unknown): Task | null {
  if (!isJsonObject(v)) return null;
  if (!isText(v.id) || !isText(v.name) || !isText(v.trader) || !isText(v.trader_name)) return null;
  if (!isTextOrNull(v.map) || !isTextOrNull(v.map_name)) return null;
  if (typeof v.kappa_required !== "boolean" || typeof v.lightkeeper_required !== "boolean") return null;
  if (!(v.min_level === null || isFiniteNumber(v.min_level))) return null;
  if (!Array.isArray(v.requires) || !v.requires.every(isRequirement)) return null;
  if (!Array.isArray(v.objectives) || !v.objectives.every(isObjective)) return null;
  if (!isTextOrNull(v.wiki)) return null;
  if (v.needed_keys !== undefined && !(Array.isArray(v.needed_keys) && v.needed_keys.every(isNeededKeys))) return null;
  const task: Task = {
    id: v.id,
    name: v.name,
    trader: v.trader,
    trader_name: v.trader_name,
    map: v.map,
    map_name: v.map_name,
    kappa_required: v.kappa_required,
    lightkeeper_required: v.lightkeeper_required,
    min_level: v.min_level,
    requires: v.requires.map((r) => ({ task_id: r.task_id, status: [...r.status] })),
    objectives: v.objectives.map((o) => ({
      id: o.id,
      kind: o.kind,
      description: o.description,
      optional: o.optional,
      count: o.count,
      item_ids: [...o.item_ids],
      found_in_raid: o.found_in_raid,
      maps: [...o.maps],
    })),
    wiki: v.wiki,
  };
  if (v.needed_keys !== undefined) task.needed_keys = v.needed_keys.map((k) => ({ map: k.map, key_ids: [...k.key_ids] }));
  return task;
}

/** The tasks of a `get_tasks` reply; entries that break a rule are left out one by one. */
export function parseTasks(value: unknown): Task[] | null {
  if (!Array.isArray(value)) return null;
  const out: Task[] = [];
  for (const v of value) {
    const task = toTask(v);
    if (task) out.push(task);
  }
  return out;
}

/** One item of the items dataset. */
export interface Item {
  id: string;
  name: string;
  short_name: string;
  width: number;
  height: number;
  types: string[];
}

/** The items of a `get_items` reply; entries that break a rule are left out one by one. */
export function parseItems(value: unknown): Item[] | null {
  if (!Array.isArray(value)) return null;
  const out: Item[] = [];
  for (const v of value) {
    if (
      isJsonObject(v) &&
      isText(v.id) &&
      isText(v.name) &&
      isText(v.short_name) &&
      isFiniteNumber(v.width) &&
      isFiniteNumber(v.height) &&
      isTextList(v.types)
    ) {
      out.push({ id: v.id, name: v.name, short_name: v.short_name, width: v.width, height: v.height, types: [...v.types] });
    }
  }
  return out;
}
