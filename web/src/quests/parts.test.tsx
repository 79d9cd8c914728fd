// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { act } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { renderHook } from "../test/render";
import "../i18n";
import type { Task } from "../viewHooks/parsers";
import { taskFixture } from "../test/fixtures";
import { FIRST_ROWS, firstDrawn, QuestList } from "./parts";
import type { QuestState } from "./logic";

const task = (n: number): Task => taskFixture(`q${n}`, { name: `Quest ${n}` });
const all = Array.from({ length: 150 }, (_, i) => task(i));

describe("firstDrawn", () => {
  const ids = (from: number, to: number) => new Set(all.slice(from, to).map((t) => t.id));
  it.each([
    ["a new list: the first screenfuls", new Set<string>(), FIRST_ROWS],
    ["every row on the page already", ids(0, 150), 150],
    ["the first 100 on the page: those and the next new ones", ids(0, 100), 100 + FIRST_ROWS],
    ["rows further down on the page do not count as new", ids(10, 40), 40 + FIRST_ROWS - 10],
  ])("%s", (_, onPage, expected) => {
    expect(firstDrawn(all, onPage)).toBe(expected);
  });
  it("draws a short list whole", () => {
    expect(firstDrawn(all.slice(0, 10), new Set())).toBe(10);
  });
});

describe("quest list", () => {
  Element.prototype.scrollIntoView = () => undefined;
  const states = new Map<string, QuestState>();
  const mapName = (id: string) => id;

  it("draws every row in steps, keeps the rows a search leaves and moves with the keyboard", async () => {
    let props = { tasks: all as readonly Task[], selected: null as string | null };
    const selected: string[] = [];
    const h = await renderHook(
      () => null,
      () => (
        <QuestList
          tasks={props.tasks}
          order={all}
          states={states}
          selected={props.selected}
          onSelect={(id) => selected.push(id)}
          mapName={mapName}
        />
      ),
    );
    const rows = () => [...h.container.querySelectorAll<HTMLElement>("[role=option]")];
    expect(rows()).toHaveLength(150);
    const kept = rows()[120];

    props = { ...props, tasks: all.filter((t) => t.name.includes("2")) };
    await h.rerender();
    expect(rows().map((r) => r.dataset.task)).toEqual(props.tasks.map((t) => t.id));
    expect(rows().includes(kept)).toBe(true);

    props = { tasks: all, selected: "q140" };
    await h.rerender();
    expect(rows()).toHaveLength(150);
    expect(rows().filter((r) => r.tabIndex === 0).map((r) => r.dataset.task)).toEqual(["q140"]);
    await act(async () => rows()[0].dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true })));
    expect(selected.at(-1)).toBe("q149");
    expect(document.activeElement?.id).toBe("va-quest-q149");
    await h.unmount();
  });

  it("draws a row that a key reaches before the steps do and keeps the focus on it", async () => {
    const flag = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    flag.IS_REACT_ACT_ENVIRONMENT = false;
    const container = document.body.appendChild(document.createElement("div"));
    const root = createRoot(container);
    const selected: string[] = [];
    try {
      // Drawn at once and outside act, the list leaves its later steps to the scheduler, so the
      // key below comes while only the first rows are on the page.
      flushSync(() =>
        root.render(<QuestList tasks={all} order={all} states={states} selected={null} onSelect={(id) => selected.push(id)} mapName={mapName} />),
      );
      const rows = () => [...container.querySelectorAll<HTMLElement>("[role=option]")];
      expect(rows()).toHaveLength(FIRST_ROWS);
      rows()[0].focus();
      rows()[0].dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true }));
      expect(selected).toEqual(["q149"]);
      expect(document.activeElement?.id).toBe("va-quest-q149");
      // The steps that follow add the rows between and leave the focus where the key put it.
      await vi.waitFor(() => expect(rows()).toHaveLength(150));
      expect(document.activeElement?.id).toBe("va-quest-q149");
    } finally {
      flushSync(() => root.unmount());
      container.remove();
      flag.IS_REACT_ACT_ENVIRONMENT = true;
    }
  });
});
