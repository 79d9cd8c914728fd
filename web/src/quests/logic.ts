// The quests view's pure logic: quest states from prerequisites and recorded progress, the board
// counts, filtering and sorting, filter choices, keys to bring, the one-line summary, required
// items and objective counters. The items view reuses the states and the game-mode rule.
import type { NeededKeys, Task, TaskObjective } from "../viewHooks/parsers";
import { ownValue } from "../shared/own";

export type GameMode = "regular" | "pve";
export type QuestStatus = "active" | "done" | "failed";
export type QuestSource = "import" | "log" | "manual";
export type QuestState = "active" | "available" | "locked" | "done" | "failed";

export const QUEST_STATES: readonly QuestState[] = ["active", "available", "locked", "done", "failed"];
export const STATE_RANK: Readonly<Record<QuestState, number>> = { active: 0, available: 1, locked: 2, done: 3, failed: 4 };

export interface QuestRecord {
  task_id: string;
  status: QuestStatus;
  at_ms: number;
  source: QuestSource;
}

export interface ObjectiveCounter {
  task_id: string;
  objective_id: string;
  count: number;
}

export interface QuestProgress {
  mode: GameMode;
  tasks: QuestRecord[];
  counters: ObjectiveCounter[];
  event_count: number;
  last_event_at_ms: number | null;
}

/**
 * The game mode of the quest data and progress: the player's own choice when there is one, else
 * PvE when the current session is PvE, else the regular game.
 */
export function questMode(choice: GameMode | null, sessionPve: boolean | null): GameMode {
  return choice ?? (sessionPve === true ? "pve" : "regular");
}

// The built-in lists hold only the few ids we know to be on them; every other quest
// counts by its own `kappa_required` and `lightkeeper_required` flags.
export const KAPPA_FULL_LIST: ReadonlySet<string> = new Set([
  "608974d01a66564e74191fc0",
  "669fa3910c828825de06d69f",
  "5c0bde0986f77479cf22c2f8",
]);
export const LIGHTKEEPER_LIST: ReadonlySet<string> = new Set([
  "608974d01a66564e74191fc0",
  "5d24b81486f77439c92d6ba8",
  "625d6ffcaa168e51321d69d7",
]);

export const inKappaList = (t: Task): boolean => t.kappa_required || KAPPA_FULL_LIST.has(t.id);
export const inLightkeeperLine = (t: Task): boolean => t.lightkeeper_required || LIGHTKEEPER_LIST.has(t.id);

const REQUIREMENT_WORD: Readonly<Record<QuestStatus, string>> = { done: "complete", active: "active", failed: "failed" };

/** Each quest's state: its record's status, else available when every requirement is met. */
export function deriveTaskStates(tasks: readonly Task[], progress: QuestProgress | null): Map<string, QuestState> {
  const records = new Map<string, QuestStatus>();
  for (const r of progress?.tasks ?? []) records.set(r.task_id, r.status);
  const ids = new Set(tasks.map((t) => t.id));
  const states = new Map<string, QuestState>();
  for (const t of tasks) {
    const own = records.get(t.id);
    if (own) {
      states.set(t.id, own);
      continue;
    }
    const met = t.requires.every((req) => {
      const status = records.get(req.task_id);
      if (!status) return !ids.has(req.task_id);
      const wanted = req.status.length === 0 ? ["complete"] : req.status;
      return wanted.includes(REQUIREMENT_WORD[status]);
    });
    states.set(t.id, met ? "available" : "locked");
  }
  return states;
}

export interface BoardCount {
  done: number;
  total: number;
}

export interface BoardCounts {
  kappa: BoardCount;
  kappaAll: BoardCount;
  lightkeeper: BoardCount;
}

export function boardCounts(tasks: readonly Task[], states: ReadonlyMap<string, QuestState>): BoardCounts {
  const out: BoardCounts = { kappa: { done: 0, total: 0 }, kappaAll: { done: 0, total: 0 }, lightkeeper: { done: 0, total: 0 } };
  const add = (c: BoardCount, t: Task) => {
    c.total++;
    if (states.get(t.id) === "done") c.done++;
  };
  for (const t of tasks) {
    if (t.kappa_required) add(out.kappa, t);
    if (inKappaList(t)) add(out.kappaAll, t);
    if (inLightkeeperLine(t)) add(out.lightkeeper, t);
  }
  return out;
}

export const STATUS_FILTERS = ["all", "notDone", "active", "available", "locked", "done", "failed"] as const;
export type StatusFilter = (typeof STATUS_FILTERS)[number];

export interface QuestFilter {
  query: string;
  status: StatusFilter;
  trader: string;
  map: string;
  kappa: boolean;
  kappaAll: boolean;
  lightkeeper: boolean;
}

export const INITIAL_FILTER: Readonly<QuestFilter> = Object.freeze({
  query: "",
  status: "all",
  trader: "",
  map: "",
  kappa: false,
  kappaAll: false,
  lightkeeper: false,
});

/** Lower case by the rules of the data language ("I" is "ı" in Turkish). */
export const lowerIn = (text: string, lang: string): string => {
  try {
    return text.toLocaleLowerCase(lang);
  } catch {
    return text.toLowerCase();
  }
};

const collators = new Map<string, Intl.Collator>();
export function collatorOf(lang: string): Intl.Collator {
  let c = collators.get(lang);
  if (!c) {
    try {
      c = new Intl.Collator(lang);
    } catch {
      c = new Intl.Collator("en");
    }
    collators.set(lang, c);
  }
  return c;
}

function passesStatus(state: QuestState, status: StatusFilter): boolean {
  if (status === "all") return true;
  if (status === "notDone") return state !== "done";
  return state === status;
}

/**
 * Each quest's name in lower case by the rules of `lang`, for the search box: made once per list
 * and language, so a keystroke compares without lowering every name again.
 */
export function lowerNames(tasks: readonly Task[], lang: string): Map<string, string> {
  return new Map(tasks.map((t) => [t.id, lowerIn(t.name, lang)]));
}

/**
 * The quests that pass the filter, in their given order. `lowered` holds names already lowered by
 * `lowerNames` for the same language; a name missing from it is lowered here.
 */
export function filterTasks(
  tasks: readonly Task[],
  states: ReadonlyMap<string, QuestState>,
  filter: QuestFilter,
  lang: string,
  lowered?: ReadonlyMap<string, string>,
): Task[] {
  const query = lowerIn(filter.query.trim(), lang);
  const lowerName = (t: Task) => lowered?.get(t.id) ?? lowerIn(t.name, lang);
  return tasks.filter(
    (t) =>
      passesStatus(states.get(t.id) ?? "locked", filter.status) &&
      (filter.trader === "" || t.trader === filter.trader) &&
      (filter.map === "" || t.map === filter.map || t.objectives.some((o) => o.maps.includes(filter.map))) &&
      (!filter.kappa || t.kappa_required) &&
      (!filter.kappaAll || inKappaList(t)) &&
      (!filter.lightkeeper || inLightkeeperLine(t)) &&
      (query === "" || lowerName(t).includes(query)),
  );
}

/**
 * The quests sorted by state, trader, level and name. The sort is stable, so filtering the sorted
 * list gives the same order as sorting the filtered one.
 */
export function sortTasks(tasks: readonly Task[], states: ReadonlyMap<string, QuestState>, lang: string): Task[] {
  const stateOf = (t: Task) => states.get(t.id) ?? "locked";
  const collator = collatorOf(lang);
  return [...tasks].sort(
    (a, b) =>
      STATE_RANK[stateOf(a)] - STATE_RANK[stateOf(b)] ||
      collator.compare(a.trader_name, b.trader_name) ||
      (a.min_level ?? 0) - (b.min_level ?? 0) ||
      collator.compare(a.name, b.name),
  );
}

/** The quests that pass the filter, sorted by state, trader, level and name. */
export function filterAndSortTasks(
  tasks: readonly Task[],
  states: ReadonlyMap<string, QuestState>,
  filter: QuestFilter,
  lang: string,
): Task[] {
  return sortTasks(filterTasks(tasks, states, filter, lang), states, lang);
}

export interface Option {
  value: string;
  label: string;
}

export function traderOptions(tasks: readonly Task[], lang: string): Option[] {
  const seen = new Map<string, string>();
  for (const t of tasks) if (!seen.has(t.trader)) seen.set(t.trader, t.trader_name);
  const collator = collatorOf(lang);
  return [...seen].map(([value, label]) => ({ value, label })).sort((a, b) => collator.compare(a.label, b.label));
}

const MAP_ALIASES: Readonly<Record<string, string>> = {
  "the-lab": "labs",
  "the-labyrinth": "labyrinth",
  "streets-of-velgan": "streets",
};

/** The map id under which the interface names a map of the quest data. */
export const mapAlias = (id: string): string => ownValue(MAP_ALIASES, id) ?? id;

/** Names a map of the quest data: its locale text, else the data's own name, else the id. */
export type MapNamer = (id: string, fallback?: string | null) => string;

export function mapOptions(tasks: readonly Task[], lang: string, nameOf: MapNamer): Option[] {
  // A set keeps the order of first appearance and answers "seen?" at once.
  const ids = new Set<string>();
  const dataNames = new Map<string, string>();
  const add = (id: string) => ids.add(id);
  for (const t of tasks) {
    if (t.map !== null) {
      add(t.map);
      if (t.map_name !== null && !dataNames.has(t.map)) dataNames.set(t.map, t.map_name);
    }
    for (const o of t.objectives) for (const m of o.maps) add(m);
  }
  const collator = collatorOf(lang);
  return [...ids]
    .map((value) => ({ value, label: nameOf(value, dataNames.get(value) ?? null) }))
    .sort((a, b) => collator.compare(a.label, b.label) || (a.value < b.value ? -1 : a.value > b.value ? 1 : 0));
}

export interface KeyGroup {
  map: string | null;
  keys: Array<{ id: string; quests: string[] }>;
}

/** The keys the active quests need, grouped by map; the group without a map comes last. */
export function keysToBring(tasks: readonly Task[], states: ReadonlyMap<string, QuestState>, mapFilter: string): KeyGroup[] {
  const groups = new Map<string | null, Map<string, string[]>>();
  for (const t of tasks) {
    if (states.get(t.id) !== "active") continue;
    for (const entry of t.needed_keys ?? ([] as NeededKeys[])) {
      if (mapFilter !== "" && entry.map !== mapFilter) continue;
      let group = groups.get(entry.map);
      if (!group) groups.set(entry.map, (group = new Map()));
      for (const key of entry.key_ids) {
        const names = group.get(key) ?? [];
        if (!names.includes(t.name)) names.push(t.name);
        group.set(key, names);
      }
    }
  }
  const out: KeyGroup[] = [];
  let anyMap: KeyGroup | null = null;
  for (const [map, keys] of groups) {
    const g = { map, keys: [...keys].map(([id, quests]) => ({ id, quests })) };
    if (map === null) anyMap = g;
    else out.push(g);
  }
  if (anyMap) out.push(anyMap);
  return out;
}

/** The number of distinct key ids over all groups. */
export const keyCount = (groups: readonly KeyGroup[]): number => new Set(groups.flatMap((g) => g.keys.map((k) => k.id))).size;

const SUMMARY_KEYS: Readonly<Record<string, string>> = {
  shoot: "shoot",
  findQuestItem: "findQuestItem",
  giveQuestItem: "giveQuestItem",
  giveItem: "giveItem",
  findItem: "findItem",
  plantItem: "plant",
  plantQuestItem: "plantQuestItem",
  mark: "mark",
  visit: "visit",
  extract: "extract",
  buildWeapon: "buildWeapon",
  sellItem: "sellItem",
  useItem: "useItem",
  skill: "skill",
  traderLevel: "trader",
  traderStanding: "trader",
  experience: "experience",
  taskStatus: "taskStatus",
};

export interface SummaryTexts {
  /** The summary text of a key, for example "Eliminate targets". */
  step: (key: string) => string;
  /** "and {{count}} more items". */
  more: (count: number) => string;
  /** A map's name. */
  map: MapNamer;
  /** An item's name when the items are loaded. */
  item: (id: string) => string | undefined;
}

/** The one-line summary of a quest, or null when it has no step. */
export function questSummary(task: Task, texts: SummaryTexts): string | null {
  const mandatory = task.objectives.filter((o) => !o.optional);
  const handedOver = new Set(mandatory.filter((o) => o.kind === "giveItem").flatMap((o) => o.item_ids));
  type Step = { key: string; count: number; objectives: number; names: string[] };
  const steps: Step[] = [];
  for (const o of mandatory) {
    const key = ownValue(SUMMARY_KEYS, o.kind);
    if (!key) continue;
    if (o.kind === "findItem" && o.item_ids.length > 0 && o.item_ids.every((id) => handedOver.has(id))) continue;
    const names: string[] = [];
    if (o.item_ids.length === 1) {
      const name = texts.item(o.item_ids[0]);
      if (name !== undefined) {
        let part = name;
        if ((o.count ?? 0) > 1) part += ` ×${o.count}`;
        if (o.found_in_raid) part += " (FIR)";
        names.push(part);
      }
    }
    const last = steps[steps.length - 1];
    if (last && last.key === key) {
      last.count += o.count ?? 0;
      last.objectives += 1;
      last.names.push(...names);
    } else {
      steps.push({ key, count: o.count ?? 0, objectives: 1, names });
    }
  }
  if (steps.length === 0) return null;
  const parts = steps.map((s) => {
    const text = texts.step(s.key);
    if (s.names.length === 0) {
      const n = s.count > 0 ? s.count : s.objectives;
      return n > 1 ? `${text} ×${n}` : text;
    }
    const shown = s.names.slice(0, 3).join(", ");
    return s.names.length > 3 ? `${text}: ${shown} ${texts.more(s.names.length - 3)}` : `${text}: ${shown}`;
  });
  const maps: string[] = [];
  for (const o of mandatory) for (const m of o.maps) if (m !== "night-factory" && !maps.includes(m)) maps.push(m);
  if (maps.length === 0 && task.map !== null) maps.push(task.map);
  const prefix = maps.length > 0 ? `${maps.map((m) => texts.map(m, m === task.map ? task.map_name : null)).join(", ")}: ` : "";
  return prefix + parts.join(" → ");
}

export interface RequiredItem {
  key: string;
  itemIds: string[];
  count: number;
  foundInRaid: boolean;
  description: string;
}

/** One line per distinct (items, count, found-in-raid) of the objectives that name items. */
export function requiredItems(task: Task): RequiredItem[] {
  const out: RequiredItem[] = [];
  const seen = new Set<string>();
  for (const o of task.objectives) {
    if (o.item_ids.length === 0) continue;
    const ids = [...o.item_ids].sort();
    const count = o.count ?? 1;
    const key = `${ids.join(",")}|${count}|${o.found_in_raid}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ key, itemIds: ids, count, foundInRaid: o.found_in_raid, description: o.description });
  }
  return out;
}

/** The stored count of an objective, 0 when nothing is stored. */
export function counterOf(progress: QuestProgress | null, taskId: string, objectiveId: string): number {
  return progress?.counters.find((c) => c.task_id === taskId && c.objective_id === objectiveId)?.count ?? 0;
}

/** The key of a pending counter: game mode, task id and objective id. */
export const pendingKey = (mode: GameMode, taskId: string, objective: Pick<TaskObjective, "id">): string =>
  `${mode}|${taskId}|${objective.id}`;

/**
 * The address the game's community wiki pages begin with. The native link command opens only
 * addresses on the same host (its wiki host in src/quests/commands.cpp): keep the two equal.
 */
export const FANDOM_PREFIX = "https://velganderozivo.fandom.com/";

/** The wiki page's title: the part after "/wiki/", percent-decoded, "_" as blanks; null when none. */
export function wikiTitle(wiki: string | null): string | null {
  if (wiki === null || !wiki.startsWith(FANDOM_PREFIX)) return null;
  const at = wiki.indexOf("/wiki/");
  if (at < 0) return null;
  const raw = wiki.slice(at + 6).split(/[/?#]/, 1)[0];
  let decoded: string;
  try {
    decoded = decodeURIComponent(raw);
  } catch {
    return null;
  }
  const title = decoded.replace(/_/g, " ").trim();
  return title === "" ? null : title;
}

/** The progress of a `quest_progress` reply; null when it is unusable. */
export function parseQuestProgress(value: unknown): QuestProgress | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if ((v.mode !== "regular" && v.mode !== "pve") || !Array.isArray(v.tasks) || !Array.isArray(v.counters)) return null;
  const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);
  const tasks: QuestRecord[] = [];
  for (const e of v.tasks) {
    if (typeof e !== "object" || e === null) continue;
    const r = e as Record<string, unknown>;
    if (
      typeof r.task_id === "string" &&
      (r.status === "active" || r.status === "done" || r.status === "failed") &&
      finite(r.at_ms) &&
      (r.source === "import" || r.source === "log" || r.source === "manual")
    ) {
      tasks.push({ task_id: r.task_id, status: r.status, at_ms: r.at_ms, source: r.source });
    }
  }
  const counters: ObjectiveCounter[] = [];
  for (const e of v.counters) {
    if (typeof e !== "object" || e === null) continue;
    const c = e as Record<string, unknown>;
    if (typeof c.task_id === "string" && typeof c.objective_id === "string" && finite(c.count) && c.count >= 0) {
      counters.push({ task_id: c.task_id, objective_id: c.objective_id, count: c.count });
    }
  }
  return {
    mode: v.mode,
    tasks,
    counters,
    event_count: finite(v.event_count) ? v.event_count : 0,
    last_event_at_ms: finite(v.last_event_at_ms) ? v.last_event_at_ms : null,
  };
}
