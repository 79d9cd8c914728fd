import { describe, expect, it } from "vitest";
import type { Task, TaskObjective } from "../viewHooks/parsers";
import { taskFixture } from "../test/fixtures";
import type { HideoutStation } from "../prices";
import type { QuestState } from "../quests/logic";
import { collectNeeds, itemRecords, itemUses, levelChoices, shownLevel, type NeedInputs } from "./logic";

const objective = (over: Partial<TaskObjective>): TaskObjective => ({
  id: "o",
  kind: "giveItem",
  description: "",
  optional: false,
  count: 1,
  item_ids: [],
  found_in_raid: false,
  maps: [],
  ...over,
});

const task = (id: string, objectives: TaskObjective[]): Task => taskFixture(id, { name: `Quest ${id}`, objectives });

// Two objectives of one quest want the same ration, once found in raid and once not; the other
// kinds, optional objectives and a repeated id within one objective add nothing.
const tasks: Task[] = [
  task("t1", [
    objective({ id: "a", item_ids: ["ration", "ration"], count: 2, found_in_raid: true }),
    objective({ id: "b", kind: "plantItem", item_ids: ["ration"], count: null }),
    objective({ id: "c", kind: "findItem", item_ids: ["ration"], count: 5 }),
    objective({ id: "d", item_ids: ["board"], count: 1, optional: true }),
  ]),
  task("t2", [objective({ item_ids: ["twine"], count: 4 })]),
  task("t3", [objective({ item_ids: ["ration"], count: 1, found_in_raid: true })]),
];

const stations: HideoutStation[] = [
  {
    id: "sick",
    name: "Sickbay",
    // Out of order on purpose: levels count in ascending order.
    levels: [
      { level: 2, items: [{ item_id: "twine", count: 3, found_in_raid: false }] },
      { level: 1, items: [{ item_id: "gel", count: 2, found_in_raid: true }, { item_id: "twine", count: 0, found_in_raid: false }] },
    ],
  },
  { id: "signal", name: "Signal Room", levels: [{ level: 1, items: [{ item_id: "board", count: 1, found_in_raid: true }] }] },
];

const names: Record<string, string> = { ration: "Ivo field ration", twine: "Twine spool", gel: "Frost gel pad", board: "Signal amplifier board" };

const inputs = (over: Partial<NeedInputs> = {}): NeedInputs => ({
  tasks,
  states: new Map<string, QuestState>([
    ["t1", "active"],
    ["t2", "locked"],
    ["t3", "done"],
  ]),
  stations,
  built: {},
  nameOf: (id) => names[id],
  lang: "en",
  ...over,
});

const lines = (over: Partial<NeedInputs> = {}) =>
  collectNeeds(inputs(over)).map((n) => `${n.item_id}${n.fir ? " FIR" : ""} ×${n.count} ← ${n.sources.map((s) => (s.kind === "task" ? s.id : `${s.id}@${s.level}`)).join(", ")}`);

describe("collectNeeds", () => {
  it("sums per item and found-in-raid flag, skips done quests and sorts by name, FIR first", () => {
    expect(lines()).toEqual([
      "gel FIR ×2 ← sick@1",
      "ration FIR ×2 ← t1",
      "ration ×1 ← t1",
      "board FIR ×1 ← signal@1",
      "twine ×7 ← t2, sick@2",
    ]);
  });

  it("counts only levels above the built one; a built top level and unknown stations add nothing", () => {
    expect(lines({ built: { sick: 1, signal: 1, gone: 3 } })).toEqual(["ration FIR ×2 ← t1", "ration ×1 ← t1", "twine ×7 ← t2, sick@2"]);
    expect(lines({ built: { sick: 9, signal: 1 }, tasks: null })).toEqual([]);
  });

  it("leaves out the quest part without quests and progress, and the hideout part without stations", () => {
    expect(lines({ tasks: null })).toEqual(["gel FIR ×2 ← sick@1", "board FIR ×1 ← signal@1", "twine ×3 ← sick@2"]);
    expect(lines({ stations: null })).toEqual(["ration FIR ×2 ← t1", "ration ×1 ← t1", "twine ×4 ← t2"]);
  });

  it("sorts by the interface language's collation and falls back to the id", () => {
    const ru: Record<string, string> = { ration: "Паёк", twine: "Бечёвка", gel: "Ёмкость" };
    const order = collectNeeds(inputs({ nameOf: (id) => ru[id], lang: "ru", built: { signal: 1 } })).map((n) => n.item_id);
    // "Ё" sorts with "Е" in Russian, after "Б" and before "П".
    expect(order).toEqual(["twine", "gel", "ration", "ration"]);
    expect(collectNeeds(inputs({ nameOf: () => undefined, built: { sick: 2 } })).map((n) => n.item_id)).toEqual(["board", "ration", "ration", "twine"]);
  });
});

describe("itemUses", () => {
  it("lists every quest whatever its state, then hideout levels in ascending order", () => {
    const uses = itemUses(tasks, stations);
    expect(uses.get("ration")).toEqual([
      { kind: "task", id: "t1", name: "Quest t1", count: 2, fir: true },
      { kind: "task", id: "t1", name: "Quest t1", count: 1, fir: false },
      { kind: "task", id: "t3", name: "Quest t3", count: 1, fir: true },
    ]);
    expect(uses.get("twine")?.map((u) => (u.kind === "hideout" ? `${u.id}@${u.level}×${u.count}` : `${u.id}×${u.count}`))).toEqual([
      "t2×4",
      "sick@1×0",
      "sick@2×3",
    ]);
    expect(uses.get("board")).toEqual([{ kind: "hideout", id: "signal", name: "Signal Room", level: 1, count: 1, fir: true }]);
  });
});

describe("records and levels", () => {
  it("prefers the English record and caps the shown level", () => {
    const item = (id: string, width: number) => ({ id, name: id, short_name: id, width, height: 1, types: [] });
    const records = itemRecords({ ru: [item("a", 3), item("b", 2)], en: [item("a", 1)] });
    expect([records.get("a")?.width, records.get("b")?.width]).toEqual([1, 2]);
    expect([shownLevel(stations[0], {}), shownLevel(stations[0], { sick: 1 }), shownLevel(stations[0], { sick: 7 })]).toEqual([0, 1, 2]);
  });

  it("offers only the levels a station lists, however large a level number is", () => {
    const huge: HideoutStation = { id: "vault", name: "Vault", levels: [{ level: 4_294_967_295, items: [] }, { level: 2, items: [] }, { level: 2, items: [] }] };
    expect(levelChoices(huge)).toEqual([0, 2, 4_294_967_295]);
    expect(levelChoices({ id: "bare", name: "Bare", levels: [] })).toEqual([0]);
    // A listed level 0 is the "not built" choice itself, offered once.
    expect(levelChoices({ id: "stash", name: "Stash", levels: [{ level: 0, items: [] }, { level: 1, items: [] }] })).toEqual([0, 1]);
    expect([shownLevel(huge, { vault: 3 }), shownLevel(huge, { vault: 5_000_000_000 }), shownLevel(huge, { vault: -1 })]).toEqual([2, 4_294_967_295, 0]);
  });

  it("reads no inherited member as a stored level", () => {
    const proto: HideoutStation = { id: "__proto__", name: "Odd", levels: [{ level: 1, items: [] }] };
    const ctor: HideoutStation = { id: "constructor", name: "Odd", levels: [{ level: 1, items: [] }] };
    expect([shownLevel(proto, {}), shownLevel(ctor, {})]).toEqual([0, 0]);
  });
});
