// The one map component of the pages: a map's drawing on a planar, zoomable and rotatable map
// with its grid, floors, insets, zones, markers, labels and the player's live position, with the
// cards around it (floors, themes, rotation, legend, key, notices). In the minimap it runs compact
// and follows the player.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import L from "leaflet";
import "leaflet/dist/leaflet.css";
import "./MapViewer.css";
import type { PositionFix } from "../shared/hooks";
import {
  distinctFloors,
  floorDisplayName,
  mapCrsOf,
  pickLocalized,
  usableViewBox,
  type Corners,
  type MapDefinition,
  type Pair,
} from "./definition";
import { definitionIdentity, findMap, mapHasDrawing, readMapDrawing } from "./registry";
import { loadMapMarkers, type ParsedMarkersFile } from "./markers";
import {
  buildInsets,
  buildSideFloors,
  buildZones,
  mapKeyItems,
  questAreaCount,
  sanitizeArtwork,
  scaleZoneHatch,
  setTheme,
  showFloor,
  showSideFloors,
  showZoneKind,
  type MapTheme,
} from "./artwork";
import {
  artworkFit,
  bearingLeft,
  bearingRight,
  cornersOf,
  cursorMapMetres,
  followZoom,
  gameToPixel,
  gridLines,
  normalizeBearing,
  pixelToGame,
  pixelsPerMetre,
  playerScreenRotation,
  rotateScreen,
  zoomLimits,
} from "./crs";
import { ArtworkLayer, createBearingCrs, createNorthControl, type BearingCrs } from "./leaflet";
import { MarkerLayers } from "./markerLayers";
import { buildMarkerSet, placeInInsets } from "./placement";
import { kindCounts, legendRows } from "./legendModel";
import { Legend } from "./Legend";
import { PRESETS, presetKinds } from "./kinds";
import { installViewerTexts } from "./texts";
import { useViewerState } from "./useViewerState";
import { MAP_KEY_ENTRIES } from "./artwork";

export interface FollowMode {
  fitPx: number;
  bearing: number;
}

export interface MapViewerProps {
  mapId: string;
  fix?: PositionFix | null;
  floor?: string | null;
  fixOpacity?: number;
  notReadyExtra?: ReactNode;
  layersDefaultOpen?: boolean;
  hideEmptyLayers?: boolean;
  compact?: boolean;
  follow?: FollowMode | null;
  /** When present (even null) the view uses it and loads no markers itself. */
  markerFile?: ParsedMarkersFile | null;
}

/** The community map-data project named in raster-trace credits. */
export const COMMUNITY_PROJECT_NAME = "Derozivo Community Maps";

const isTyping = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(t.tagName));

function resolveFloor(id: string | null | undefined, floors: { id: string }[]): string {
  if (id && floors.some((f) => f.id === id)) return id;
  if (floors.some((f) => f.id === "ground")) return "ground";
  return floors[0]?.id ?? "ground";
}

const toLatLng = ([x, z]: Pair) => L.latLng(z, x);

// A view change that re-projects every layer at once; the bearing lives in the coordinate system,
// so even an unchanged centre and zoom must be laid out again.
const RESET = { animate: false, reset: true } as L.ZoomPanOptions;

/** The height a card standing in the lower half of the view covers, up to the view's bottom. */
function bottomCover(view: HTMLElement | null, card: HTMLElement | null): number {
  if (!view || !card) return 0;
  const box = view.getBoundingClientRect();
  const r = card.getBoundingClientRect();
  if (r.height === 0 || r.top < box.top + box.height / 2) return 0;
  return Math.max(0, Math.ceil(box.bottom - r.top));
}

/** The map view. An unknown map id shows a notice instead of a map. */
export function MapViewer(props: MapViewerProps) {
  const { t, i18n } = useTranslation();
  installViewerTexts(i18n);
  const def = findMap(props.mapId);
  if (!def) {
    return (
      <div className="vld-viewer vld-viewer--unknown" role="alert">
        <p>{t("viewer.unknownMap", { id: props.mapId })}</p>
        {props.notReadyExtra}
      </div>
    );
  }
  return <MapView key={definitionIdentity(def)} def={def} {...props} />;
}

interface ArtworkInfo {
  keyItems: string[];
  quests: number;
}

function MapView({
  def,
  fix = null,
  floor,
  fixOpacity = 1,
  notReadyExtra,
  layersDefaultOpen,
  hideEmptyLayers = true,
  compact = false,
  follow = null,
  ...rest
}: MapViewerProps & { def: MapDefinition }) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const hasMarkerFile = "markerFile" in rest;
  const markerFileProp = rest.markerFile ?? null;
  const [vs, updateVs] = useViewerState();

  // Derived once per definition: the view is recreated when the definition object changes.
  const crs = useMemo(() => mapCrsOf(def), [def]);
  const limits = useMemo(() => zoomLimits(crs), [crs]);
  const floors = useMemo(() => distinctFloors(def.floors), [def]);
  const drawn = mapHasDrawing(def) && notReadyExtra === undefined;
  const viewBox = useMemo(() => usableViewBox(def), [def]);
  const fit = useMemo(() => (viewBox ? artworkFit(crs, viewBox) : null), [crs, viewBox]);
  const insets = drawn && fit ? (def.svg?.insets ?? null) : null;
  const detail = drawn && fit ? (def.svg?.detail ?? null) : null;
  const sideDef = detail?.inline && !insets && !compact && detail.side ? detail.side : null;
  const side = sideDef && vs.sideFloors ? sideDef : null;
  const rasterTrace = def.source?.drawing?.kind === "raster-trace";
  const narrowAtStart = useRef(typeof window !== "undefined" && window.innerWidth < 600).current;

  const [selectedFloor, setSelectedFloor] = useState(() => resolveFloor(floor ?? fix?.floor ?? "ground", floors));
  const [focusedFloor, setFocusedFloor] = useState<string | null>(null);
  const [detailOpen, setDetailOpen] = useState(false);
  const [drawingError, setDrawingError] = useState(() => def.drawing !== null && !mapHasDrawing(def));
  const [artworkInfo, setArtworkInfo] = useState<ArtworkInfo | null>(null);
  const [loadedMarkers, setLoadedMarkers] = useState<ParsedMarkersFile | null>(null);
  const [panelOpenLocal, setPanelOpenLocal] = useState<boolean | null>(null);
  const [keyOpen, setKeyOpen] = useState(!narrowAtStart);
  const [attribOpen, setAttribOpen] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [mapReady, setMapReady] = useState(0);
  const [zoomTick, setZoomTick] = useState(0);

  const following = follow !== null && fix !== null && Number.isFinite(fix.game_x) && Number.isFinite(fix.game_z);
  const storedBearing = vs.bearing[def.id] ?? 0;
  const bearing = following ? normalizeBearing(follow!.bearing) : storedBearing;

  // A new floor from the caller moves the selection.
  useEffect(() => {
    if (floor) setSelectedFloor(resolveFloor(floor, floors));
  }, [floor, floors]);

  const currentFloor = insets ? (focusedFloor ?? "ground") : selectedFloor;
  const collapsed = useMemo(() => new Set(vs.collapsed[def.id] ?? []), [vs.collapsed, def.id]);
  const insetsShown = insets && focusedFloor === null ? insets : null;

  const rootRef = useRef<HTMLDivElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  const rotateRef = useRef<HTMLDivElement>(null);
  const legendRef = useRef<HTMLElement>(null);
  const cursorRef = useRef<HTMLDivElement>(null);
  const mapRef = useRef<L.Map | null>(null);
  const bcrsRef = useRef<BearingCrs | null>(null);
  const northRef = useRef<ReturnType<typeof createNorthControl> | null>(null);
  const artRef = useRef<SVGSVGElement | null>(null);
  const artLayerRef = useRef<ArtworkLayer | null>(null);
  const markersRef = useRef<MarkerLayers | null>(null);
  const playerRef = useRef<L.Marker | null>(null);
  const overlayLayerRef = useRef<L.LayerGroup | null>(null);
  const bearingRef = useRef(bearing);
  const floorName = useCallback((id: string) => floorDisplayName(def, id, language, t("viewer.floor.ground")), [def, language, t]);

  /** The bounds of the first view as game corners. */
  const firstBounds = useCallback((): Corners => {
    if (insetsShown && fit) return fit.rectToGame(insetsShown.extent);
    if (side && fit) return fit.rectToGame(side.extent);
    if (rasterTrace && crs.svgBounds) return crs.svgBounds;
    return crs.bounds;
  }, [insetsShown, side, fit, rasterTrace, crs]);

  /**
   * Fits game corners into the container at the current bearing. In a narrow view the rotation
   * card sits at the bottom centre; the band it covers is left free, so the fitted map (and the
   * insets drawn along its lower edge) starts clear of it.
   */
  const fitTo = useCallback(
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

  /** While the bearing is 0 the map stays near the first view's bounds; turned, it is free. */
  const applyMaxBounds = useCallback(() => {
    const map = mapRef.current;
    if (!map) return;
    if (bearingRef.current !== 0 || following) {
      map.setMaxBounds(undefined as unknown as L.LatLngBounds);
      return;
    }
    const [[x0, z0], [x1, z1]] = firstBounds();
    const w = Math.abs(x1 - x0) / 2;
    const h = Math.abs(z1 - z0) / 2;
    map.setMaxBounds(
      L.latLngBounds(L.latLng(Math.min(z0, z1) - h, Math.min(x0, x1) - w), L.latLng(Math.max(z0, z1) + h, Math.max(x0, x1) + w)),
    );
  }, [firstBounds, following]);

  /** Turns the map, keeping its centre and zoom. */
  const applyBearing = useCallback(
    (b: number) => {
      const map = mapRef.current;
      const bcrs = bcrsRef.current;
      if (!map || !bcrs) return;
      bearingRef.current = b;
      const center = map.getCenter();
      const zoom = map.getZoom();
      bcrs.setBearing(b);
      map.setMaxBounds(undefined as unknown as L.LatLngBounds);
      map.setView(center, zoom, RESET);
      applyMaxBounds();
      northRef.current?.setBearing(b);
      setZoomTick((n) => n + 1);
    },
    [applyMaxBounds],
  );

  const saveBearing = useCallback(
    (b: number) => {
      if (following) return;
      updateVs((s) => ({ ...s, bearing: { ...s.bearing, [def.id]: normalizeBearing(b) } }));
    },
    [following, updateVs, def.id],
  );

  // The map itself: created once per shown definition.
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
    const fitFirst = () => fitTo(firstBounds(), 0);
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

  useEffect(() => {
    if (mapReady) applyMaxBounds();
  }, [mapReady, applyMaxBounds]);

  // The stored bearing changes (the rotation card, another window): turn the map.
  useEffect(() => {
    if (!mapReady || following) return;
    if (bearing !== bearingRef.current) applyBearing(bearing);
  }, [mapReady, bearing, following, applyBearing]);

  // Artwork: loaded, cleaned and built once, then placed over its rectangle.
  useEffect(() => {
    if (!drawn || !mapReady) return;
    let cancelled = false;
    readMapDrawing(def)
      .then((text) => {
        if (cancelled) return;
        const root = sanitizeArtwork(text);
        root.classList.add("va-map");
        showFloor(root, currentFloorRef.current);
        setTheme(root, vsRef.current.mapTheme);
        const info: ArtworkInfo = { keyItems: mapKeyItems(root), quests: questAreaCount(root) };
        if (!vsRef.current.kinds["quest-zone"]) root.classList.add("va-quests-off");
        let rect = viewBox;
        if (fit) {
          if (insets) {
            buildInsets(root, insets);
            rect = insets.extent;
          }
          if (def.svg?.zones) buildZones(root, def.svg.zones);
          if (sideDef) {
            buildSideFloors(root, sideDef);
            showSideFloors(root, vsRef.current.sideFloors);
            if (!insets) rect = sideDef.extent;
          }
          showZoneKind(root, "minefield", vsRef.current.kinds["hazard-mine"] === true);
          showZoneKind(root, "sniper", vsRef.current.kinds["hazard-sniper"] === true);
        }
        artRef.current = root;
        const map = mapRef.current!;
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
        artLayerRef.current = layer;
        setArtworkInfo(info);
        setZoomTick((n) => n + 1);
      })
      .catch((err: unknown) => {
        if (cancelled) return;
        console.error(`harita çizimi yüklenemedi (${def.id}):`, err);
        setDrawingError(true);
      });
    return () => {
      cancelled = true;
      artLayerRef.current?.remove();
      artLayerRef.current = null;
      artRef.current = null;
    };
    // Built once per map; floors, themes and kinds are switched on the same element below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drawn, mapReady]);

  const currentFloorRef = useRef(currentFloor);
  currentFloorRef.current = currentFloor;
  const vsRef = useRef(vs);
  vsRef.current = vs;

  // Markers: given by the caller, or loaded once for this map.
  useEffect(() => {
    if (hasMarkerFile) return;
    let cancelled = false;
    loadMapMarkers(def).then(
      (doc) => {
        if (!cancelled) setLoadedMarkers(doc);
      },
      (err: unknown) => {
        if (!cancelled) console.error(`işaretler yüklenemedi (${def.id}):`, err);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [def, hasMarkerFile]);
  const markerDoc = hasMarkerFile ? markerFileProp : loadedMarkers;
  const markerSet = useMemo(() => buildMarkerSet(def, markerDoc), [def, markerDoc]);

  // The artwork follows floor, theme, kinds, focus and side floors in place.
  useEffect(() => {
    const root = artRef.current;
    if (!root) return;
    showFloor(root, currentFloor);
    root.classList.toggle("va-insets-off", insets !== null && focusedFloor !== null);
  }, [currentFloor, focusedFloor, insets, artworkInfo]);
  useEffect(() => {
    const root = artRef.current;
    if (root) setTheme(root, vs.mapTheme);
  }, [vs.mapTheme, artworkInfo]);
  useEffect(() => {
    const root = artRef.current;
    if (!root) return;
    root.classList.toggle("va-quests-off", !vs.kinds["quest-zone"]);
    showZoneKind(root, "minefield", vs.kinds["hazard-mine"] === true);
    showZoneKind(root, "sniper", vs.kinds["hazard-sniper"] === true);
    markersRef.current?.applyKinds(vs.kinds);
  }, [vs.kinds, artworkInfo]);
  useEffect(() => {
    const root = artRef.current;
    if (!root || !sideDef) return;
    showSideFloors(root, vs.sideFloors);
  }, [vs.sideFloors, sideDef, artworkInfo]);

  // Side floors switched: refit to the new bounds, keeping the bearing.
  const sideOnRef = useRef(side !== null);
  useEffect(() => {
    const on = side !== null;
    if (on === sideOnRef.current) return;
    sideOnRef.current = on;
    if (mapReady && !following) {
      fitTo(firstBounds());
      applyMaxBounds();
    }
  }, [side, mapReady, following, fitTo, firstBounds, applyMaxBounds]);

  // Hatching keeps one screen size at every zoom.
  useEffect(() => {
    const root = artRef.current;
    const map = mapRef.current;
    if (!root || !map || !fit) return;
    scaleZoneHatch(root, 1 / (fit.p * 2 ** map.getZoom()));
  }, [zoomTick, fit, artworkInfo]);

  const legendLeft = useCallback((): number | null => {
    const panel = legendRef.current;
    const container = containerRef.current;
    if (!panel || !container || !panel.classList.contains("is-open")) return null;
    return panel.getBoundingClientRect().left - container.getBoundingClientRect().left;
  }, []);

  const ungroupKind = useCallback((kind: string) => updateVs((s) => ({ ...s, ungrouped: { ...s.ungrouped, [kind]: true } })), [updateVs]);

  // Marker layers: rebuilt when what decides their places changes.
  const outlineKey = `${vs.iconOutline}|${JSON.stringify(vs.kindOutline)}`;
  useEffect(() => {
    const layers = markersRef.current;
    if (!layers || !mapReady) return;
    layers.rebuild(
      {
        def,
        fit,
        insets: insetsShown,
        collapsed,
        side,
        set: markerSet,
        state: vsRef.current,
        language,
        t,
        floorName,
        inlineDetail: detail?.inline === true,
        onUngroup: ungroupKind,
        legendLeft,
      },
      currentFloorRef.current,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mapReady, markerSet, vs.ungrouped, language, insetsShown, collapsed, side, outlineKey, fit]);
  useEffect(() => {
    markersRef.current?.setFloor(currentFloor);
  }, [currentFloor]);

  // Inset headers, panel floor buttons, room numbers and side-floor names in the labels pane.
  const playerInset = useMemo(() => {
    if (!insetsShown || !fit || !fix || !fix.floor || !Number.isFinite(fix.game_x) || !Number.isFinite(fix.game_z)) return null;
    return placeInInsets(insetsShown.groups, fit, fix.floor, fix.game_x, fix.game_z);
  }, [insetsShown, fit, fix]);
  useEffect(() => {
    const layer = overlayLayerRef.current;
    const map = mapRef.current;
    if (!layer || !map) return;
    layer.clearLayers();
    if (!fit) return;
    const widthOf = (x: number, y: number, w: number) =>
      Math.max(24, map.latLngToLayerPoint(toLatLng(fit.toGame(x, y))).distanceTo(map.latLngToLayerPoint(toLatLng(fit.toGame(x + w, y)))) - 6);
    const button = (text: string, className: string, title: string, onClick: () => void, maxWidth: number, action: string) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = className;
      b.textContent = text;
      b.title = title;
      b.dataset.action = action;
      b.style.maxWidth = `${maxWidth}px`;
      L.DomEvent.disableClickPropagation(b);
      b.addEventListener("click", onClick);
      return b;
    };
    const place = (at: Pair, content: HTMLElement, className: string, interactive: boolean) =>
      L.marker(toLatLng(at), {
        pane: "vld-labels",
        interactive,
        keyboard: false,
        icon: L.divIcon({ className, html: content, iconSize: undefined, iconAnchor: [0, 0] }),
      }).addTo(layer);
    if (insetsShown) {
      const root = artRef.current;
      insetsShown.groups.forEach((g) => {
        const isCollapsed = collapsed.has(g.id);
        const name = g.label
          ? pickLocalized(g.label, language)
          : viewBox && (g.source[2] > viewBox[2] / 2 || g.source[3] > viewBox[3] / 2)
            ? t("viewer.insets.floors")
            : t("viewer.insets.building");
        const [tx, ty, tw, th] = g.title;
        const head = button(
          `${isCollapsed ? "▸" : "▾"} ${name}`,
          `vld-inset__head${playerInset?.group.id === g.id ? " vld-inset__head--player" : ""}`,
          t(isCollapsed ? "viewer.insets.expand" : "viewer.insets.collapse", { name }),
          () =>
            updateVs((s) => {
              const list = new Set(s.collapsed[def.id] ?? []);
              if (list.has(g.id)) list.delete(g.id);
              else list.add(g.id);
              return { ...s, collapsed: { ...s.collapsed, [def.id]: [...list] } };
            }),
          widthOf(tx, ty + th, tw),
          "inset-collapse",
        );
        head.setAttribute("aria-expanded", String(!isCollapsed));
        place(fit.toGame(tx, ty + th), head, "vld-inset vld-inset--head", true);
        const groupEl = root?.querySelector(`[data-inset="${CSS.escape(g.id)}"]`);
        groupEl?.classList.toggle("is-collapsed", isCollapsed);
        groupEl?.querySelector(".va-inset-frame")?.classList.toggle("va-inset-player", playerInset?.group.id === g.id);
        if (isCollapsed) return;
        for (const panel of g.panels) {
          if (panel.more) continue;
          const [px, py, pw] = panel.rect;
          const label = panel.drawn ? floorName(panel.floor) : `${floorName(panel.floor)} · ${t("viewer.insets.noDrawing")}`;
          const fb = button(
            label,
            `vld-inset__floor${panel.drawn ? "" : " vld-inset__floor--nodraw"}${g.above ? " vld-inset__floor--above" : ""}`,
            t("viewer.insets.focus"),
            () => setFocusedFloor(panel.floor),
            widthOf(px, py, pw),
            "inset-focus",
          );
          place(fit.toGame(px, py), fb, "vld-inset vld-inset--floor", true);
        }
        for (const room of g.rooms ?? []) {
          place(fit.toGame(room.x, room.y), Object.assign(document.createElement("span"), { textContent: room.t, className: "vld-room__text" }), "vld-room", false);
        }
      });
    }
    if (side) {
      for (const entry of side.floors) {
        if (!entry.label) continue;
        const span = document.createElement("span");
        span.className = "vld-label__text";
        span.textContent = floorName(entry.floor);
        place(fit.toGame(entry.label[0], entry.label[1]), span, "vld-label vld-side-name", false);
      }
    }
    if (detail && detailOpen) {
      for (const room of detail.rooms) {
        if (room.floor !== currentFloor) continue;
        place(fit.toGame(room.x, room.y), Object.assign(document.createElement("span"), { textContent: room.t, className: "vld-room__text" }), "vld-room", false);
      }
    }
    if (detail && !detail.inline && !compact) {
      const [sx, sy, sw, sh] = detail.source;
      const outline = L.polygon(
        [fit.toGame(sx, sy), fit.toGame(sx + sw, sy), fit.toGame(sx + sw, sy + sh), fit.toGame(sx, sy + sh)].map(toLatLng),
        { className: `vld-detail-src${detailOpen ? " is-open" : ""}`, weight: 1.5, dashArray: "5 4", fill: false, interactive: true },
      ).addTo(layer);
      outline.bindTooltip(t("viewer.detail.open"), { sticky: true, className: "vld-tip" });
      outline.on("click", () => openDetail());
      if (!detailOpen) {
        place(fit.toGame(sx, sy), button(t("viewer.detail.open"), "vld-detail-open", t("viewer.detail.open"), () => openDetail(), 240, "detail-open"), "vld-inset", true);
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mapReady, insetsShown, side, collapsed, playerInset, language, zoomTick, detailOpen, currentFloor, artworkInfo, fit]);

  // The player marker.
  useEffect(() => {
    const map = mapRef.current;
    if (!map) return;
    const valid = fix !== null && Number.isFinite(fix.game_x) && Number.isFinite(fix.game_z);
    if (!valid) {
      playerRef.current?.remove();
      playerRef.current = null;
      return;
    }
    const at: Pair = playerInset ? playerInset.at : [fix!.game_x, fix!.game_z];
    let marker = playerRef.current;
    if (!marker) {
      const box = document.createElement("div");
      box.className = "vld-player__body";
      box.innerHTML =
        '<svg viewBox="0 0 40 40" aria-hidden="true" focusable="false"><path class="vld-player__cone" d="M20 20L9 1.5A22 22 0 0 1 31 1.5Z"/><circle class="vld-player__halo" cx="20" cy="20" r="11"/><path class="vld-player__arrow" d="M20 9.5l6 15-6-3.4-6 3.4z"/><circle class="vld-player__dot" cx="20" cy="20" r="2.2"/></svg>';
      marker = L.marker(toLatLng(at), {
        interactive: false,
        keyboard: false,
        zIndexOffset: 100000,
        icon: L.divIcon({ className: "vld-player", html: box, iconSize: [40, 40], iconAnchor: [20, 20] }),
      }).addTo(map);
      playerRef.current = marker;
    } else {
      marker.setLatLng(toLatLng(at));
    }
    const icon = marker.getElement();
    if (icon) {
      icon.classList.toggle("vld-player--outside", fix!.outside_bounds);
      icon.setAttribute("role", "img");
      icon.setAttribute("aria-label", t(fix!.outside_bounds ? "viewer.playerOutside" : "viewer.player"));
      icon.style.opacity = String(fixOpacity * (fix!.outside_bounds ? 0.45 : 1));
      const body = icon.firstElementChild as HTMLElement | null;
      if (body) body.style.transform = `rotate(${playerScreenRotation(crs, def.rotation, fix!, bearing)}deg)`;
    }
  }, [fix, fixOpacity, bearing, playerInset, crs, def.rotation, t, mapReady]);

  // Following: centre on the player with the larger side of the bounds at fitPx.
  useEffect(() => {
    const map = mapRef.current;
    const bcrs = bcrsRef.current;
    if (!map || !bcrs || !following) return;
    const zoom = followZoom(crs, firstBounds(), follow!.fitPx, limits);
    if (zoom === null) return;
    const b = normalizeBearing(follow!.bearing);
    bearingRef.current = b;
    bcrs.setBearing(b);
    northRef.current?.setBearing(b);
    map.setMaxBounds(undefined as unknown as L.LatLngBounds);
    const at: Pair = playerInset ? playerInset.at : [fix!.game_x, fix!.game_z];
    map.setView(toLatLng(at), zoom, RESET);
    // zoomTick follows resizes too.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [following, fix, follow?.fitPx, follow?.bearing, playerInset, mapReady, crs, limits, firstBounds]);

  // Shift and the primary button turn the map freely.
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
  }, [compact, applyBearing, saveBearing, mapReady]);

  // Escape and the quick-view shortcuts.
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
      updateVs((s) => ({ ...s, kinds: presetKinds(PRESETS[n].id) }));
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [compact, updateVs]);

  // Full screen follows the document.
  useEffect(() => {
    const onChange = () => {
      setFullscreen(document.fullscreenElement === rootRef.current || rootRef.current?.classList.contains("is-fs-fallback") === true);
      mapRef.current?.invalidateSize();
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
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

  const openDetail = () => {
    if (!detail) return;
    const next = detail.floors.includes(currentFloor)
      ? currentFloor
      : detail.floors.includes("ground")
        ? "ground"
        : (detail.floors[0] ?? "ground");
    chooseFloor(next);
    setDetailOpen(true);
    if (fit) fitTo(fit.rectToGame(detail.source));
  };
  const closeDetail = () => {
    setDetailOpen(false);
    chooseFloor("ground");
    fitTo(firstBounds());
  };
  const chooseFloor = (id: string) => {
    if (insets) setFocusedFloor(id === "ground" ? null : id);
    else setSelectedFloor(resolveFloor(id, floors));
  };

  // Legend counts.
  const counts = useMemo(() => kindCounts(def, markerSet, drawn && !drawingError, artworkInfo?.quests ?? 0), [def, markerSet, drawn, drawingError, artworkInfo]);
  const sections = useMemo(() => legendRows(counts, hideEmptyLayers), [counts, hideEmptyLayers]);
  const panelOpen = panelOpenLocal ?? vs.panelOpen ?? layersDefaultOpen ?? !narrowAtStart;
  const toggleLegend = () => {
    const next = !panelOpen;
    setPanelOpenLocal(next);
    updateVs((s) => ({ ...s, panelOpen: next }));
    setTimeout(() => mapRef.current?.invalidateSize(), 0);
  };

  const mapName = pickLocalized(def.name, language);
  const layer = def.svg?.layers.find((l) => l.id === currentFloor);
  const floorUndrawn = drawn && !drawingError && layer !== undefined && !layer.drawn && currentFloor !== "ground";
  const showFloorCard = floors.length > 1 && (compact || !(detail?.inline) || insets !== null);
  const drawingAuthor = def.source?.drawing?.author?.trim() ?? "";
  const shortCredit = rasterTrace
    ? drawingAuthor === "" || drawingAuthor.toLowerCase() === COMMUNITY_PROJECT_NAME.toLowerCase()
      ? COMMUNITY_PROJECT_NAME
      : `${drawingAuthor} · ${COMMUNITY_PROJECT_NAME}`
    : t("viewer.attribution.short");

  const style: CSSProperties & Record<string, string> = {};
  for (const [kind, op] of Object.entries(vs.kindOpacity)) style[`--vld-op-${kind}`] = String(op / 100);
  const allCollapsed = insets !== null && insets.groups.every((g) => collapsed.has(g.id));

  const rootClass = [
    "vld-viewer",
    drawn ? "vld-viewer--drawn" : "",
    detail?.inline ? "vld-viewer--floors" : "",
    vs.iconOutline === "kontursuz" ? "vld-viewer--kontursuz" : "",
    compact ? "vld-viewer--compact" : "",
  ]
    .filter(Boolean)
    .join(" ");

  return (
    <div ref={rootRef} className={rootClass} data-map-theme={vs.mapTheme} data-fullscreen={fullscreen ? "true" : "false"} style={style}>
      <div ref={containerRef} className="vld-map" role="region" aria-label={t("viewer.mapArea", { map: mapName })} />

      <div className="vld-cards vld-cards--left">
        {showFloorCard && !insets && (
          <div className="vld-floor vld-card">
            <label>
              <span className="vld-card__label">{t("viewer.floorSelect")}</span>
              <select className="vld-select" value={selectedFloor} onChange={(e) => setSelectedFloor(resolveFloor(e.target.value, floors))}>
                {floors.map((f) => (
                  <option key={f.id} value={f.id}>
                    {floorName(f.id)}
                  </option>
                ))}
              </select>
            </label>
          </div>
        )}
        {floors.length > 1 && insets && (
          <div className="vld-floor vld-card">
            <label>
              <span className="vld-card__label">{t("viewer.floorFocus")}</span>
              <select className="vld-select" value={focusedFloor ?? ""} onChange={(e) => setFocusedFloor(e.target.value === "" ? null : e.target.value)}>
                <option value="">{t("viewer.floorAll")}</option>
                {floors
                  .filter((f) => f.id !== "ground")
                  .map((f) => (
                    <option key={f.id} value={f.id}>
                      {floorName(f.id)}
                    </option>
                  ))}
              </select>
            </label>
            {insetsShown && (
              <button
                type="button"
                className="vld-btn"
                data-action={allCollapsed ? "insets-expand-all" : "insets-collapse-all"}
                onClick={() =>
                  updateVs((s) => ({ ...s, collapsed: { ...s.collapsed, [def.id]: allCollapsed ? [] : insets.groups.map((g) => g.id) } }))
                }
              >
                {t(allCollapsed ? "viewer.insets.expandAll" : "viewer.insets.collapseAll")}
              </button>
            )}
          </div>
        )}
        {drawn && !compact && (
          <div className="vld-theme vld-card" role="group" aria-label={t("viewer.theme.label")}>
            <span className="vld-card__label" aria-hidden="true">
              {t("viewer.theme.label")}
            </span>
            {(["night", "day", "plain"] as MapTheme[]).map((theme) => (
              <button
                key={theme}
                type="button"
                className="vld-seg"
                data-action={`theme-${theme}`}
                aria-pressed={vs.mapTheme === theme}
                onClick={() => updateVs((s) => ({ ...s, mapTheme: theme }))}
              >
                {t(`viewer.theme.${theme}`)}
              </button>
            ))}
          </div>
        )}
      </div>

      {!compact && (
        <div ref={rotateRef} className="vld-rotate vld-card" role="group" aria-label={t("viewer.rotate.label")} title={t("viewer.rotate.hint")}>
          <button type="button" className="vld-tool" data-action="rotate-left" aria-label={t("viewer.rotate.left")} title={t("viewer.rotate.left")} onClick={() => saveBearing(bearingLeft(bearing))}>
            ⟲
          </button>
          <input
            type="range"
            min={0}
            max={359}
            step={1}
            value={Math.round(bearing) % 360}
            aria-label={t("viewer.rotate.angle")}
            onChange={(e) => saveBearing(Number(e.target.value))}
          />
          <span className="vld-rotate__value">{Math.round(bearing) % 360}°</span>
          <button type="button" className="vld-tool" data-action="rotate-right" aria-label={t("viewer.rotate.right")} title={t("viewer.rotate.right")} onClick={() => saveBearing(bearingRight(bearing))}>
            ⟳
          </button>
          <button type="button" className="vld-tool" data-action="rotate-reset" aria-label={t("viewer.rotate.reset")} title={t("viewer.rotate.reset")} disabled={bearing === 0} onClick={() => saveBearing(0)}>
            N
          </button>
        </div>
      )}

      <div className="vld-notices">
        {!drawn && (
          <div className="vld-notready vld-card" role="status">
            <strong>{t("viewer.notReady")}</strong>
            <p>{t("viewer.notReadyHint")}</p>
            {notReadyExtra}
          </div>
        )}
        {drawn && def.status !== "ready" && (
          <div className="vld-badge" role="status">
            {t(`viewer.status.${def.status}`)}
          </div>
        )}
        {floorUndrawn && (
          <div className="vld-floornote vld-card" role="status">
            {t("viewer.floorNoDrawing")}
          </div>
        )}
        {drawn && drawingError && (
          <div className="vld-notready vld-notready--error vld-card" role="alert">
            {t("viewer.drawingError")}
          </div>
        )}
        {fix?.outside_bounds && (
          <div className="vld-outside vld-card" role="status">
            {t("viewer.outsideBounds")}
          </div>
        )}
      </div>

      {detail && !compact && (detail.inline || detailOpen) && (
        <div className={`vld-detail vld-card${detail.inline ? " vld-detail--inline" : ""}`} role="group" aria-label={detail.name ? pickLocalized(detail.name, language) : t("viewer.detail.floor")}>
          {!detail.inline && detail.name && <h3 className="vld-detail__name">{pickLocalized(detail.name, language)}</h3>}
          <span className="vld-card__label">{t("viewer.detail.floor")}</span>
          <div className="vld-detail__tabs">
            {detail.floors.map((f) => (
              <button key={f} type="button" className="vld-seg" data-action="detail-floor" aria-pressed={currentFloor === f} onClick={() => chooseFloor(f)}>
                {floorName(f)}
              </button>
            ))}
          </div>
          {detail.inline && (
            <button
              type="button"
              className="vld-btn"
              data-action="detail-focus"
              title={t("viewer.detail.focusTitle")}
              onClick={() => {
                if (!fit) return;
                fitTo(fit.rectToGame(detail.extents[currentFloor] ?? detail.source));
                setDetailOpen(true);
              }}
            >
              {t("viewer.detail.focus")}
            </button>
          )}
          {detailOpen && (
            <button type="button" className="vld-btn" data-action="detail-back" onClick={closeDetail}>
              {t("viewer.detail.back")}
            </button>
          )}
          {!detail.inline && <p className="vld-detail__hint">{t("viewer.detail.hint")}</p>}
        </div>
      )}

      {!compact && (
        <button
          type="button"
          className="vld-fs vld-tool"
          data-action="fullscreen"
          aria-pressed={fullscreen}
          aria-label={t(fullscreen ? "viewer.fullscreen.exit" : "viewer.fullscreen.enter")}
          title={t(fullscreen ? "viewer.fullscreen.exit" : "viewer.fullscreen.enter")}
          onClick={() => void toggleFullscreen()}
        >
          {fullscreen ? "⤡" : "⤢"}
        </button>
      )}

      <Legend
        ref={legendRef}
        sections={sections}
        state={vs}
        update={updateVs}
        open={panelOpen}
        onToggle={toggleLegend}
        presets={!compact}
        sideFloors={sideDef !== null}
      />

      <div className="vld-bottom-left">
        {drawn && !compact && !drawingError && vs.mapTheme === "day" && artworkInfo && (
          <div className="vld-key vld-card">
            <button type="button" className="vld-key__head" data-action="toggle-key" aria-expanded={keyOpen} title={t("viewer.key.toggle")} onClick={() => setKeyOpen((o) => !o)}>
              {t("viewer.key.title")}
            </button>
            {keyOpen && (
              <div className="vld-key__body">
                <div className="vld-key__map">{mapName}</div>
                {floors.length > 1 && !insetsShown && <div className="vld-key__floor">{floorName(currentFloor)}</div>}
                <div className="vld-key__brand">{t("viewer.key.brand")}</div>
                <ul className="vld-key__items">
                  {artworkInfo.keyItems.map((item) => (
                    <li key={item}>
                      <span className={`vld-key__swatch vld-key__swatch--${item}`} aria-hidden="true" />
                      {t(`viewer.key.items.${item}`)}
                    </li>
                  ))}
                </ul>
              </div>
            )}
          </div>
        )}
        <div ref={cursorRef} className="vld-cursor" aria-live="off" />
      </div>

      <div className="vld-attrib">
        <button type="button" className="vld-attrib__toggle" data-action="toggle-attribution" aria-expanded={attribOpen} title={t("viewer.attribution.toggle")} onClick={() => setAttribOpen((o) => !o)}>
          {shortCredit}
        </button>
        {attribOpen && <p className="vld-attrib__text">{t("viewer.attribution.text")}</p>}
      </div>
    </div>
  );
}

/** The map key's entries in order, for tests and pages that list them. */
export const MAP_KEY_ENTRY_NAMES: readonly string[] = MAP_KEY_ENTRIES.map(([name]) => name);
