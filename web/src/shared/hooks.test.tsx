// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { fake } from "../test/fakeBridge";
import { renderHook, settle } from "../test/render";
import { useCommandOnce, useCommandState, useEvent, useGameState } from "./hooks";
import { parseOverlayState } from "./parsers";

vi.mock("../shell", async () => (await import("../test/fakeBridge")).fakeShellModule);

const answer = async (cmd: string, value: unknown) => {
  await act(async () => fake.take(cmd).resolve(value));
  await settle();
};
const fail = async (cmd: string, reason: unknown) => {
  await act(async () => fake.take(cmd).reject(reason));
  await settle();
};
const emit = async (event: string, payload: unknown) => {
  await act(async () => fake.emit(event, payload));
};

const shown = { visible: true, locked: true, streamer_mode: false, fullscreen_hint: false };
const hidden = { ...shown, visible: false };

beforeEach(() => fake.reset());
afterEach(() => vi.restoreAllMocks());

describe("useCommandState", () => {
  it("subscribes before it fetches, and an event that arrives before the reply wins", async () => {
    const h = await renderHook(() => useCommandState("overlay_state", "overlay_changed", parseOverlayState));
    await settle();
    expect(fake.log).toEqual(["listen overlay_changed", "invoke overlay_state"]);
    expect(h.current.value).toBeUndefined();
    await emit("overlay_changed", hidden);
    await answer("overlay_state", shown);
    expect(h.current.value).toEqual(hidden);
    await h.unmount();
    expect(fake.listeners("overlay_changed")).toBe(0);
  });

  it("ignores an event that does not parse but turns a bad reply into null, which reload clears", async () => {
    const h = await renderHook(() => useCommandState("overlay_state", "overlay_changed", parseOverlayState));
    await settle();
    await answer("overlay_state", shown);
    await emit("overlay_changed", { visible: true, locked: true, streamer_mode: false });
    expect(h.current.value).toEqual(shown);

    await act(async () => h.current.reload());
    await answer("overlay_state", "nonsense");
    expect(h.current.value).toBeNull();
    await act(async () => h.current.reload());
    expect(h.current.value).toBeUndefined();
    await fail("overlay_state", "storage_unavailable");
    expect(h.current.value).toBeNull();
    await h.unmount();
  });

  it("drops a reply that was in flight when a local value was set or the part went away", async () => {
    const h = await renderHook(() => useCommandState("overlay_state", "overlay_changed", parseOverlayState));
    await settle();
    await act(async () => h.current.set(hidden));
    await answer("overlay_state", shown);
    expect(h.current.value).toEqual(hidden);

    await act(async () => h.current.reload());
    const late = fake.take("overlay_state");
    await h.unmount();
    await act(async () => late.resolve(shown)); // no update on a removed part, no warning
  });

  it("still fetches when the subscription is refused", async () => {
    fake.refuse.add("overlay_changed");
    const h = await renderHook(() => useCommandState("overlay_state", "overlay_changed", parseOverlayState));
    await settle();
    await answer("overlay_state", shown);
    expect(h.current.value).toEqual(shown);
    await h.unmount();
  });

  it("does nothing while disabled", async () => {
    const h = await renderHook(() => useCommandState("overlay_state", "overlay_changed", parseOverlayState, false));
    await settle();
    expect(fake.log).toEqual([]);
    await h.unmount();
  });
});

describe("useEvent", () => {
  it("calls the newest handler without subscribing again", async () => {
    const seen: string[] = [];
    let label = "a";
    const h = await renderHook(() => useEvent<number>("hotkey", (n) => seen.push(`${label}${n}`)));
    await settle();
    label = "b";
    await h.rerender();
    await emit("hotkey", 1);
    expect(seen).toEqual(["b1"]);
    expect(fake.log).toEqual(["listen hotkey"]);
    await h.unmount();
    expect(fake.log).toEqual(["listen hotkey", "unlisten hotkey"]);
  });

  it("releases a subscription that completes after the part was removed", async () => {
    fake.holdListen = true;
    const h = await renderHook(() => useEvent("quests_changed", () => undefined));
    await settle();
    await h.unmount();
    await act(async () => fake.heldListens.forEach((go) => go()));
    await settle();
    expect(fake.listeners("quests_changed")).toBe(0);
    expect(fake.log).toContain("unlisten quests_changed");
  });
});

describe("useGameState", () => {
  it("prefers an event heard before the first reply", async () => {
    const h = await renderHook(() => useGameState());
    await settle();
    expect(fake.log).toEqual(["listen state_changed", "invoke get_state"]);
    await emit("state_changed", { phase: "InRaid" });
    await answer("get_state", { phase: "Menu" });
    expect(h.current).toEqual({ phase: "InRaid" });
    await h.unmount();
  });

  it("logs a failed fetch and keeps null", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const h = await renderHook(() => useGameState());
    await settle();
    await fail("get_state", "Command get_state not allowed by ACL");
    expect(h.current).toBeNull();
    expect(errors).toHaveBeenCalledWith("oyun durumu alınamadı:", "Command get_state not allowed by ACL");
    await h.unmount();
  });
});

describe("useCommandOnce", () => {
  it("gives the parsed reply, null on failure, and ignores an answer for older inputs", async () => {
    const parse = (v: unknown) => (typeof v === "string" ? v : null);
    let command = "diag_log_path";
    const h = await renderHook(() => useCommandOnce(command, parse));
    await settle();
    command = "app_version";
    await h.rerender();
    await settle();
    await answer("diag_log_path", "/old");
    expect(h.current).toBeUndefined();
    await fail("app_version", "timeout");
    expect(h.current).toBeNull();
    await h.unmount();
  });
});
