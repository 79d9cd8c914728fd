// The viewer state as a React value: read once, saved after every change, and replaced when
// another window of the same origin writes the record.
import { useCallback, useEffect, useRef, useState } from "react";
import { VIEWER_STATE_KEY, loadViewerState, parseViewerState, saveViewerState, type ViewerState } from "./viewerState";

export function useViewerState(): [ViewerState, (change: (s: ViewerState) => ViewerState) => void] {
  const [state, setState] = useState<ViewerState>(loadViewerState);
  // A record just read from another window's write is not written back.
  const fromStorage = useRef(false);
  const first = useRef(true);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (fromStorage.current) {
      fromStorage.current = false;
      return;
    }
    saveViewerState(state);
  }, [state]);

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key !== VIEWER_STATE_KEY || e.newValue === null) return;
      try {
        const next = parseViewerState(JSON.parse(e.newValue));
        fromStorage.current = true;
        setState(next);
      } catch {
        // A record another window could not write whole is ignored.
      }
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  const update = useCallback((change: (s: ViewerState) => ViewerState) => setState((s) => change(s)), []);
  return [state, update];
}
