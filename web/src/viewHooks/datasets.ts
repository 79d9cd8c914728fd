// Dataset loading for the quests and items views, the per-dataset reports the status footer
// reads, and the texts that describe a dataset's age and last problem.
import { createContext, useCallback, useContext, useEffect, useRef, useState } from "react";
import type { TFunction } from "i18next";
import i18n from "../i18n";
import { errorCode, invokeGuarded } from "../shared/invoke";
import { useEvent, type Loadable, type Parser } from "../shared/hooks";
import { isJsonObject } from "../shared/parsers";
import { ownValue } from "../shared/own";
import { asDataSource, isFreshness, parseDataStatus, type DataSource, type Freshness } from "./parsers";

export type DatasetState<T> =
  | { kind: "loading" }
  | { kind: "empty" }
  | { kind: "ready"; data: T; fetchedAtMs: number; source: DataSource | null; freshness: Freshness }
  | { kind: "error"; code: string | null };

export interface DatasetReport {
  key: string;
  fetchedAtMs: number | null;
  freshness: Freshness;
}

/** The main window's registry of one report per dataset key, with change notification. */
export class DatasetReports {
  private reports = new Map<string, DatasetReport>();
  private listeners = new Set<() => void>();
  private cached: DatasetReport[] | null = null;

  report(r: DatasetReport): void {
    const old = this.reports.get(r.key);
    if (old && old.fetchedAtMs === r.fetchedAtMs && old.freshness === r.freshness) return;
    this.reports.set(r.key, { ...r });
    this.changed();
  }

  retract(key: string): void {
    if (this.reports.delete(key)) this.changed();
  }

  /** The current reports; the same array until something changes. */
  list(): DatasetReport[] {
    this.cached ??= [...this.reports.values()];
    return this.cached;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private changed(): void {
    this.cached = null;
    for (const l of [...this.listeners]) l();
  }
}

/** The registry the views report to; without a provider nothing is reported. */
export const DatasetReportsContext = createContext<DatasetReports | null>(null);

const KINDS: Readonly<Record<string, string>> = {
  get_items: "items",
  get_prices: "prices",
  get_tasks: "tasks",
  get_hideout: "hideout",
};

export type DatasetArgs = { lang?: string; mode?: string };

/** The dataset key a data command asks for, for example "tasks.tr.pve" or "prices.regular". */
export function datasetKey(command: string, args: DatasetArgs): string {
  const parts = [ownValue(KINDS, command) ?? command];
  if (args.lang !== undefined) parts.push(args.lang);
  if (args.mode !== undefined) parts.push(args.mode);
  return parts.join(".");
}

export interface DatasetHook<T> {
  key: string;
  state: DatasetState<T>;
  requested: boolean;
  retry: () => void;
}

const LOADING = { kind: "loading" } as const;

/**
 * Loads one dataset with its command, reloads it quietly when `data_changed` names its key, and
 * reports its age to the footer. Replies for an older request, another key or a removed view are
 * dropped.
 */
export function useDataset<T>(command: string, args: DatasetArgs, parse: Parser<T>, enabled = true): DatasetHook<T> {
  const key = datasetKey(command, args);
  const argsJson = JSON.stringify(args);
  const reports = useContext(DatasetReportsContext);
  const [held, setHeld] = useState<{ key: string; state: DatasetState<T> }>({ key, state: LOADING });
  const [requestedKey, setRequestedKey] = useState<string | null>(null);
  const counter = useRef(0);
  const heldRef = useRef(held);
  heldRef.current = held;

  const fetch = useCallback(
    (showLoading: boolean) => {
      const n = ++counter.current;
      if (showLoading) setHeld({ key, state: LOADING });
      const apply = (state: DatasetState<T>) => {
        if (counter.current === n) setHeld({ key, state });
      };
      invokeGuarded(command, JSON.parse(argsJson) as DatasetArgs).then(
        (reply) => apply(readReply(reply, parse)),
        (err: unknown) => apply({ kind: "error", code: errorCode(err) }),
      );
    },
    [command, argsJson, key, parse],
  );

  useEffect(() => {
    if (!enabled) return;
    fetch(true);
    return () => {
      counter.current++;
    };
  }, [enabled, fetch]);

  useEvent<unknown>("data_changed", (payload) => {
    if (enabled && isJsonObject(payload) && payload.key === key) fetch(false);
  });

  // Reports follow the state of the current key; loading and errors leave an earlier report.
  useEffect(() => {
    if (!reports || !enabled || held.key !== key) return;
    const s = held.state;
    if (s.kind === "ready") reports.report({ key, fetchedAtMs: s.fetchedAtMs, freshness: s.freshness });
    else if (s.kind === "empty") reports.report({ key, fetchedAtMs: null, freshness: "none" });
  }, [reports, enabled, key, held]);

  useEffect(() => {
    if (!reports || !enabled) return;
    return () => reports.retract(key);
  }, [reports, enabled, key]);

  const retry = useCallback(() => {
    setRequestedKey(key);
    invokeGuarded("refresh_data").catch(() => undefined);
    const current = heldRef.current;
    fetch(current.key === key && current.state.kind === "error");
  }, [key, fetch]);

  const state: DatasetState<T> = enabled && held.key === key ? held.state : LOADING;
  return { key, state, requested: requestedKey === key && state.kind === "empty", retry };
}

function readReply<T>(reply: unknown, parse: Parser<T>): DatasetState<T> {
  if (reply === null || reply === undefined) return { kind: "empty" };
  if (!isJsonObject(reply) || typeof reply.fetched_at_ms !== "number" || !Number.isFinite(reply.fetched_at_ms)) {
    return { kind: "error", code: "invalid_data" };
  }
  const data = parse(reply.data);
  if (data === null) return { kind: "error", code: "invalid_data" };
  return {
    kind: "ready",
    data,
    fetchedAtMs: reply.fetched_at_ms,
    source: asDataSource(reply.source),
    // An unknown freshness is treated as stale rather than trusted.
    freshness: isFreshness(reply.freshness) ? reply.freshness : "stale",
  };
}

export type DataProblemClass = "pending" | "connection" | "unavailable" | "source";

/** How the no-data panel explains a dataset's last refresh error. */
export function dataProblemClass(code: string | null): DataProblemClass {
  if (code === null) return "pending";
  if (["connect", "timeout", "network", "body"].includes(code)) return "connection";
  const http = /^http_(\d+)$/.exec(code);
  if (http) {
    const status = Number(http[1]);
    if (status === 403 || status === 422 || status === 429 || (status >= 500 && status <= 599)) return "unavailable";
  }
  return "source";
}

export interface DatasetProblem {
  code: string | null;
  problem: DataProblemClass;
}

const PROBLEM_CODE = /^[a-z0-9_:]{1,40}$/;
export const DATA_STATUS_POLL_MS = 10_000;

/** The last refresh error of one dataset, polled while the caller is shown; undefined until known. */
export function useDatasetProblem(key: string): Loadable<DatasetProblem> {
  const [value, setValue] = useState<{ key: string; problem: DatasetProblem } | null>(null);
  useEffect(() => {
    let gone = false;
    const poll = () => {
      invokeGuarded("data_status").then(
        (reply) => {
          if (gone) return;
          const list = parseDataStatus(reply);
          if (!list) return;
          const entry = list.find((e) => e.key === key);
          const last = entry?.last_error;
          const code = typeof last === "string" && PROBLEM_CODE.test(last) ? last : null;
          setValue({ key, problem: { code, problem: dataProblemClass(code) } });
        },
        () => undefined,
      );
    };
    poll();
    const id = setInterval(poll, DATA_STATUS_POLL_MS);
    return () => {
      gone = true;
      clearInterval(id);
    };
  }, [key]);
  return value && value.key === key ? value.problem : undefined;
}

const t0: TFunction = ((...args: Parameters<TFunction>) => i18n.t(...args)) as TFunction;

/** "just now", "5 minutes ago", "2 hours ago" or "3 days ago" in the current language. */
export function relativeAge(ms: number, t: TFunction = t0): string {
  const minutes = Math.floor(Math.max(0, ms) / 60_000);
  if (minutes < 1) return t("common.justNow");
  if (minutes < 60) return t("common.minutesAgo", { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t("common.hoursAgo", { count: hours });
  return t("common.daysAgo", { count: Math.floor(hours / 24) });
}

/** A dataset key as people read it, for example "Quests · TR · PvE". */
export function datasetLabel(key: string, t: TFunction = t0): string {
  const [kind, ...rest] = key.split(".");
  if (!Object.values(KINDS).includes(kind)) return key;
  const parts = rest.map((p) => (p === "regular" ? t("status.pvp") : p === "pve" ? t("status.pve") : p.toUpperCase()));
  return [t(`diag.kinds.${kind}`), ...parts].join(" · ");
}

const SEVERITY: Readonly<Record<string, number>> = { fresh: 0, stale: 1, hidden: 2 };

/**
 * The footer's summary: the worst freshness among reports with a known age, with the oldest of
 * their times; null when there are no reports at all.
 */
export interface FreshnessSummary {
  fetchedAtMs: number | null;
  freshness: Freshness;
}

export function worstFreshness(reports: readonly DatasetReport[]): FreshnessSummary | null {
  if (reports.length === 0) return null;
  let worst: Freshness | null = null;
  let oldest: number | null = null;
  for (const r of reports) {
    if (r.freshness === "none" || r.fetchedAtMs === null) continue;
    if (worst === null || SEVERITY[r.freshness] > SEVERITY[worst]) worst = r.freshness;
    if (oldest === null || r.fetchedAtMs < oldest) oldest = r.fetchedAtMs;
  }
  if (worst === null) return { fetchedAtMs: null, freshness: "none" };
  return { fetchedAtMs: oldest, freshness: worst };
}
