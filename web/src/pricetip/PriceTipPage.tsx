import { useSyncExternalStore } from "react";
import { PriceTipView } from "./PriceTipView";
import { readTip, type PriceTip } from "./tip";

interface Shown {
  tip: PriceTip;
  drawnAt: number;
}

/** The one tip the page shows, replaced whole by each accepted payload. */
export interface TipStore {
  get(): Shown | null;
  /** Offers a payload; one that is not a tip is dropped so the tip on screen stays readable. */
  offer(payload: unknown): void;
  subscribe(notify: () => void): () => void;
}

export function createTipStore(initial: PriceTip | null, clock: () => number = Date.now): TipStore {
  let shown: Shown | null = initial ? { tip: initial, drawnAt: clock() } : null;
  const watchers = new Set<() => void>();
  return {
    get: () => shown,
    offer(payload) {
      const tip = readTip(payload);
      if (!tip) return;
      shown = { tip, drawnAt: clock() };
      for (const w of [...watchers]) w();
    },
    subscribe(notify) {
      watchers.add(notify);
      return () => watchers.delete(notify);
    },
  };
}

/**
 * The tooltip window's page: nothing while there is no tip, else the current tip. The page only
 * draws; placing, showing and hiding the window is the native worker's work.
 */
export function PriceTipPage({ store, lang }: { store: TipStore; lang: string }) {
  const shown = useSyncExternalStore(store.subscribe, store.get);
  if (!shown) return null;
  return <PriceTipView tip={shown.tip} lang={lang} now={shown.drawnAt} />;
}
