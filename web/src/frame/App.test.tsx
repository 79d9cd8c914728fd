// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, useEffect } from "react";
import { fake } from "../test/fakeBridge";
import { renderHook, settle } from "../test/render";
import { setMapsPack } from "../map";
import { App } from "./App";
import { MapSelect } from "./chrome";
import { StatusFooter } from "./StatusFooter";
import { installUiErrorReporter } from "./reporter";
import type { QuestsViewProps } from "./views";
import type { StateSnapshot } from "../shared/hooks";

vi.mock("../shell", async () => ({
  ...(await import("../test/fakeBridge")).fakeShellModule,
  getVersion: () => Promise.reject("none"),
  getShellVersion: () => Promise.reject("none"),
  openDialog: () => Promise.resolve(null),
}));

const settings = {
  first_run_done: true,
  language: "en",
  game_language: "tr",
  minimap: {},
  hotkeys: {},
  privacy: {},
  needs: { hideout_levels: { lavatory: 2 } },
};
const state = {
  phase: "Menu",
  map_id: null,
  map_from_log: false,
  has_drawing: false,
  pve: true,
  last_fix: null,
  screenshots_watching: true,
  logs_watching: false,
  raid_started_at_ms: null,
  raid_minutes: null,
};

beforeEach(() => {
  fake.reset();
  fake.auto.set("get_settings", () => settings);
  fake.auto.set("get_state", () => state);
  fake.auto.set("diag_pending_crash", () => false);
});

describe("main window frame", () => {
  it("mounts the quests view on its first visit only and keeps it across tab changes", async () => {
    const mounts: QuestsViewProps[] = [];
    function Quests(props: QuestsViewProps) {
      useEffect(() => {
        mounts.push(props);
      }, []);
      return <p data-testid="quests">quests</p>;
    }
    const h = await renderHook(() => null, () => <App views={{ quests: Quests }} />);
    await settle();
    const tab = (id: string) => h.container.querySelector<HTMLButtonElement>(`[data-tab=${id}]`)!;
    expect(tab("map")).not.toBeNull();
    expect(mounts).toHaveLength(0);

    for (const id of ["quests", "map", "settings", "quests", "items"]) {
      await act(async () => tab(id).click());
      await settle();
    }
    expect(mounts).toHaveLength(1);
    expect(mounts[0]).toMatchObject({ lang: "tr", sessionPve: true, logsWatching: false });
    const panel = h.container.querySelector<HTMLElement>("#va-shell-panel-quests")!;
    expect(panel.hidden).toBe(true);
    expect(panel.textContent).toBe("quests");

    // The view's diagnostics action opens the settings view at its diagnostics group.
    await act(async () => mounts[0].onOpenDiagnostics());
    await settle();
    expect(tab("settings").getAttribute("aria-selected")).toBe("true");
    expect(h.container.querySelector("[data-group]")?.getAttribute("data-group")).toBe("diagnostics");
    await h.unmount();
  });

  it("keeps a view that throws while drawing to its own panel and draws it anew when its tab opens again", async () => {
    const sent: string[] = [];
    const detach = installUiErrorReporter((m) => sent.push(m), window);
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let broken = true;
    function Items() {
      if (broken) throw new RangeError("Invalid array length");
      return <p data-testid="items">items</p>;
    }
    const h = await renderHook(() => null, () => <App views={{ items: Items }} />);
    await settle();
    const tab = (id: string) => h.container.querySelector<HTMLButtonElement>(`[data-tab=${id}]`)!;
    const panel = (id: string) => h.container.querySelector<HTMLElement>(`#va-shell-panel-${id}`)!;

    await act(async () => tab("items").click());
    await settle();
    expect(panel("items").querySelector("[role=alert]")?.textContent).toMatch(/could not be shown/);
    expect(sent).toEqual(["Görünüm çizilemedi (items): RangeError: Invalid array length"]);
    // The tab strip and the other views go on working.
    await act(async () => tab("settings").click());
    await settle();
    expect(panel("settings").hidden).toBe(false);
    expect(panel("settings").querySelector("[data-group]")).not.toBeNull();
    // Tabs point only at panels that exist (the settings groups share one panel).
    const controlled = [...h.container.querySelectorAll("[aria-controls]")].map((e) => e.getAttribute("aria-controls")!);
    expect(controlled.length).toBeGreaterThan(5);
    expect(controlled.filter((id) => document.getElementById(id) === null)).toEqual([]);

    broken = false;
    await act(async () => tab("items").click());
    await settle();
    expect(panel("items").textContent).toBe("items");
    expect(sent).toHaveLength(1);
    await h.unmount();
    detach();
    quiet.mockRestore();
  });

  it("moves the selection and the focus with the arrow keys, wrapping around", async () => {
    const h = await renderHook(() => null, () => <App />);
    await settle();
    const selected = () => h.container.querySelector("[role=tab][aria-selected=true]")?.getAttribute("data-tab");
    const press = async (key: string) => {
      await act(async () => {
        (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      });
    };
    h.container.querySelector<HTMLButtonElement>("[data-tab=map]")!.focus();
    await press("ArrowUp");
    expect(selected()).toBe("settings");
    expect(document.activeElement?.getAttribute("data-tab")).toBe("settings");
    await press("ArrowDown");
    expect(selected()).toBe("map");
    await press("End");
    await press("Home");
    await press("ArrowRight");
    expect(selected()).toBe("quests");
    expect([...h.container.querySelectorAll("[role=tab]")].map((b) => b.getAttribute("tabindex"))).toEqual([
      "-1",
      "0",
      "-1",
      "-1",
      "-1",
    ]);
    await h.unmount();
  });
});

describe("maps of a pack named like inherited members", () => {
  const ids = ["constructor", "__proto__", "toString"];

  it("are named in the map selector and the footer by their own names", async () => {
    setMapsPack({
      version: "2026.12.1",
      definitions: ids.map((id) => ({ id, name: { en: `Pack ${id}` }, rotation: 0, bounds: [[0, 0], [10, 10]], floors: [] })),
      hasFile: () => false,
      readFile: () => Promise.reject(new Error("not_found")),
    });
    try {
      const snapshot: StateSnapshot = { ...state, phase: "Menu", map_id: "constructor" };
      const h = await renderHook(() => null, () => (
        <>
          <MapSelect state={snapshot} />
          <StatusFooter state={snapshot} language="en" />
        </>
      ));
      const options = [...h.container.querySelectorAll("select[name=map] option")].map((o) => o.textContent);
      for (const id of ids) expect(options).toContain(`Pack ${id}`);
      expect(h.container.querySelector("footer")?.textContent).toContain("Pack constructor");
      await h.unmount();
    } finally {
      setMapsPack(null);
    }
  });
});
