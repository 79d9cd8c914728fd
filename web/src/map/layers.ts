// The map view's layers: the drawing (loaded, cleaned and built once, then switched in place by
// floor, theme, kinds and side floors), the hatching of its zones, and the marker layers.
import { useEffect, useMemo, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import type L from "leaflet";
import type { DetailSide, MapCrs, MapDefinition, MapInsets, Rect4 } from "./definition";
import { readMapDrawing } from "./registry";
import { loadMapMarkers, type ParsedMarkersFile } from "./markers";
import {
  buildInsets,
  buildSideFloors,
  buildZones,
  mapKeyItems,
  questAreaCount,
  scaleZoneHatch,
  setTheme,
  showFloor,
  showSideFloors,
  showZoneKind,
} from "./artwork";
import { sanitizeArtwork } from "./sanitize";
import { cornersOf, gameToPixel, pixelToGame, type ArtworkFit } from "./crs";
import { ArtworkLayer, toLatLng } from "./leaflet";
import type { MarkerContext, MarkerLayers, MarkerSet } from "./markerLayers";
import { buildMarkerSet } from "./placement";
import type { ViewerState } from "./viewerState";

export interface ArtworkInfo {
  keyItems: string[];
  quests: number;
}

/** The live parts of one map view that its layers reach into. */
export interface MapViewRefs {
  mapRef: MutableRefObject<L.Map | null>;
  artRef: MutableRefObject<SVGSVGElement | null>;
  artLayerRef: MutableRefObject<ArtworkLayer | null>;
  markersRef: MutableRefObject<MarkerLayers | null>;
  currentFloorRef: MutableRefObject<string>;
  vsRef: MutableRefObject<ViewerState>;
}

interface ArtworkArgs {
  def: MapDefinition;
  drawn: boolean;
  mapReady: number;
  crs: MapCrs;
  fit: ArtworkFit | null;
  viewBox: Rect4 | null;
  insets: MapInsets | null;
  sideDef: DetailSide | null;
  setArtworkInfo: Dispatch<SetStateAction<ArtworkInfo | null>>;
  setDrawingError: Dispatch<SetStateAction<boolean>>;
  setZoomTick: Dispatch<SetStateAction<number>>;
}

/** Artwork: loaded, cleaned and built once, then placed over its rectangle. */
export function useArtwork(refs: MapViewRefs, a: ArtworkArgs): void {
  const { def, drawn, mapReady, crs, fit, viewBox, insets, sideDef } = a;
  useEffect(() => {
    if (!drawn || !mapReady) return;
    let cancelled = false;
    readMapDrawing(def)
      .then((text) => {
        if (cancelled) return;
        const root = sanitizeArtwork(text);
        root.classList.add("va-map");
        showFloor(root, refs.currentFloorRef.current);
        setTheme(root, refs.vsRef.current.mapTheme);
        const info: ArtworkInfo = { keyItems: mapKeyItems(root), quests: questAreaCount(root) };
        if (!refs.vsRef.current.kinds["quest-zone"]) root.classList.add("va-quests-off");
        let rect = viewBox;
        if (fit) {
          if (insets) {
            buildInsets(root, insets);
            rect = insets.extent;
          }
          if (def.svg?.zones) buildZones(root, def.svg.zones);
          if (sideDef) {
            buildSideFloors(root, sideDef);
            showSideFloors(root, refs.vsRef.current.sideFloors);
            if (!insets) rect = sideDef.extent;
          }
          showZoneKind(root, "minefield", refs.vsRef.current.kinds["hazard-mine"] === true);
          showZoneKind(root, "sniper", refs.vsRef.current.kinds["hazard-sniper"] === true);
        }
        refs.artRef.current = root;
        const map = refs.mapRef.current!;
        let corners;
        if (fit && rect) {
          const [x, y, w, h] = rect;
          corners = { tl: toLatLng(fit.toGame(x, y)), tr: toLatLng(fit.toGame(x + w, y)), bl: toLatLng(fit.toGame(x, y + h)) };
          root.setAttribute("viewBox", rect.join(" "));
        } else {
          // Without a usable viewBox the drawing is stretched over the bounds.
          const pts = cornersOf(crs.svgBounds ?? crs.bounds).map(([gx, gz]) => gameToPixel(crs, gx, gz));
          const l = Math.min(...pts.map((p) => p[0]));
          const r = Math.max(...pts.map((p) => p[0]));
          const u = Math.min(...pts.map((p) => p[1]));
          const d = Math.max(...pts.map((p) => p[1]));
          corners = { tl: toLatLng(pixelToGame(crs, l, u)), tr: toLatLng(pixelToGame(crs, r, u)), bl: toLatLng(pixelToGame(crs, l, d)) };
        }
        const layer = new ArtworkLayer(root, corners, "vld-drawing");
        layer.addTo(map);
        refs.artLayerRef.current = layer;
        a.setArtworkInfo(info);
        a.setZoomTick((n) => n + 1);
      })
      .catch((err: unknown) => {
        if (cancelled) return;
        console.error(`harita çizimi yüklenemedi (${def.id}):`, err);
        a.setDrawingError(true);
      });
    return () => {
      cancelled = true;
      refs.artLayerRef.current?.remove();
      refs.artLayerRef.current = null;
      refs.artRef.current = null;
    };
    // Built once per map; floors, themes and kinds are switched on the same element below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drawn, mapReady]);
}

/** Markers: given by the caller (even null), or loaded once for this map. */
export function useMarkerSet(def: MapDefinition, given: { has: boolean; file: ParsedMarkersFile | null }, loaded: ParsedMarkersFile | null, setLoaded: (doc: ParsedMarkersFile | null) => void): MarkerSet {
  const hasMarkerFile = given.has;
  useEffect(() => {
    if (hasMarkerFile) return;
    let cancelled = false;
    loadMapMarkers(def).then(
      (doc) => {
        if (!cancelled) setLoaded(doc);
      },
      (err: unknown) => {
        if (!cancelled) console.error(`işaretler yüklenemedi (${def.id}):`, err);
      },
    );
    return () => {
      cancelled = true;
    };
    // The setter is a state setter and never changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [def, hasMarkerFile]);
  const markerDoc = hasMarkerFile ? given.file : loaded;
  return useMemo(() => buildMarkerSet(def, markerDoc), [def, markerDoc]);
}

/** The artwork follows floor, theme, kinds, focus and side floors in place. */
export function useArtworkSwitches(
  refs: MapViewRefs,
  a: { currentFloor: string; focusedFloor: string | null; insets: MapInsets | null; sideDef: DetailSide | null; vs: ViewerState; artworkInfo: ArtworkInfo | null },
): void {
  const { currentFloor, focusedFloor, insets, sideDef, vs, artworkInfo } = a;
  useEffect(() => {
    const root = refs.artRef.current;
    if (!root) return;
    showFloor(root, currentFloor);
    root.classList.toggle("va-insets-off", insets !== null && focusedFloor !== null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentFloor, focusedFloor, insets, artworkInfo]);
  useEffect(() => {
    const root = refs.artRef.current;
    if (root) setTheme(root, vs.mapTheme);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [vs.mapTheme, artworkInfo]);
  useEffect(() => {
    const root = refs.artRef.current;
    if (!root) return;
    root.classList.toggle("va-quests-off", !vs.kinds["quest-zone"]);
    showZoneKind(root, "minefield", vs.kinds["hazard-mine"] === true);
    showZoneKind(root, "sniper", vs.kinds["hazard-sniper"] === true);
    refs.markersRef.current?.applyKinds(vs.kinds);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [vs.kinds, artworkInfo]);
  useEffect(() => {
    const root = refs.artRef.current;
    if (!root || !sideDef) return;
    showSideFloors(root, vs.sideFloors);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [vs.sideFloors, sideDef, artworkInfo]);
}

/** Hatching keeps one screen size at every zoom. */
export function useZoneHatch(refs: MapViewRefs, zoomTick: number, fit: ArtworkFit | null, artworkInfo: ArtworkInfo | null): void {
  useEffect(() => {
    const root = refs.artRef.current;
    const map = refs.mapRef.current;
    if (!root || !map || !fit) return;
    scaleZoneHatch(root, 1 / (fit.p * 2 ** map.getZoom()));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [zoomTick, fit, artworkInfo]);
}

type RebuildContext = Omit<MarkerContext, "state" | "set">;

/** Marker layers: rebuilt when what decides their places changes, and moved to the shown floor. */
export function useMarkerLayers(
  refs: MapViewRefs,
  a: { mapReady: number; markerSet: MarkerSet; vs: ViewerState; currentFloor: string; context: RebuildContext },
): void {
  const { mapReady, markerSet, vs, currentFloor, context } = a;
  const outlineKey = `${vs.iconOutline}|${JSON.stringify(vs.kindOutline)}`;
  useEffect(() => {
    const layers = refs.markersRef.current;
    if (!layers || !mapReady) return;
    layers.rebuild({ ...context, set: markerSet, state: refs.vsRef.current }, refs.currentFloorRef.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mapReady, markerSet, vs.ungrouped, context.language, context.insets, context.collapsed, context.side, outlineKey, context.fit]);
  useEffect(() => {
    refs.markersRef.current?.setFloor(currentFloor);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentFloor]);
}
