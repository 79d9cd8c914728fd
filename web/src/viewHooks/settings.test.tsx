// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { fake } from "../test/fakeBridge";
import { renderHook, settle } from "../test/render";
import { useSettings } from "./settings";
import { isDiagReport, isSettingsDocument, parseDataStatus, parseUpdateStatus, parseUpdateVersion } from "./parsers";

vi.mock("../shell", async () => (await import("../test/fakeBridge")).fakeShellModule);

const doc = (language: string) => ({ first_run_done: true, language, minimap: {}, hotkeys: {} });

beforeEach(() => fake.reset());

describe("useSettings", () => {
  it("prefers a document delivered by an event over the first reply and ignores bad events", async () => {
    const h = await renderHook(() => useSettings());
    await settle();
    await act(async () => fake.emit("settings_changed", doc("ru")));
    await act(async () => fake.take("get_settings").resolve(doc("tr")));
    await settle();
    expect(h.current.settings?.language).toBe("ru");
    await act(async () => fake.emit("settings_changed", { language: "en" }));
    expect(h.current.settings?.language).toBe("ru");
    await h.unmount();
  });

  it("shows the saved record after a successful save and keeps it on a failed one", async () => {
    const h = await renderHook(() => useSettings());
    await settle();
    await act(async () => fake.take("get_settings").resolve(doc("tr")));
    await settle();

    let saved!: Promise<void>;
    await act(async () => {
      saved = h.current.save(doc("en"));
    });
    const call = fake.take("save_settings");
    expect(call.args).toEqual({ s: doc("en") });
    await act(async () => call.resolve(null));
    await saved;
    expect(h.current.settings?.language).toBe("en");

    let failed!: Promise<void>;
    await act(async () => {
      failed = h.current.save(doc("ru"));
      failed.catch(() => undefined); // looked at below; keeps the runner from calling it unhandled
    });
    await act(async () => fake.take("save_settings").reject("storage_unavailable"));
    await expect(failed).rejects.toBe("storage_unavailable");
    expect(h.current.settings?.language).toBe("en");
    await h.unmount();
  });

  it("reports a failed read as its text", async () => {
    const h = await renderHook(() => useSettings());
    await settle();
    await act(async () => fake.take("get_settings").reject("storage_unavailable"));
    await settle();
    expect(h.current).toMatchObject({ settings: null, error: "storage_unavailable" });
    await h.unmount();
  });
});

describe("main window parsers", () => {
  it("parseUpdateStatus and parseUpdateVersion keep only safe version texts", () => {
    expect(parseUpdateStatus({ enabled: true, ready: false, checking: 1, available: "1.2.0-beta.1+b5", error: "timeout" })).toEqual({
      enabled: true,
      checking: false,
      available: "1.2.0-beta.1+b5",
      ready: false,
      error: "timeout",
    });
    expect(parseUpdateStatus({ enabled: true, ready: false, available: "<b>1.2</b>" })?.available).toBeNull();
    expect(parseUpdateStatus({ enabled: true })).toBeNull();
    expect(parseUpdateVersion({ version: "1.2.0", notes: null })).toBe("1.2.0");
    expect(parseUpdateVersion({ version: "x".repeat(41) })).toBeNull();
  });

  it("parseDataStatus keeps entries with a key and normalises the rest", () => {
    expect(
      parseDataStatus([
        { key: "items.en", source: "relay", fetched_at_ms: 5, freshness: "fresh", last_error: null },
        { key: "prices.pve", source: "ftp", fetched_at_ms: "5", freshness: "rotten", last_error: "timeout" },
        { source: "relay" },
        "items.tr",
      ]),
    ).toEqual([
      { key: "items.en", source: "relay", fetched_at_ms: 5, freshness: "fresh", last_error: null },
      { key: "prices.pve", source: null, fetched_at_ms: null, freshness: "none", last_error: "timeout" },
    ]);
    expect(parseDataStatus({})).toBeNull();
  });

  it("isDiagReport and isSettingsDocument check the fields the pages read", () => {
    expect(isDiagReport({ app_version: "1.1.2", last_lines: ["a"] })).toBe(true);
    expect(isDiagReport({ app_version: "1.1.2", last_lines: [1] })).toBe(false);
    expect(isSettingsDocument(doc("tr"))).toBe(true);
    expect(isSettingsDocument({ ...doc("tr"), hotkeys: [] })).toBe(false);
    expect(isSettingsDocument({ ...doc("tr"), first_run_done: "yes" })).toBe(false);
  });
});
