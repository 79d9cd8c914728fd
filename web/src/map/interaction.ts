// The inputs that act on the map view itself: turning it with Shift and the pointer, Escape
// (closing a popup, leaving the full-screen fallback, clearing pins), the quick-view shortcuts,
// and full screen.
import { useEffect, useState, type MutableRefObject, type RefObject } from "react";
import type L from "leaflet";
import { normalizeBearing } from "./crs";
import { PRESETS, presetKinds } from "./kinds";
import type { MarkerLayers } from "./markerLayers";
import type { UpdateViewerState } from "./controls";

const isTyping = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(t.tagName));

interface DragRotateArgs {
  containerRef: RefObject<HTMLDivElement | null>;
  mapRef: MutableRefObject<L.Map | null>;
  bearingRef: MutableRefObject<number>;
  compact: boolean;
  applyBearing: (b: number) => void;
  saveBearing: (b: number) => void;
  mapReady: number;
}

/** Shift and the primary button turn the map freely. */
export function useDragRotate({ containerRef, mapRef, bearingRef, compact, applyBearing, saveBearing, mapReady }: DragRotateArgs): void {
  useEffect(() => {
    const container = containerRef.current;
    const map = mapRef.current;
    if (!container || !map || compact) return;
    let start: { angle: number; bearing: number } | null = null;
    let frame = 0;
    let pending = 0;
    const angleOf = (e: PointerEvent) => {
      const r = container.getBoundingClientRect();
      return (Math.atan2(e.clientY - (r.top + r.height / 2), e.clientX - (r.left + r.width / 2)) * 180) / Math.PI;
    };
    const down = (e: PointerEvent) => {
      if (!e.shiftKey || e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      start = { angle: angleOf(e), bearing: bearingRef.current };
      map.dragging.disable();
      container.classList.add("vld-rotating");
      container.setPointerCapture?.(e.pointerId);
    };
    const move = (e: PointerEvent) => {
      if (!start) return;
      pending = normalizeBearing(start.bearing + angleOf(e) - start.angle);
      if (!frame) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          applyBearing(pending);
        });
      }
    };
    const up = () => {
      if (!start) return;
      start = null;
      map.dragging.enable();
      container.classList.remove("vld-rotating");
      saveBearing(pending);
    };
    container.addEventListener("pointerdown", down, true);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      container.removeEventListener("pointerdown", down, true);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (frame) cancelAnimationFrame(frame);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [compact, applyBearing, saveBearing, mapReady]);
}

interface ViewerKeysArgs {
  rootRef: RefObject<HTMLDivElement | null>;
  mapRef: MutableRefObject<L.Map | null>;
  markersRef: MutableRefObject<MarkerLayers | null>;
  compact: boolean;
  update: UpdateViewerState;
  setFullscreen: (on: boolean) => void;
}

/** Escape and the quick-view shortcuts. */
export function useViewerKeys({ rootRef, mapRef, markersRef, compact, update, setFullscreen }: ViewerKeysArgs): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTyping(e.target)) return;
      if (e.key === "Escape") {
        if (markersRef.current?.closePopup()) return;
        if (rootRef.current?.classList.contains("is-fs-fallback")) {
          rootRef.current.classList.remove("is-fs-fallback");
          setFullscreen(false);
          mapRef.current?.invalidateSize();
          return;
        }
        markersRef.current?.clearPins();
        return;
      }
      if (compact || !e.altKey || e.ctrlKey || e.metaKey) return;
      const n = ["Digit1", "Digit2", "Digit3", "Digit4"].indexOf(e.code);
      if (n < 0) return;
      e.preventDefault();
      update((s) => ({ ...s, kinds: presetKinds(PRESETS[n].id) }));
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [compact, update]);
}

/**
 * Full screen for the view: the document's own where the page may have it, else a fallback that
 * fills the window. The state follows the document's changes.
 */
export function useFullscreen(rootRef: RefObject<HTMLDivElement | null>, mapRef: MutableRefObject<L.Map | null>) {
  const [fullscreen, setFullscreen] = useState(false);
  useEffect(() => {
    const onChange = () => {
      setFullscreen(document.fullscreenElement === rootRef.current || rootRef.current?.classList.contains("is-fs-fallback") === true);
      mapRef.current?.invalidateSize();
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const toggleFullscreen = async () => {
    const root = rootRef.current;
    if (!root) return;
    if (root.classList.contains("is-fs-fallback")) {
      root.classList.remove("is-fs-fallback");
      setFullscreen(false);
    } else if (document.fullscreenElement === root) {
      await document.exitFullscreen().catch(() => undefined);
    } else {
      let ok = false;
      try {
        if (root.requestFullscreen) {
          await Promise.race([root.requestFullscreen(), new Promise((r) => setTimeout(r, 1500))]);
          ok = document.fullscreenElement === root;
        }
      } catch {
        ok = false;
      }
      if (!ok) {
        root.classList.add("is-fs-fallback");
        setFullscreen(true);
      }
    }
    requestAnimationFrame(() => mapRef.current?.invalidateSize());
  };
  return { fullscreen, setFullscreen, toggleFullscreen };
}
