// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, type ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { fake } from "../test/fakeBridge";
import { renderHook, settle } from "../test/render";
import { createTranslator } from "../i18n";
import {
  DatasetReports,
  DatasetReportsContext,
  dataProblemClass,
  datasetKey,
  datasetLabel,
  relativeAge,
  useDataset,
  worstFreshness,
} from "./datasets";
import { FreshnessBadge, NoDataPanel } from "./components";

vi.mock("../shell", async () => (await import("../test/fakeBridge")).fakeShellModule);

const en = createTranslator("en");
const ru = createTranslator("ru");
const parseNames = (v: unknown) => (Array.isArray(v) && v.every((x) => typeof x === "string") ? (v as string[]) : null);

beforeEach(() => fake.reset());

async function answer(cmd: string, value: unknown, fails = false) {
  await act(async () => (fails ? fake.take(cmd).reject(value) : fake.take(cmd).resolve(value)));
  await settle();
}

async function withReports(reports: DatasetReports, hook: () => ReturnType<typeof useDataset<string[]>>) {
  let result!: ReturnType<typeof useDataset<string[]>>;
  function Inner() {
    result = hook();
    return null;
  }
  const h = await renderHook(
    () => null,
    () => (
      <DatasetReportsContext.Provider value={reports}>
        <Inner />
      </DatasetReportsContext.Provider>
    ),
  );
  return {
    get current() {
      return result;
    },
    unmount: h.unmount,
  };
}

describe("useDataset", () => {
  it("builds the dataset key from the command and its arguments", () => {
    expect(datasetKey("get_tasks", { lang: "tr", mode: "pve" })).toBe("tasks.tr.pve");
    expect(datasetKey("get_prices", { mode: "regular" })).toBe("prices.regular");
    expect(datasetKey("get_hideout", { lang: "ru" })).toBe("hideout.ru");
  });

  it("loads, reports, follows data_changed for its own key only, and retracts when it goes", async () => {
    const reports = new DatasetReports();
    const h = await withReports(reports, () => useDataset("get_items", { lang: "en" }, parseNames));
    await settle();
    expect(h.current.state).toEqual({ kind: "loading" });
    expect(fake.calls[0].args).toEqual({ lang: "en" });
    await answer("get_items", null);
    expect(h.current.state).toEqual({ kind: "empty" });
    expect(reports.list()).toEqual([{ key: "items.en", fetchedAtMs: null, freshness: "none" }]);

    await act(async () => fake.emit("data_changed", { key: "items.tr" }));
    expect(fake.calls).toHaveLength(0);
    await act(async () => fake.emit("data_changed", { key: "items.en" }));
    expect(h.current.state.kind).toBe("empty"); // the shown state stays until the reply arrives
    await answer("get_items", { fetched_at_ms: 5000, source: "relay", freshness: "odd", data: ["Item 1"] });
    expect(h.current.state).toEqual({ kind: "ready", data: ["Item 1"], fetchedAtMs: 5000, source: "relay", freshness: "stale" });
    expect(reports.list()).toEqual([{ key: "items.en", fetchedAtMs: 5000, freshness: "stale" }]);

    await h.unmount();
    expect(reports.list()).toEqual([]);
  });

  it("reads unusable replies as invalid_data and failures by their code, and retry asks for a refresh", async () => {
    const reports = new DatasetReports();
    const h = await withReports(reports, () => useDataset("get_hideout", { lang: "ru" }, parseNames));
    await settle();
    await answer("get_hideout", { fetched_at_ms: "1", data: [] });
    expect(h.current.state).toEqual({ kind: "error", code: "invalid_data" });

    await act(async () => h.current.retry());
    await settle();
    expect(fake.log.filter((l) => l === "invoke refresh_data")).toHaveLength(1);
    expect(h.current.state).toEqual({ kind: "loading" }); // an error retries with the loading state
    await answer("refresh_data", null, true);
    await answer("get_hideout", "Command get_hideout not allowed by ACL", true);
    expect(h.current.state).toEqual({ kind: "error", code: null });

    await act(async () => h.current.retry());
    await answer("get_hideout", "timeout", true);
    expect(h.current.state).toEqual({ kind: "error", code: "timeout" });
    expect(h.current.requested).toBe(false);

    await act(async () => h.current.retry());
    await answer("get_hideout", undefined);
    expect(h.current.requested).toBe(true);
    expect(reports.list()).toEqual([{ key: "hideout.ru", fetchedAtMs: null, freshness: "none" }]);
    await h.unmount();
  });

  it("drops the reply of an older request when the arguments change", async () => {
    let lang = "en";
    const h = await renderHook(() => useDataset("get_tasks", { lang, mode: "regular" }, parseNames));
    await settle();
    lang = "tr";
    await h.rerender();
    await settle();
    expect(h.current.key).toBe("tasks.tr.regular");
    await answer("get_tasks", { fetched_at_ms: 1, freshness: "fresh", data: ["old"] });
    expect(h.current.state).toEqual({ kind: "loading" });
    await answer("get_tasks", { fetched_at_ms: 2, freshness: "fresh", data: ["new"] });
    expect(h.current.state).toMatchObject({ kind: "ready", data: ["new"] });
    await h.unmount();
  });
});

describe("freshness and ages", () => {
  it("worstFreshness takes the worst known state and the oldest time", () => {
    expect(
      worstFreshness([
        { key: "a", fetchedAtMs: 1000, freshness: "fresh" },
        { key: "b", fetchedAtMs: 5000, freshness: "stale" },
        { key: "c", fetchedAtMs: null, freshness: "none" },
      ]),
    ).toEqual({ fetchedAtMs: 1000, freshness: "stale" });
    expect(worstFreshness([{ key: "c", fetchedAtMs: null, freshness: "none" }])).toEqual({ fetchedAtMs: null, freshness: "none" });
    expect(worstFreshness([{ key: "h", fetchedAtMs: 9, freshness: "hidden" }, { key: "f", fetchedAtMs: 3, freshness: "fresh" }])).toEqual({
      fetchedAtMs: 3,
      freshness: "hidden",
    });
    expect(worstFreshness([])).toBeNull();
  });

  it.each<[number, string]>([
    [59_999, "just now"],
    [-5_000, "just now"],
    [60_000, "1 minute ago"],
    [3_599_999, "59 minutes ago"],
    [3_600_000, "1 hour ago"],
    [86_400_000, "1 day ago"],
    [3 * 86_400_000, "3 days ago"],
  ])("relativeAge(%i) is %s", (ms, text) => {
    expect(relativeAge(ms, en.t)).toBe(text);
  });

  it("relativeAge uses the language's plural forms", () => {
    expect(relativeAge(21 * 60_000, ru.t)).toBe("21 минуту назад");
    expect(relativeAge(5 * 3_600_000, ru.t)).toBe("5 часов назад");
  });

  it("datasetLabel names the kind and its parts", () => {
    expect(datasetLabel("tasks.tr.pve", en.t)).toBe("Quests · TR · PvE");
    expect(datasetLabel("prices.regular", en.t)).toBe("Prices · PvP");
    expect(datasetLabel("weird.key", en.t)).toBe("weird.key");
  });

  it.each<[string | null, string]>([
    [null, "pending"],
    ["timeout", "connection"],
    ["connect", "connection"],
    ["http_503", "unavailable"],
    ["http_429", "unavailable"],
    ["http_404", "source"],
    ["invalid_body", "source"],
  ])("dataProblemClass(%s) is %s", (code, cls) => {
    expect(dataProblemClass(code)).toBe(cls);
  });
});

describe("shared panels", () => {
  const wrap = (node: ReactNode) => <I18nextProvider i18n={en}>{node}</I18nextProvider>;

  it("the freshness badge shows age and warnings", async () => {
    const now = 10 * 60_000;
    const h = await renderHook(
      () => null,
      () =>
        wrap(
          <>
            <FreshnessBadge fetchedAtMs={now - 3 * 60_000} freshness="stale" now={now} />
            <FreshnessBadge fetchedAtMs={0} freshness="hidden" now={now} />
            <FreshnessBadge fetchedAtMs={now - 1000} freshness="fresh" now={now} />
            <FreshnessBadge fetchedAtMs={null} freshness="fresh" now={now} />
          </>,
        ),
    );
    expect([...h.container.querySelectorAll(".va-freshness")].map((e) => e.textContent)).toEqual([
      "⚠ Old data 3 minutes ago",
      "⚠ Data too old, not shown",
      "just now",
      "not available yet",
    ]);
    await h.unmount();
  });

  it("the no-data panel explains the last problem and offers retry and diagnostics", async () => {
    fake.auto.set("data_status", () => [{ key: "items.en", last_error: "http_503", freshness: "none" }]);
    const retry = vi.fn();
    const diag = vi.fn();
    const h = await renderHook(
      () => null,
      () => wrap(<NoDataPanel section="items" datasetKey="items.en" requested onRetry={retry} onOpenDiagnostics={diag} />),
    );
    await settle();
    const panel = h.container.querySelector(".va-qmsg")!;
    expect(panel.getAttribute("data-state")).toBe("no-data");
    expect(panel.getAttribute("data-problem")).toBe("unavailable");
    expect(panel.textContent).toContain("(http_503)");
    expect(panel.querySelector('[role="status"]')!.textContent).toBe(en.t("items.noData.requested"));
    (panel.querySelector('[data-action="retry"]') as HTMLButtonElement).click();
    (panel.querySelector('[data-action="open-diagnostics"]') as HTMLButtonElement).click();
    expect(retry).toHaveBeenCalledTimes(1);
    expect(diag).toHaveBeenCalledTimes(1);
    await h.unmount();
  });
});
