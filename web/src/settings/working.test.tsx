// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { act } from "react";
import { renderHook, settle } from "../test/render";
import type { SettingsDocument } from "../viewHooks/parsers";
import { useWorkingSettings } from "./working";

const detected = { screenshots_dir: "/oyun/Shots", screenshots_exists: true, screenshots_onedrive: false, logs_candidates: [] };
const doc = (over: Record<string, unknown> = {}): SettingsDocument => ({
  first_run_done: true,
  language: "en",
  screenshots_dir: null,
  logs_dir: null,
  game_language: "en",
  minimap: { opacity: 0.85 },
  hotkeys: {},
  ...over,
});

function setup(initial: SettingsDocument) {
  let saved = initial;
  const sends: Array<{ s: SettingsDocument; resolve: () => void; reject: (e: unknown) => void }> = [];
  const save = (s: SettingsDocument) =>
    new Promise<void>((resolve, reject) => {
      sends.push({
        s,
        resolve: () => {
          saved = s;
          resolve();
        },
        reject,
      });
    });
  return { get saved() { return saved; }, set saved(v) { saved = v; }, sends, save };
}

describe("useWorkingSettings", () => {
  it("keeps edits made while a save runs and takes the normalised folders", async () => {
    const env = setup(doc());
    const h = await renderHook(() => useWorkingSettings(env.saved, env.save, detected));
    await act(async () => h.current!.update((s) => ({ ...s, screenshots_dir: "/oyun/Shots/", game_language: "tr" })));
    expect(h.current!.dirty).toBe(true);
    await act(async () => h.current!.save());
    expect(env.sends[0].s).toMatchObject({ screenshots_dir: null, game_language: "tr" });
    await act(async () => h.current!.update((s) => ({ ...s, minimap: { opacity: 0.5 } })));
    await act(async () => env.sends[0].resolve());
    await settle();
    await h.rerender();
    expect(h.current!.value).toMatchObject({ screenshots_dir: null, game_language: "tr", minimap: { opacity: 0.5 } });
    expect(h.current!).toMatchObject({ dirty: true, savedCount: 1, saving: false, error: null });
    await h.unmount();
  });

  it("does not count a folder typed as the detected one as a change, but a different case is one", async () => {
    const env = setup(doc());
    const h = await renderHook(() => useWorkingSettings(env.saved, env.save, detected));
    await act(async () => h.current!.update((s) => ({ ...s, screenshots_dir: " /oyun//Shots/ " })));
    expect(h.current!.dirty).toBe(false);
    await act(async () => h.current!.update((s) => ({ ...s, screenshots_dir: "/oyun/shots" })));
    expect(h.current!.dirty).toBe(true);
    await h.unmount();
  });

  it("keeps the working copy and shows the failure when saving fails, and refuses a second save meanwhile", async () => {
    const env = setup(doc());
    const h = await renderHook(() => useWorkingSettings(env.saved, env.save, detected));
    await act(async () => h.current!.update((s) => ({ ...s, game_language: "ru" })));
    await act(async () => {
      h.current!.save();
      h.current!.save();
    });
    expect(env.sends).toHaveLength(1);
    await act(async () => env.sends[0].reject("storage_unavailable"));
    await settle();
    expect(h.current!).toMatchObject({ error: "storage_unavailable", dirty: true, saving: false });
    expect(h.current!.value.game_language).toBe("ru");
    await act(async () => h.current!.discard());
    expect(h.current!).toMatchObject({ error: null, dirty: false });
    await h.unmount();
  });
});
