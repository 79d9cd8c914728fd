// The map itself of the map view: the library's map with its panes, zoom, north and scale
// controls, the grid and the frame of an undrawn map, the cursor read-out, the first view and its
// refit on resize; and fitting game corners into the view at the current bearing.
import { useCallback, useLayoutEffect, type Dispatch, type MutableRefObject, type RefObject, type SetStateAction } from "react";
import type { TFunction } from "i18next";
import L from "leaflet";
import type { Corners, MapCrs, MapDefinition } from "./definition";
import { cornersOf, cursorMapMetres, gameToPixel, gridLines, pixelToGame, pixelsPerMetre, rotateScreen, type ZoomLimits } from "./crs";
import { ArtworkLayer, createBearingCrs, createNorthControl, RESET, toLatLng, type BearingCrs } from "./leaflet";
import { MarkerLayers } from "./markerLayers";

/** The height a card standing in the lower half of the view covers, up to the view's bottom. */
function bottomCover(view: HTMLElement | null, card: HTMLElement | null): number {
  if (!view || !card) return 0;
  const box = view.getBoundingClientRect();
  const r = card.getBoundingClientRect();
  if (r.height === 0 || r.top < box.top + box.height / 2) return 0;
  return Math.max(0, Math.ceil(box.bottom - r.top));
}

/**
 * Fits game corners into the container at the current bearing. In a narrow view the rotation
 * card sits at the bottom centre; the band it covers is left free, so the fitted map (and the
 * insets drawn along its lower edge) starts clear of it.
 */
export function useFitTo(
  mapRef: MutableRefObject<L.Map | null>,
  containerRef: RefObject<HTMLDivElement | null>,
  rotateRef: RefObject<HTMLDivElement | null>,
  bearingRef: MutableRefObject<number>,
  crs: MapCrs,
  limits: ZoomLimits,
): (corners: Corners, extraBottom?: number) => boolean {
  return useCallback(
    (corners: Corners, extraBottom = 0) => {
      const map = mapRef.current;
      if (!map) return false;
      const size = map.getSize();
      if (size.x <= 0 || size.y <= 0) return false;
      const reserve = extraBottom + bottomCover(containerRef.current, rotateRef.current);
      const b = bearingRef.current;
      const pts = cornersOf(corners).map(([x, z]) => {
        const [px, py] = gameToPixel(crs, x, z);
        return rotateScreen(px, py, b);
      });
      const xs = pts.map((p) => p[0]);
      const ys = pts.map((p) => p[1]);
      const bw = Math.max(...xs) - Math.min(...xs);
      const bh = Math.max(...ys) - Math.min(...ys);
      const pad = Math.min(24, Math.floor(Math.min(size.x, size.y) / 4));
      const availW = Math.max(1, size.x - 2 * pad);
      const availH = Math.max(1, size.y - 2 * pad - reserve);
      let zoom = Math.log2(Math.min(availW / (bw || 1), availH / (bh || 1)));
      zoom = Math.floor(zoom * 4) / 4;
      zoom = Math.min(limits.max, Math.max(limits.min, zoom));
      const cx = (Math.max(...xs) + Math.min(...xs)) / 2;
      const cy = (Math.max(...ys) + Math.min(...ys)) / 2 + reserve / 2 / 2 ** zoom;
      const [ux, uy] = rotateScreen(cx, cy, -b);
      map.setView(toLatLng(pixelToGame(crs, ux, uy)), zoom, RESET);
      return true;
    },
    [crs, limits],
  );
}

interface LeafletMapArgs {
  containerRef: RefObject<HTMLDivElement | null>;
  cursorRef: RefObject<HTMLDivElement | null>;
  mapRef: MutableRefObject<L.Map | null>;
  bcrsRef: MutableRefObject<BearingCrs | null>;
  northRef: MutableRefObject<ReturnType<typeof createNorthControl> | null>;
  overlayLayerRef: MutableRefObject<L.LayerGroup | null>;
  markersRef: MutableRefObject<MarkerLayers | null>;
  artLayerRef: MutableRefObject<ArtworkLayer | null>;
  playerRef: MutableRefObject<L.Marker | null>;
  bearingRef: MutableRefObject<number>;
  def: MapDefinition;
  crs: MapCrs;
  limits: ZoomLimits;
  drawn: boolean;
  /** The bearing to turn to once the first view is fitted at bearing 0. */
  bearing: number;
  t: TFunction;
  /** Fits the first view's bounds; false while the view has no size yet. */
  fitFirst: () => boolean;
  setZoomTick: Dispatch<SetStateAction<number>>;
  setMapReady: Dispatch<SetStateAction<number>>;
}

/** The map itself: created once per shown definition. */
export function useLeafletMap(a: LeafletMapArgs): void {
  const { containerRef, cursorRef, mapRef, bcrsRef, northRef, overlayLayerRef, markersRef, artLayerRef, playerRef, bearingRef } = a;
  const { def, crs, limits, drawn, bearing, t, fitFirst, setZoomTick, setMapReady } = a;
  useLayoutEffect(() => {
    const container = containerRef.current!;
    const bcrs = createBearingCrs(crs);
    bcrsRef.current = bcrs;
    const map = L.map(container, {
      crs: bcrs.crs,
      zoomControl: false,
      attributionControl: false,
      boxZoom: false,
      zoomSnap: 0.25,
      zoomDelta: 0.5,
      wheelPxPerZoomLevel: 120,
      minZoom: limits.min,
      maxZoom: limits.max,
      maxBoundsViscosity: 0.8,
      inertia: true,
    });
    mapRef.current = map;
    map.createPane("vld-drawing").style.zIndex = "210";
    map.createPane("vld-grid").style.zIndex = "250";
    map.createPane("vld-labels").style.zIndex = "450";
    L.control.zoom({ position: "bottomright", zoomInTitle: t("viewer.zoomIn"), zoomOutTitle: t("viewer.zoomOut") }).addTo(map);
    const north = createNorthControl(t("viewer.north"));
    north.control.addTo(map);
    northRef.current = north;
    L.control.scale({ position: "bottomleft", metric: true, imperial: false, maxWidth: 160 }).addTo(map);

    const gridRenderer = L.svg({ pane: "vld-grid" });
    for (const line of gridLines(def.bounds, crs.coordinateRotation)) {
      L.polyline(line.ends.map(toLatLng), {
        renderer: gridRenderer,
        interactive: false,
        className: line.major ? "vld-grid vld-grid--major" : "vld-grid",
        weight: 1,
      }).addTo(map);
    }
    if (!drawn) {
      const corners = cornersOf(crs.bounds);
      L.polygon([corners[0], corners[1], corners[3], corners[2]].map(toLatLng), {
        renderer: gridRenderer,
        interactive: false,
        className: "vld-frame",
        fill: false,
        weight: 1.5,
        dashArray: "6 5",
      }).addTo(map);
    }
    overlayLayerRef.current = L.layerGroup().addTo(map);
    markersRef.current = new MarkerLayers(map);

    const setFar = () => {
      container.classList.toggle("vld-far", pixelsPerMetre(crs, map.getZoom()) < 0.5);
      setZoomTick((n) => n + 1);
    };
    map.on("zoomend", setFar);
    map.on("mousemove", (e: L.LeafletMouseEvent) => {
      const box = cursorRef.current;
      if (!box) return;
      const [x, y] = cursorMapMetres(crs, e.latlng.lng, e.latlng.lat);
      box.textContent = t("viewer.cursor", { x, y });
    });
    map.on("mouseout", () => {
      if (cursorRef.current) cursorRef.current.textContent = "";
    });

    // First view: fit at bearing 0, then turn to the stored (or followed) bearing.
    bearingRef.current = 0;
    let fitted = fitFirst();
    if (!fitted) map.setView(toLatLng(crs.bounds[0]), limits.min, { animate: false });
    const b = bearing;
    if (b !== 0) {
      bcrs.setBearing(b);
      bearingRef.current = b;
      map.setView(map.getCenter(), map.getZoom(), RESET);
      north.setBearing(b);
    }
    setFar();
    const observer = new ResizeObserver(() => {
      map.invalidateSize({ animate: false });
      if (!fitted) {
        const saved = bearingRef.current;
        bearingRef.current = 0;
        bcrs.setBearing(0);
        fitted = fitFirst();
        bearingRef.current = saved;
        bcrs.setBearing(saved);
        if (fitted && saved !== 0) map.setView(map.getCenter(), map.getZoom(), RESET);
      }
      setZoomTick((n) => n + 1);
    });
    observer.observe(container);
    setMapReady((n) => n + 1);
    return () => {
      observer.disconnect();
      markersRef.current?.destroy();
      markersRef.current = null;
      artLayerRef.current = null;
      playerRef.current = null;
      map.remove();
      mapRef.current = null;
    };
    // The map is made once for this definition; later changes update it in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
