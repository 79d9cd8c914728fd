// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { fake } from "../test/fakeBridge";
import { renderHook, settle } from "../test/render";
import { ItemsView } from "./ItemsView";

vi.mock("../shell", async () => (await import("../test/fakeBridge")).fakeShellModule);

const reply = (data: unknown) => ({ data, fetched_at_ms: Date.now(), source: "bundled", freshness: "fresh" });
let itemLangs: string[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  itemLangs = [];
  fake.auto.set("get_items", (args) => {
    itemLangs.push(args.lang as string);
    return reply([{ id: "lamp", name: "Işık lambası", short_name: "Işık", width: 1, height: 1, types: [] }]);
  });
  fake.auto.set("get_prices", () => reply([]));
  fake.auto.set("get_tasks", () => reply([]));
  fake.auto.set("get_hideout", () => reply([]));
  fake.auto.set("quest_progress", (args) => ({ mode: args.mode, tasks: [], counters: [], event_count: 0, last_event_at_ms: null }));
});
afterEach(() => {
  vi.useRealTimers();
});

describe("items view search text", () => {
  it("searches and detects the script only once typing has paused for 150 ms", async () => {
    const h = await renderHook(
      () => null,
      () => <ItemsView lang="en" sessionPve={null} hideoutLevels={{}} onHideoutLevels={() => undefined} onOpenDiagnostics={() => undefined} />,
    );
    await settle();
    const field = h.container.querySelector<HTMLInputElement>("input[name=item_search]")!;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    const type = async (text: string, thenMs: number) => {
      await act(async () => {
        setValue.call(field, text);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => vi.advanceTimersByTime(thenMs));
      await settle();
    };
    const rows = () => h.container.querySelectorAll("tbody > tr").length;

    await type("ı", 100);
    await type("ış", 100);
    // Each key starts the wait again: 200 ms after the first key nothing has been searched.
    expect(itemLangs).toEqual(["en"]);
    expect(rows()).toBe(0);
    await act(async () => vi.advanceTimersByTime(60));
    await settle();
    expect(itemLangs).toEqual(["en", "tr"]);
    expect(rows()).toBe(1);

    // Clearing the field keeps the Turkish list.
    await type("", 200);
    expect(rows()).toBe(0);
    expect(itemLangs).toEqual(["en", "tr"]);
    await h.unmount();
  });
});
