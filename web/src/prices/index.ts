// Price formatting shared by the Items view and the price-tooltip page: the rouble format of each
// interface language, the price per inventory cell, and the readers of the price and hideout lists.

const roubleFormats = new Map<string, Intl.NumberFormat>();

function roubleFormat(lang: string): Intl.NumberFormat {
  let format = roubleFormats.get(lang);
  if (!format) {
    try {
      format = new Intl.NumberFormat(lang, { maximumFractionDigits: 0 });
    } catch {
      // A tag the platform rejects is shown with English grouping rather than failing the view.
      format = roubleFormats.get("en") ?? new Intl.NumberFormat("en", { maximumFractionDigits: 0 });
    }
    roubleFormats.set(lang, format);
  }
  return format;
}

/** A price in roubles as the language writes whole numbers, a blank and "₽". */
export function formatRoubles(lang: string, value: number): string {
  return `${roubleFormat(lang).format(value)} ₽`;
}

/** The size fields of an item that the price per cell needs. */
export interface ItemSize {
  width: number;
  height: number;
}

/** A price divided over the item's cells, rounded half up; none without a usable price or size. */
export function perCellPrice(value: number | null | undefined, item: ItemSize): number | null {
  if (value === null || value === undefined || !Number.isFinite(value)) return null;
  const cells = item.width * item.height;
  if (!(cells > 0)) return null;
  return Math.round(value / cells);
}

export interface BestTrader {
  trader: string;
  trader_name: string;
  price_rub: number;
}

export interface ItemPrice {
  item_id: string;
  avg24h: number | null;
  last_low: number | null;
  updated: string | null;
  best_trader: BestTrader | null;
}

export interface HideoutRequirement {
  item_id: string;
  count: number;
  found_in_raid: boolean;
}

export interface HideoutLevel {
  level: number;
  items: HideoutRequirement[];
}

export interface HideoutStation {
  id: string;
  name: string;
  levels: HideoutLevel[];
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isAmount = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

function parseBestTrader(v: unknown): BestTrader | null {
  if (!isObject(v)) return null;
  if (typeof v.trader !== "string" || typeof v.trader_name !== "string" || !isAmount(v.price_rub)) return null;
  return { trader: v.trader, trader_name: v.trader_name, price_rub: v.price_rub };
}

/** Reads the price list; entries without an item id are dropped, bad amounts become none. */
export function parsePrices(value: unknown): ItemPrice[] | null {
  if (!Array.isArray(value)) return null;
  const out: ItemPrice[] = [];
  for (const e of value) {
    if (!isObject(e) || typeof e.item_id !== "string") continue;
    out.push({
      item_id: e.item_id,
      avg24h: isAmount(e.avg24h) ? e.avg24h : null,
      last_low: isAmount(e.last_low) ? e.last_low : null,
      updated: typeof e.updated === "string" ? e.updated : null,
      best_trader: parseBestTrader(e.best_trader),
    });
  }
  return out;
}

function parseLevel(v: unknown): HideoutLevel | null {
  if (!isObject(v) || !isAmount(v.level) || !Array.isArray(v.items)) return null;
  const items: HideoutRequirement[] = [];
  for (const r of v.items) {
    if (!isObject(r) || typeof r.item_id !== "string" || !isAmount(r.count) || typeof r.found_in_raid !== "boolean") {
      return null;
    }
    items.push({ item_id: r.item_id, count: r.count, found_in_raid: r.found_in_raid });
  }
  return { level: v.level, items };
}

/** Reads the hideout stations; a station with any bad level or requirement is dropped whole. */
export function parseHideout(value: unknown): HideoutStation[] | null {
  if (!Array.isArray(value)) return null;
  const out: HideoutStation[] = [];
  for (const e of value) {
    if (!isObject(e) || typeof e.id !== "string" || typeof e.name !== "string" || !Array.isArray(e.levels)) continue;
    const levels: HideoutLevel[] = [];
    let ok = true;
    for (const l of e.levels) {
      const level = parseLevel(l);
      if (!level) {
        ok = false;
        break;
      }
      levels.push(level);
    }
    if (ok) out.push({ id: e.id, name: e.name, levels });
  }
  return out;
}
