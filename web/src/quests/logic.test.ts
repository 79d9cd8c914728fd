import { describe, expect, it } from "vitest";
import type { TaskObjective } from "../viewHooks/parsers";
import { taskFixture } from "../test/fixtures";
import {
  deriveTaskStates,
  filterAndSortTasks,
  INITIAL_FILTER,
  keysToBring,
  mapAlias,
  parseQuestProgress,
  questMode,
  questSummary,
  requiredItems,
  wikiTitle,
  type QuestProgress,
  type QuestRecord,
} from "./logic";

const objective = (over: Partial<TaskObjective> = {}): TaskObjective => ({
  id: "o1",
  kind: "visit",
  description: "Go there",
  optional: false,
  count: null,
  item_ids: [],
  found_in_raid: false,
  maps: [],
  ...over,
});

const task = taskFixture;

const progress = (records: Array<[string, QuestRecord["status"]]>): QuestProgress => ({
  mode: "regular",
  tasks: records.map(([task_id, status]) => ({ task_id, status, at_ms: 1, source: "manual" })),
  counters: [],
  event_count: records.length,
  last_event_at_ms: null,
});

describe("deriveTaskStates", () => {
  it.each([
    ["a requirement on a quest outside the list", [], ["zz"], undefined, "available"],
    ["an empty status list met by done", [["a", "done"]], [], "a", "available"],
    ["an empty status list not met by active", [["a", "active"]], [], "a", "locked"],
    ["active or complete met by active", [["a", "active"]], ["active", "complete"], "a", "available"],
    ["active or complete met by done", [["a", "done"]], ["active", "complete"], "a", "available"],
    ["active or complete not met by failed", [["a", "failed"]], ["active", "complete"], "a", "locked"],
    ["a required quest without a record", [], ["complete"], "a", "locked"],
  ] as const)("%s", (_name, records, status, requiredId, state) => {
    const tasks = [task("a"), task("b", { requires: [{ task_id: requiredId ?? "zz", status: [...status] }] })];
    expect(deriveTaskStates(tasks, progress(records.map((r) => [...r]))).get("b")).toBe(state);
  });

  it("takes a quest's own record first", () => {
    const tasks = [task("b", { requires: [{ task_id: "zz", status: [] }] })];
    expect(deriveTaskStates(tasks, progress([["b", "failed"]])).get("b")).toBe("failed");
  });
});

describe("filterAndSortTasks", () => {
  const tasks = [
    task("t1", { name: "IŞIK", trader_name: "Herbalist", map: "woods" }),
    task("t2", { name: "Depo", map: "woods", objectives: [objective({ maps: ["customs"] })] }),
    task("t3", { name: "Other", map: "customs", min_level: 10 }),
    task("t4", { name: "Early", map: "customs", min_level: 2 }),
  ];
  const states = deriveTaskStates(tasks, progress([["t3", "active"]]));
  const ids = (filter: Partial<typeof INITIAL_FILTER>, lang = "en") =>
    filterAndSortTasks(tasks, states, { ...INITIAL_FILTER, ...filter }, lang).map((t) => t.id);

  it.each([
    [{ map: "customs" }, "en", ["t3", "t2", "t4"]],
    [{ query: "ışık" }, "tr", ["t1"]],
    [{ query: "ışık" }, "en", []],
    [{ status: "notDone" }, "en", ["t3", "t2", "t4", "t1"]],
    [{ status: "active" }, "en", ["t3"]],
    [{}, "en", ["t3", "t2", "t4", "t1"]],
  ] as const)("%j in %s gives %j", (filter, lang, expected) => {
    expect(ids(filter, lang)).toEqual(expected);
  });
});

describe("keysToBring", () => {
  const tasks = [
    task("a", { name: "A", needed_keys: [{ map: null, key_ids: ["k0"] }, { map: "woods", key_ids: ["k1", "k2"] }] }),
    task("b", { name: "B", needed_keys: [{ map: "customs", key_ids: ["k3"] }, { map: "woods", key_ids: ["k1"] }] }),
    task("c", { name: "C", needed_keys: [{ map: "woods", key_ids: ["k9"] }] }),
  ];
  const states = deriveTaskStates(tasks, progress([["a", "active"], ["b", "active"], ["c", "done"]]));

  it("groups the active quests' keys by map with the map-less group last", () => {
    expect(keysToBring(tasks, states, "")).toEqual([
      { map: "woods", keys: [{ id: "k1", quests: ["A", "B"] }, { id: "k2", quests: ["A"] }] },
      { map: "customs", keys: [{ id: "k3", quests: ["B"] }] },
      { map: null, keys: [{ id: "k0", quests: ["A"] }] },
    ]);
  });

  it("keeps only the filtered map's entries, dropping map-less ones", () => {
    expect(keysToBring(tasks, states, "customs")).toEqual([{ map: "customs", keys: [{ id: "k3", quests: ["B"] }] }]);
  });
});

describe("questSummary", () => {
  const items: Record<string, string> = { i1: "Bolts", i2: "Screws", i3: "Nuts", i4: "Tape" };
  const texts = {
    step: (k: string) => ({ shoot: "Eliminate targets", findItem: "Find items", giveItem: "Hand over items", extract: "Survive and extract" })[k] ?? k,
    more: (n: number) => `and ${n} more items`,
    map: (id: string) => ({ customs: "Customs", woods: "Woods" })[id] ?? id,
    item: (id: string) => items[id],
  };

  it.each([
    [
      "a find step covered by a hand-over step is left out",
      [objective({ kind: "findItem", item_ids: ["i1"], count: 2 }), objective({ kind: "giveItem", item_ids: ["i1"], count: 2, found_in_raid: true })],
      "Hand over items: Bolts ×2 (FIR)",
    ],
    ["consecutive steps of one kind add up", [objective({ kind: "shoot", count: 5 }), objective({ kind: "shoot", count: 3 })], "Eliminate targets ×8"],
    [
      "more than three names are cut",
      ["i1", "i2", "i3", "i4"].map((id) => objective({ kind: "giveItem", item_ids: [id], count: 1 })),
      "Hand over items: Bolts, Screws, Nuts and 1 more items",
    ],
    [
      "maps of the objectives lead, night factory left out",
      [objective({ kind: "shoot", maps: ["woods", "night-factory"] }), objective({ kind: "extract", optional: true })],
      "Woods: Eliminate targets",
    ],
  ] as const)("%s", (_name, objectives, line) => {
    expect(questSummary(task("q", { objectives: [...objectives] }), texts)).toBe(line);
  });

  it("starts with the quest's own map and has no line without steps", () => {
    expect(questSummary(task("q", { map: "customs", objectives: [objective({ kind: "extract" })] }), texts)).toBe("Customs: Survive and extract");
    expect(questSummary(task("q", { objectives: [objective({ kind: "unheardOf" })] }), texts)).toBeNull();
  });

  it.each(["constructor", "__proto__", "toString", "hasOwnProperty"])("an objective kind %s gives no step", (kind) => {
    expect(questSummary(task("q", { objectives: [objective({ kind })] }), texts)).toBeNull();
    expect(mapAlias(kind)).toBe(kind);
  });
});

describe("requiredItems", () => {
  it("lists each set of items, count and FIR once, optional objectives included", () => {
    const lines = requiredItems(
      task("q", {
        objectives: [
          objective({ item_ids: ["b", "a"], count: 2 }),
          objective({ item_ids: ["a", "b"], count: 2, optional: true }),
          objective({ item_ids: ["a"], count: null, found_in_raid: true }),
        ],
      }),
    );
    expect(lines.map((l) => [l.itemIds, l.count, l.foundInRaid])).toEqual([
      [["a", "b"], 2, false],
      [["a"], 1, true],
    ]);
  });
});

describe("small rules", () => {
  it("follows the session's game mode unless the player chose one", () => {
    expect([questMode(null, true), questMode(null, false), questMode(null, null), questMode("regular", true)]).toEqual([
      "pve",
      "regular",
      "regular",
      "regular",
    ]);
  });

  it.each([
    ["https://velganderozivo.fandom.com/wiki/Quiet_Pier_%C5%9Eafak?x=1", "Quiet Pier Şafak"],
    ["https://velganderozivo.fandom.com/wiki/Bad%E0%A4", null],
    ["https://elsewhere.example/wiki/Quiet_Pier", null],
    ["https://velganderozivo.fandom.com/wiki/_", null],
  ])("wiki title of %s is %s", (wiki, title) => {
    expect(wikiTitle(wiki)).toBe(title);
  });

  it("drops bad progress entries and refuses an unusable reply", () => {
    const p = parseQuestProgress({
      mode: "pve",
      tasks: [{ task_id: "a", status: "done", at_ms: 5, source: "log" }, { task_id: "b", status: "odd", at_ms: 5, source: "log" }],
      counters: [{ task_id: "a", objective_id: "o", count: -1 }, { task_id: "a", objective_id: "o", count: 2 }],
    });
    expect(p).toEqual({
      mode: "pve",
      tasks: [{ task_id: "a", status: "done", at_ms: 5, source: "log" }],
      counters: [{ task_id: "a", objective_id: "o", count: 2 }],
      event_count: 0,
      last_event_at_ms: null,
    });
    expect(parseQuestProgress({ mode: "both", tasks: [], counters: [] })).toBeNull();
  });
});
