// Hooks that pair native commands with native events. They subscribe before they fetch, so no
// change between the two is missed, and they drop any reply that is older than a newer event,
// local change or request, or that arrives after the page part that asked for it has gone.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen, type UnlistenFn } from "../shell";
import { invokeGuarded } from "./invoke";

/** A value that is not known yet (undefined), known to be unavailable (null), or known. */
export type Loadable<T> = T | null | undefined;

/** Parses a reply or payload; null means unusable. */
export type Parser<T> = (value: unknown) => T | null;

/**
 * Subscribes to `listen` one step later and keeps the release action; a subscription that
 * completes after the part has gone is released at once. Returns the cleanup and a promise that
 * settles when the listen request has completed, successfully or not.
 */
function subscribe(event: string, onPayload: (payload: unknown) => void, isGone: () => boolean) {
  let release: UnlistenFn | null = null;
  const done = Promise.resolve()
    .then(() => listen(event, onPayload))
    .then(
      (unlisten) => {
        if (isGone()) unlisten();
        else release = unlisten;
      },
      () => undefined, // a refused subscription just means the part hears nothing
    );
  return { done, release: () => release?.() };
}

/** Subscribes the calling part to one event for as long as it is shown. */
export function useEvent<T = unknown>(name: string, handler: (payload: T) => void): void {
  // The newest handler is kept in a reference so re-renders never re-subscribe.
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    let gone = false;
    const sub = subscribe(name, (payload) => current.current(payload as T), () => gone);
    return () => {
      gone = true;
      sub.release();
    };
  }, [name]);
}

export interface CommandState<T> {
  value: Loadable<T>;
  set: (value: T | null) => void;
  reload: () => void;
}

/**
 * A value fetched by a command and kept current by an event. The newest of event, local set and
 * request wins: a reply is applied only if none of those, nor the part's removal, came after it
 * was asked for.
 */
export function useCommandState<T>(command: string, event: string, parse: Parser<T>, enabled = true): CommandState<T> {
  const [value, setValue] = useState<Loadable<T>>(undefined);
  const counter = useRef(0);

  const fetch = useCallback(() => {
    const n = ++counter.current;
    invokeGuarded(command).then(
      (reply) => {
        if (counter.current === n) setValue(parse(reply));
      },
      () => {
        if (counter.current === n) setValue(null);
      },
    );
  }, [command, parse]);

  useEffect(() => {
    if (!enabled) return;
    let gone = false;
    const sub = subscribe(
      event,
      (payload) => {
        if (gone) return;
        const parsed = parse(payload);
        if (parsed === null) return; // a bad event never replaces a good value
        counter.current++;
        setValue(parsed);
      },
      () => gone,
    );
    void sub.done.then(() => {
      if (!gone) fetch();
    });
    return () => {
      gone = true;
      counter.current++;
      sub.release();
    };
  }, [event, parse, enabled, fetch]);

  const set = useCallback((v: T | null) => {
    counter.current++;
    setValue(v);
  }, []);

  const reload = useCallback(() => {
    setValue((v) => (v === null ? undefined : v));
    fetch();
  }, [fetch]);

  return { value, set, reload };
}

/** Calls a command once (again when its inputs change) and keeps the parsed reply. */
export function useCommandOnce<T>(command: string, parse: Parser<T>, enabled = true): Loadable<T> {
  const [value, setValue] = useState<Loadable<T>>(undefined);
  useEffect(() => {
    if (!enabled) return;
    let current = true;
    setValue(undefined);
    invokeGuarded(command).then(
      (reply) => {
        if (current) setValue(parse(reply));
      },
      () => {
        if (current) setValue(null);
      },
    );
    return () => {
      current = false;
    };
  }, [command, parse, enabled]);
  return value;
}

export interface PositionFix {
  map_x: number;
  map_y: number;
  heading: number;
  game_yaw: number;
  floor: string | null;
  game_x: number;
  game_y: number;
  game_z: number;
  received_at_ms: number;
  outside_bounds: boolean;
}

export type RaidPhase = "Menu" | "Matching" | "InRaid";

/** The native side's published live game state. */
export interface StateSnapshot {
  phase: RaidPhase;
  map_id: string | null;
  map_from_log: boolean;
  has_drawing: boolean;
  pve: boolean | null;
  last_fix: PositionFix | null;
  screenshots_watching: boolean;
  logs_watching: boolean;
  raid_started_at_ms: number | null;
  raid_minutes: number | null;
}

/** The live game state, or null until it is known. An event heard before the reply wins. */
export function useGameState(): StateSnapshot | null {
  const [state, setState] = useState<StateSnapshot | null>(null);
  useEffect(() => {
    let gone = false;
    let heard = false;
    let release: UnlistenFn | null = null;
    Promise.resolve()
      .then(() =>
        listen<StateSnapshot>("state_changed", (payload) => {
          if (gone) return;
          heard = true;
          setState(payload);
        }),
      )
      .then((unlisten) => {
        if (gone) {
          unlisten();
          return;
        }
        release = unlisten;
        return invoke<StateSnapshot>("get_state").then((reply) => {
          if (!heard && !gone) setState(reply);
        });
      })
      .catch((err: unknown) => console.error("oyun durumu alınamadı:", err));
    return () => {
      gone = true;
      release?.();
    };
  }, []);
  return state;
}
