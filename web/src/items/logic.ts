// The Items view's pure logic: where each item is used, the player's needs list from open quests
// and unbuilt hideout levels, the item records and prices by id, and the built-level choices.
import type { Item, Task } from "../viewHooks/parsers";
import { ownValue } from "../shared/own";
import type { HideoutStation, ItemPrice } from "../prices";
// The pure part of the quests view, so this module stays free of components.
import { collatorOf, type QuestState } from "../quests/logic";
import type { SearchLanguage } from "./search";

/** Objective kinds that take the item away from the player. */
const HANDED_IN: ReadonlySet<string> = new Set(["giveItem", "plantItem"]);

export type ItemUse =
  | { kind: "task"; id: string; name: string; count: number; fir: boolean }
  | { kind: "hideout"; id: string; name: string; level: number; count: number; fir: boolean };

export type NeedSource = { kind: "task"; id: string; name: string } | { kind: "hideout"; id: string; name: string; level: number };

export interface Need {
  item_id: string;
  count: number;
  fir: boolean;
  sources: NeedSource[];
}

/** The item ids a quest objective takes, once each, with its count (none counts as one). */
function* handedInItems(task: Task): Generator<{ itemId: string; count: number; fir: boolean }> {
  for (const o of task.objectives) {
    if (o.optional || !HANDED_IN.has(o.kind)) continue;
    for (const itemId of new Set(o.item_ids)) yield { itemId, count: o.count ?? 1, fir: o.found_in_raid };
  }
}

const ascendingLevels = (station: HideoutStation) => [...station.levels].sort((a, b) => a.level - b.level);

/** Every quest (whatever its progress) and hideout level that needs each item, in data order. */
export function itemUses(tasks: readonly Task[], stations: readonly HideoutStation[]): Map<string, ItemUse[]> {
  const uses = new Map<string, ItemUse[]>();
  const add = (itemId: string, use: ItemUse) => {
    const list = uses.get(itemId);
    if (list) list.push(use);
    else uses.set(itemId, [use]);
  };
  for (const task of tasks) {
    for (const { itemId, count, fir } of handedInItems(task)) add(itemId, { kind: "task", id: task.id, name: task.name, count, fir });
  }
  for (const station of stations) {
    for (const level of ascendingLevels(station)) {
      for (const r of level.items) {
        add(r.item_id, { kind: "hideout", id: station.id, name: station.name, level: level.level, count: r.count, fir: r.found_in_raid });
      }
    }
  }
  return uses;
}

/**
 * The built-level choices of a station: 0 (nothing built) and each level the station lists, once,
 * ascending. They come from the listed levels and never from a level number alone, so a stray
 * huge number in the data makes one choice, not billions.
 */
export function levelChoices(station: HideoutStation): number[] {
  const listed = station.levels.map((l) => l.level).filter((n) => Number.isFinite(n) && n > 0);
  return [0, ...new Set(listed)].sort((a, b) => a - b);
}

/** The built level the control shows: the highest choice not above the stored level, else 0. */
export function shownLevel(station: HideoutStation, built: Readonly<Record<string, number>>): number {
  const stored = ownValue(built, station.id);
  if (typeof stored !== "number" || !Number.isFinite(stored)) return 0;
  return levelChoices(station).reduce((shown, level) => (level <= stored ? level : shown), 0);
}

export interface NeedInputs {
  /** The quests with their states, or null while either the quests or the progress is not ready. */
  tasks: readonly Task[] | null;
  states: ReadonlyMap<string, QuestState>;
  /** The hideout stations, or null while they are not ready. */
  stations: readonly HideoutStation[] | null;
  built: Readonly<Record<string, number>>;
  /** The name the list is sorted by; the item id when there is none. */
  nameOf: (itemId: string) => string | undefined;
  lang: string;
}

/**
 * What the player still has to hand in: items of quests not yet done (failed and locked ones
 * included) and of hideout levels above the built ones, summed per item and found-in-raid flag.
 */
export function collectNeeds({ tasks, states, stations, built, nameOf, lang }: NeedInputs): Need[] {
  const needs = new Map<string, Need>();
  const add = (itemId: string, count: number, fir: boolean, source: NeedSource) => {
    if (!(count > 0)) return;
    const key = `${fir ? 1 : 0}|${itemId}`;
    const need = needs.get(key);
    if (need) {
      need.count += count;
      need.sources.push(source);
    } else {
      needs.set(key, { item_id: itemId, count, fir, sources: [source] });
    }
  };
  for (const task of tasks ?? []) {
    if (states.get(task.id) === "done") continue;
    for (const { itemId, count, fir } of handedInItems(task)) add(itemId, count, fir, { kind: "task", id: task.id, name: task.name });
  }
  for (const station of stations ?? []) {
    const stored = ownValue(built, station.id);
    const b = typeof stored === "number" && Number.isFinite(stored) ? stored : 0;
    for (const level of ascendingLevels(station)) {
      if (level.level <= b) continue;
      for (const r of level.items) add(r.item_id, r.count, r.found_in_raid, { kind: "hideout", id: station.id, name: station.name, level: level.level });
    }
  }
  const collator = collatorOf(lang);
  const name = (id: string) => nameOf(id) ?? id;
  return [...needs.values()].sort((a, b) => collator.compare(name(a.item_id), name(b.item_id)) || Number(b.fir) - Number(a.fir));
}

/**
 * The item records by id for sizes, filled from the Russian, Turkish and then English lists so the
 * English record wins where several are loaded.
 */
export function itemRecords(lists: Partial<Record<SearchLanguage, readonly Item[] | null>>): Map<string, Item> {
  const out = new Map<string, Item>();
  for (const lang of ["ru", "tr", "en"] as const) for (const item of lists[lang] ?? []) out.set(item.id, item);
  return out;
}

export function priceMap(prices: readonly ItemPrice[] | null): Map<string, ItemPrice> {
  return new Map((prices ?? []).map((p) => [p.item_id, p]));
}
