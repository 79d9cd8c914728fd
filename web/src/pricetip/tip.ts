// The tip record the native price-tooltip worker sends, and how the page reads it from its address
// and from events. Everything outside the page's control is checked and coerced here, so drawing
// never meets a value of the wrong type.

export type TipFreshness = "fresh" | "stale" | "hidden" | "none";

export interface TipNeed {
  kind: string;
  name: string;
  level: number | null;
  count: number;
  fir: boolean;
}

export interface TipItem {
  id: string;
  name: string;
  short_name: string;
  flea_low: number | null;
  avg24h: number | null;
  per_cell: number | null;
  trader_name: string | null;
  trader_price: number | null;
  needs: TipNeed[];
  more_needs: number;
}

export interface PriceTip {
  items: TipItem[];
  low_confidence: boolean;
  pve: boolean;
  prices_at_ms: number | null;
  freshness: TipFreshness;
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

function readNeed(v: unknown): TipNeed | null {
  if (!isObject(v)) return null;
  return { kind: text(v.kind), name: text(v.name), level: num(v.level), count: num(v.count) ?? 0, fir: v.fir === true };
}

function readItem(v: unknown): TipItem | null {
  if (!isObject(v)) return null;
  const needs = Array.isArray(v.needs) ? v.needs.map(readNeed).filter((n): n is TipNeed => n !== null) : [];
  return {
    id: text(v.id),
    name: text(v.name),
    short_name: text(v.short_name),
    flea_low: num(v.flea_low),
    avg24h: num(v.avg24h),
    per_cell: num(v.per_cell),
    trader_name: typeof v.trader_name === "string" ? v.trader_name : null,
    trader_price: num(v.trader_price),
    needs,
    more_needs: num(v.more_needs) ?? 0,
  };
}

/**
 * Accepts a tip when it is an object with an `items` array, else none. Items and needs of the
 * wrong shape are left out and odd values become "missing", so a faulty tip draws what it can
 * instead of breaking the page for every later tip.
 */
export function readTip(value: unknown): PriceTip | null {
  if (!isObject(value) || !Array.isArray(value.items)) return null;
  const freshness = value.freshness;
  return {
    items: value.items.map(readItem).filter((i): i is TipItem => i !== null),
    low_confidence: value.low_confidence === true,
    pve: value.pve === true,
    prices_at_ms: num(value.prices_at_ms),
    freshness: freshness === "fresh" || freshness === "stale" || freshness === "hidden" ? freshness : "none",
  };
}

/** The first tip from the page address fragment ("#" and the form-encoded JSON), or none. */
export function tipFromFragment(hash: string): PriceTip | null {
  if (hash.length < 2) return null;
  try {
    return readTip(JSON.parse(decodeURIComponent(hash.slice(1).replace(/\+/g, " "))));
  } catch {
    return null;
  }
}

/** Minutes since the prices were fetched, never negative; none without a fetch time. */
export function priceAgeMinutes(pricesAtMs: number | null, nowMs: number): number | null {
  if (pricesAtMs === null) return null;
  return Math.max(0, Math.round((nowMs - pricesAtMs) / 60_000));
}
