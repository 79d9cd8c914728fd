// The one map component of the pages: a map's drawing on a planar, zoomable and rotatable map
// with its grid, floors, insets, zones, markers, labels and the player's live position, with the
// cards around it (floors, themes, rotation, legend, key, notices). In the minimap it runs compact
// and follows the player. This file keeps the view's state, its bounds and bearing, and puts the
// parts together: the map itself (mapView.ts), its layers, floors and insets, the player, the cards
// and the inputs each live in a file of their own beside it.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import L from "leaflet";
import "leaflet/dist/leaflet.css";
import "./MapViewer.css";
import type { PositionFix } from "../shared/hooks";
import { ownValue } from "../shared/own";
import { distinctFloors, floorDisplayName, mapCrsOf, pickLocalized, usableViewBox, type Corners, type MapDefinition } from "./definition";
import { definitionIdentity, findMap, mapHasDrawing } from "./registry";
import type { ParsedMarkersFile } from "./markers";
import { artworkFit, normalizeBearing, zoomLimits } from "./crs";
import { RESET, type ArtworkLayer, type BearingCrs, type createNorthControl } from "./leaflet";
import type { MarkerLayers } from "./markerLayers";
import { useFitTo, useLeafletMap } from "./mapView";
import { kindCounts, legendRows } from "./legendModel";
import { Legend } from "./Legend";
import { installViewerTexts } from "./texts";
import { useViewerState } from "./useViewerState";
import { useArtwork, useArtworkSwitches, useMarkerLayers, useMarkerSet, useZoneHatch, type ArtworkInfo, type MapViewRefs } from "./layers";
import { resolveFloor, useInsetLabels, usePlayerInset } from "./floors";
import { useFollowPlayer, usePlayerMarker, type FollowMode } from "./player";
import { Attribution, DetailCard, FloorCards, FullscreenButton, MapKey, Notices, RotateCard, ThemeCard } from "./controls";
import { useDragRotate, useFullscreen, useViewerKeys } from "./interaction";

export type { FollowMode } from "./player";
export { COMMUNITY_PROJECT_NAME, MAP_KEY_ENTRY_NAMES } from "./controls";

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
  const [mapReady, setMapReady] = useState(0);
  const [zoomTick, setZoomTick] = useState(0);

  const following = follow !== null && fix !== null && Number.isFinite(fix.game_x) && Number.isFinite(fix.game_z);
  const storedBearing = ownValue(vs.bearing, def.id) ?? 0;
  const bearing = following ? normalizeBearing(follow!.bearing) : storedBearing;

  // A new floor from the caller moves the selection.
  useEffect(() => {
    if (floor) setSelectedFloor(resolveFloor(floor, floors));
  }, [floor, floors]);

  const currentFloor = insets ? (focusedFloor ?? "ground") : selectedFloor;
  const collapsed = useMemo(() => new Set(ownValue(vs.collapsed, def.id)), [vs.collapsed, def.id]);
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
  const currentFloorRef = useRef(currentFloor);
  currentFloorRef.current = currentFloor;
  const vsRef = useRef(vs);
  vsRef.current = vs;
  const refs: MapViewRefs = { mapRef, artRef, artLayerRef, markersRef, currentFloorRef, vsRef };
  const floorName = useCallback((id: string) => floorDisplayName(def, id, language, t("viewer.floor.ground")), [def, language, t]);

  /** The bounds of the first view as game corners. */
  const firstBounds = useCallback((): Corners => {
    if (insetsShown && fit) return fit.rectToGame(insetsShown.extent);
    if (side && fit) return fit.rectToGame(side.extent);
    if (rasterTrace && crs.svgBounds) return crs.svgBounds;
    return crs.bounds;
  }, [insetsShown, side, fit, rasterTrace, crs]);

  const fitTo = useFitTo(mapRef, containerRef, rotateRef, bearingRef, crs, limits);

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

  useLeafletMap({
    containerRef, cursorRef, mapRef, bcrsRef, northRef, overlayLayerRef, markersRef, artLayerRef, playerRef, bearingRef,
    def, crs, limits, drawn, bearing, t, fitFirst: () => fitTo(firstBounds(), 0), setZoomTick, setMapReady,
  });

  useEffect(() => {
    if (mapReady) applyMaxBounds();
  }, [mapReady, applyMaxBounds]);

  // The stored bearing changes (the rotation card, another window): turn the map.
  useEffect(() => {
    if (!mapReady || following) return;
    if (bearing !== bearingRef.current) applyBearing(bearing);
  }, [mapReady, bearing, following, applyBearing]);

  useArtwork(refs, { def, drawn, mapReady, crs, fit, viewBox, insets, sideDef, setArtworkInfo, setDrawingError, setZoomTick });
  const markerSet = useMarkerSet(def, { has: hasMarkerFile, file: markerFileProp }, loadedMarkers, setLoadedMarkers);
  useArtworkSwitches(refs, { currentFloor, focusedFloor, insets, sideDef, vs, artworkInfo });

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

  useZoneHatch(refs, zoomTick, fit, artworkInfo);

  const legendLeft = useCallback((): number | null => {
    const panel = legendRef.current;
    const container = containerRef.current;
    if (!panel || !container || !panel.classList.contains("is-open")) return null;
    return panel.getBoundingClientRect().left - container.getBoundingClientRect().left;
  }, []);

  const ungroupKind = useCallback((kind: string) => updateVs((s) => ({ ...s, ungrouped: { ...s.ungrouped, [kind]: true } })), [updateVs]);

  useMarkerLayers(refs, {
    mapReady,
    markerSet,
    vs,
    currentFloor,
    context: { def, fit, insets: insetsShown, collapsed, side, language, t, floorName, inlineDetail: detail?.inline === true, onUngroup: ungroupKind, legendLeft },
  });

  const chooseFloor = (id: string) => {
    if (insets) setFocusedFloor(id === "ground" ? null : id);
    else setSelectedFloor(resolveFloor(id, floors));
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

  const playerInset = usePlayerInset(insetsShown, fit, fix);
  useInsetLabels({
    mapRef, artRef, overlayLayerRef, def, fit, viewBox, insetsShown, side, detail, detailOpen, compact, collapsed, playerInset,
    currentFloor, language, t, mapReady, zoomTick, artworkInfo, floorName, updateVs, setFocusedFloor, openDetail,
  });
  usePlayerMarker({ mapRef, playerRef, fix, fixOpacity, bearing, playerInset, crs, rotation: def.rotation, t, mapReady });
  useFollowPlayer({ mapRef, bcrsRef, northRef, bearingRef, following, follow, fix, playerInset, mapReady, crs, limits, firstBounds });
  useDragRotate({ containerRef, mapRef, bearingRef, compact, applyBearing, saveBearing, mapReady });
  const { fullscreen, setFullscreen, toggleFullscreen } = useFullscreen(rootRef, mapRef);
  useViewerKeys({ rootRef, mapRef, markersRef, compact, update: updateVs, setFullscreen });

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

  const style: CSSProperties & Record<string, string> = {};
  for (const [kind, op] of Object.entries(vs.kindOpacity)) style[`--vld-op-${kind}`] = String(op / 100);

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
        <FloorCards
          def={def}
          floors={floors}
          insets={insets}
          insetsShown={insetsShown}
          showFloorCard={showFloorCard}
          selectedFloor={selectedFloor}
          focusedFloor={focusedFloor}
          collapsed={collapsed}
          floorName={floorName}
          onSelectFloor={(id) => setSelectedFloor(resolveFloor(id, floors))}
          onFocusFloor={setFocusedFloor}
          update={updateVs}
        />
        {drawn && !compact && <ThemeCard theme={vs.mapTheme} update={updateVs} />}
      </div>

      {!compact && <RotateCard cardRef={rotateRef} bearing={bearing} onBearing={saveBearing} />}

      <Notices drawn={drawn} status={def.status} floorUndrawn={floorUndrawn} drawingError={drawingError} outside={fix?.outside_bounds === true} notReadyExtra={notReadyExtra} />

      {detail && !compact && (detail.inline || detailOpen) && (
        <DetailCard
          detail={detail}
          detailOpen={detailOpen}
          currentFloor={currentFloor}
          language={language}
          floorName={floorName}
          onFloor={chooseFloor}
          onFocus={() => {
            if (!fit) return;
            fitTo(fit.rectToGame(ownValue(detail.extents, currentFloor) ?? detail.source));
            setDetailOpen(true);
          }}
          onBack={closeDetail}
        />
      )}

      {!compact && <FullscreenButton fullscreen={fullscreen} onToggle={() => void toggleFullscreen()} />}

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
          <MapKey
            open={keyOpen}
            onToggle={() => setKeyOpen((o) => !o)}
            mapName={mapName}
            floorLabel={floors.length > 1 && !insetsShown ? floorName(currentFloor) : null}
            keyItems={artworkInfo.keyItems}
          />
        )}
        <div ref={cursorRef} className="vld-cursor" aria-live="off" />
      </div>

      <Attribution rasterTrace={rasterTrace} author={def.source?.drawing?.author?.trim() ?? ""} />
    </div>
  );
}
