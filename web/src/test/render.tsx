// Minimal hook and component rendering for unit tests in the jsdom environment.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

// React only applies state updates inside act() when this flag is set.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered<T> {
  readonly current: T;
  readonly container: HTMLElement;
  rerender(): Promise<void>;
  unmount(): Promise<void>;
}

/** Renders a hook (or a component when `view` returns markup) and keeps its latest result. */
export async function renderHook<T>(hook: () => T, view?: (value: T) => ReactNode): Promise<Rendered<T>> {
  const container = document.createElement("div");
  document.body.appendChild(container);
  let latest!: T;
  function Probe() {
    latest = hook();
    return <>{view ? view(latest) : null}</>;
  }
  const root: Root = createRoot(container);
  await act(async () => root.render(<Probe />));
  return {
    get current() {
      return latest;
    },
    container,
    rerender: () => act(async () => root.render(<Probe />)),
    unmount: async () => {
      await act(async () => root.unmount());
      container.remove();
    },
  };
}

/** Lets every pending promise step run, inside act so React applies the updates. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}
