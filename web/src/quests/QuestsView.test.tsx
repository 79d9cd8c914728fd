// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { fake } from "../test/fakeBridge";
import { renderHook, settle } from "../test/render";
import en from "../locales/en.json";
import type { Task } from "../viewHooks/parsers";
import { resetPrestigeSyncForTests } from "./hooks";
import { QuestsView } from "./QuestsView";
import type { QuestsViewProps } from "../frame/views";

const dialogs = vi.hoisted(() => ({ save: vi.fn(), open: vi.fn() }));
vi.mock("../shell", async () => ({
  ...(await import("../test/fakeBridge")).fakeShellModule,
  saveDialog: dialogs.save,
  openDialog: dialogs.open,
}));

const quest: Task = {
  id: "7b0000000000000000000001",
  name: "First Watch",
  trader: "bosun",
  trader_name: "Bosun",
  map: "customs",
  map_name: "Customs",
  kappa_required: true,
  lightkeeper_required: false,
  min_level: null,
  requires: [],
  objectives: [
    { id: "o1", kind: "shoot", description: "Eliminate two scavs", optional: false, count: 2, item_ids: [], found_in_raid: false, maps: [] },
    { id: "o2", kind: "shoot", description: "Eliminate five more", optional: false, count: 5, item_ids: [], found_in_raid: false, maps: [] },
  ],
  wiki: null,
};

const progress = (mode: string, counters: Array<[string, number]> = []) => ({
  mode,
  tasks: [],
  counters: counters.map(([objective_id, count]) => ({ task_id: quest.id, objective_id, count })),
  event_count: 0,
  last_event_at_ms: null,
});

let stored: Array<[string, number]> = [];
// jsdom lays nothing out, so it has no scrolling either.
Element.prototype.scrollIntoView = () => undefined;

beforeEach(() => {
  fake.reset();
  resetPrestigeSyncForTests();
  dialogs.save.mockReset();
  dialogs.open.mockReset();
  stored = [];
  fake.auto.set("get_tasks", () => ({ data: [quest], fetched_at_ms: Date.now(), source: "bundled", freshness: "fresh" }));
  fake.auto.set("quest_progress", (args) => progress(args.mode as string, stored));
  fake.auto.set("quest_prestige_sync", () => ({ regular: { count: 0, last_at_ms: null }, pve: { count: 0, last_at_ms: null }, applied: [] }));
});

const props = (over: Partial<QuestsViewProps> = {}): QuestsViewProps => ({
  lang: "en",
  sessionPve: false,
  logsWatching: true,
  hasSite: true,
  onOpenDiagnostics: () => undefined,
  onOpenFolders: () => undefined,
  ...over,
});

async function view(over: Partial<QuestsViewProps> = {}) {
  let p = props(over);
  const h = await renderHook(() => null, () => <QuestsView {...p} />);
  await settle();
  return {
    h,
    $: (sel: string) => h.container.querySelector<HTMLElement>(sel),
    rerender: async (next: Partial<QuestsViewProps>) => {
      p = { ...p, ...next };
      await h.rerender();
      await settle();
    },
    click: async (sel: string) => {
      await act(async () => h.container.querySelector<HTMLElement>(sel)!.click());
      await settle();
    },
  };
}

const counterCalls = () => fake.calls.filter((c) => c.cmd === "quest_set_counter");

describe("quests view", () => {
  it("sends one counter write at a time and never past the target", async () => {
    const v = await view();
    await v.click(`[data-task="${quest.id}"]`);
    const plus = `[data-objective=o1] [data-action=increase]`;
    for (let i = 0; i < 3; i++) await act(async () => v.$(plus)!.click());
    await settle();
    expect(counterCalls().map((c) => c.args.count)).toEqual([1]);
    expect(v.$("[data-objective=o1] output")!.textContent).toBe("2/2");
    await act(async () => fake.take("quest_set_counter").resolve(null));
    await settle();
    expect(counterCalls().map((c) => c.args)).toEqual([{ mode: "regular", task_id: quest.id, objective_id: "o1", count: 2 }]);
    await act(async () => fake.take("quest_set_counter").resolve(null));
    await settle();
    expect(counterCalls()).toEqual([]);
    await v.h.unmount();
  });

  it("caps a stored count above the target", async () => {
    stored = [["o2", 7]];
    const v = await view();
    await v.click(`[data-task="${quest.id}"]`);
    expect(v.$("[data-objective=o2] output")!.textContent).toBe("5/5");
    expect((v.$("[data-objective=o2] [data-action=increase]") as HTMLButtonElement).disabled).toBe(true);
    await v.h.unmount();
  });

  it("drops the player's mode choice when the session's mode changes", async () => {
    const v = await view({ sessionPve: false });
    await v.click("[data-mode=regular]");
    expect(v.$(".va-quests")!.dataset.mode).toBe("regular");
    await v.rerender({ sessionPve: true });
    expect(v.$(".va-quests")!.dataset.mode).toBe("pve");
    expect(fake.log.filter((l) => l === "invoke get_tasks").length).toBeGreaterThan(1);
    await v.h.unmount();
  });

  it("moves the game mode with the arrow keys, keeping one radio in the tab order, and names each row", async () => {
    const v = await view({ sessionPve: false });
    const radios = () => [...v.h.container.querySelectorAll<HTMLElement>("[role=radiogroup] [role=radio]")];
    expect(radios().map((r) => r.tabIndex)).toEqual([0, -1]);
    radios()[0].focus();
    await act(async () => {
      radios()[0].dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    });
    await settle();
    expect(v.$(".va-quests")!.dataset.mode).toBe("pve");
    expect(radios().map((r) => [r.getAttribute("aria-checked"), r.tabIndex])).toEqual([
      ["false", -1],
      ["true", 0],
    ]);
    expect(document.activeElement).toBe(radios()[1]);
    // Both ends wrap: on from the last mode to the first, back from the first to the last.
    for (const [key, mode, at] of [["ArrowRight", "regular", 0], ["ArrowLeft", "pve", 1]] as const) {
      await act(async () => {
        (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      });
      await settle();
      expect([v.$(".va-quests")!.dataset.mode, document.activeElement]).toEqual([mode, radios()[at]]);
    }
    expect(v.$(`[data-task="${quest.id}"]`)!.getAttribute("aria-label")).toBe(`First Watch, ${en.quests.state.available}`);
    await v.h.unmount();
  });

  it("names a map and a required status that are inherited member names as the data gives them", async () => {
    const odd: Task = { ...quest, id: "7b0000000000000000000002", name: "Odd Pier", map: "constructor", map_name: "Pack Pier", requires: [{ task_id: quest.id, status: ["constructor", "toString"] }] };
    fake.auto.set("get_tasks", () => ({ data: [quest, odd], fetched_at_ms: Date.now(), source: "bundled", freshness: "fresh" }));
    const v = await view();
    expect(v.$(`[data-task="${odd.id}"]`)!.textContent).toContain("Bosun · Pack Pier");
    await v.click(`[data-task="${odd.id}"]`);
    expect(v.h.container.textContent).toContain(en.quests.req.must.replace("{{states}}", `constructor${en.quests.req.or}toString`));
    await v.h.unmount();
  });

  it("makes one prestige check per page load; only the first view reacts", async () => {
    fake.auto.delete("quest_prestige_sync");
    const a = await view();
    const b = await view();
    expect(fake.calls.filter((c) => c.cmd === "quest_prestige_sync")).toHaveLength(1);
    await act(async () =>
      fake.take("quest_prestige_sync").resolve({ regular: { count: 1, last_at_ms: 1_700_000_000_000 }, pve: { count: 0, last_at_ms: null }, applied: ["regular"] }),
    );
    await settle();
    const status = (v: typeof a) => v.$(".va-quests > [role=status]")!.textContent;
    expect(status(a)).toMatch(/^A prestige was found/);
    expect(status(b)).toBe("");
    expect(b.$(".va-prestige-line")).not.toBeNull();
    await a.h.unmount();
    await b.h.unmount();
  });

  it("tells when reading quests from the logs is switched off", async () => {
    const v = await view();
    await v.click("[data-action=import-history]");
    await act(async () => fake.take("quest_import_history").reject("quest_parser_disabled"));
    await settle();
    expect(v.$(".va-quests > [role=alert]")!.textContent).toBe(en.quests.import.disabled);
    await v.h.unmount();
  });

  it("sends a typed future prestige time as now", async () => {
    const v = await view();
    await v.click("[data-action=prestige-reset]");
    const field = document.querySelector<HTMLInputElement>("input[name=prestige_at]")!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(field, "2999-01-01T10:00");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const before = Date.now();
    await act(async () => document.querySelector<HTMLButtonElement>("[data-action=confirm-prestige]")!.click());
    await settle();
    const call = fake.take("quest_wipe");
    expect(call.args.prestige).toBe(true);
    expect(call.args.at_ms as number).toBeGreaterThanOrEqual(before);
    expect(call.args.at_ms as number).toBeLessThanOrEqual(Date.now());
    await act(async () => call.resolve(null));
    await settle();
    await v.h.unmount();
  });
});
