// The quests view's hooks: the recorded progress of one game mode, the one write queue, and the
// prestige check that runs once per page load.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorCode, invokeGuarded } from "../shared/invoke";
import { useEvent } from "../shared/hooks";
import { isJsonObject } from "../shared/parsers";
import { parseQuestProgress, type GameMode, type QuestProgress } from "./logic";
import { parsePrestigeSummary, type PrestigeSummary } from "./parsers";

export type ProgressState =
  | { kind: "loading" }
  | { kind: "ready"; progress: QuestProgress }
  | { kind: "error"; code: string | null };

export interface QuestProgressHook {
  state: ProgressState;
  /** Loads again; with `showLoading` the state goes back to loading meanwhile. */
  reload: (showLoading?: boolean) => void;
}

const LOADING: ProgressState = { kind: "loading" };

/**
 * The recorded quest progress of one game mode, reloaded quietly when `quests_changed` names that
 * mode. An answer for an older request, another mode or a removed view is dropped.
 */
export function useQuestProgress(mode: GameMode): QuestProgressHook {
  const [held, setHeld] = useState<{ mode: GameMode; state: ProgressState }>({ mode, state: LOADING });
  const counter = useRef(0);

  const load = useCallback(
    (showLoading = false) => {
      const n = ++counter.current;
      if (showLoading) setHeld({ mode, state: LOADING });
      const apply = (state: ProgressState) => {
        if (counter.current === n) setHeld({ mode, state });
      };
      invokeGuarded("quest_progress", { mode }).then(
        (reply) => {
          const progress = parseQuestProgress(reply);
          apply(progress ? { kind: "ready", progress } : { kind: "error", code: "invalid_data" });
        },
        (err: unknown) => apply({ kind: "error", code: errorCode(err) }),
      );
    },
    [mode],
  );

  useEffect(() => {
    load(true);
    return () => {
      counter.current++;
    };
  }, [load]);

  useEvent<unknown>("quests_changed", (payload) => {
    if (isJsonObject(payload) && payload.mode === mode) load(false);
  });

  return { state: held.mode === mode ? held.state : LOADING, reload: load };
}

/**
 * One queue for the view's writes: each starts only after the previous one has settled, so they
 * reach the native side in the order the player made them.
 */
export function useWriteQueue(): <T>(write: () => Promise<T>) => Promise<T> {
  const tail = useRef<Promise<unknown>>(Promise.resolve());
  return useCallback(<T,>(write: () => Promise<T>) => {
    const run = tail.current.then(write, write);
    tail.current = run.catch(() => undefined);
    return run;
  }, []);
}

// One prestige check per page load, shared by every quests view.
let prestigeRequest: Promise<PrestigeSummary | null> | null = null;

/**
 * The prestige resets the native side found in the game's logs. Only the view that started the
 * request reacts to the modes it reset.
 */
export function usePrestigeSync(onApplied: (report: PrestigeSummary) => void): PrestigeSummary | null {
  const [report, setReport] = useState<PrestigeSummary | null>(null);
  const owner = useRef<boolean | null>(null);
  const react = useRef(onApplied);
  react.current = onApplied;
  useEffect(() => {
    if (owner.current === null) {
      owner.current = prestigeRequest === null;
      prestigeRequest ??= invokeGuarded("quest_prestige_sync").then(parsePrestigeSummary, () => null);
    }
    let current = true;
    const request = prestigeRequest ?? Promise.resolve(null);
    void request.then((r) => {
      if (!current) return;
      setReport(r);
      if (owner.current && r && r.applied.length > 0) {
        // React once, even when the view's effects run again.
        owner.current = false;
        react.current(r);
      }
    });
    return () => {
      current = false;
    };
  }, []);
  return report;
}

/** Forgets the page's prestige check; for tests that load the module once. */
export function resetPrestigeSyncForTests(): void {
  prestigeRequest = null;
}
