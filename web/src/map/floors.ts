// Floors and insets of the map view: which floor a wish resolves to, where the player stands in
// the inset panels, and the labels pane over the drawing (inset headers, the panels' floor
// buttons, room numbers, side-floor names and the outline of a detail plan).
import { useEffect, useMemo, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import type { TFunction } from "i18next";
import L from "leaflet";
import type { PositionFix } from "../shared/hooks";
import { pickLocalized, type DetailPlan, type DetailSide, type MapDefinition, type MapInsets, type Pair, type Rect4 } from "./definition";
import type { ArtworkFit } from "./crs";
import { toLatLng } from "./leaflet";
import { placeInInsets, type InsetPlace } from "./placement";
import { toggleCollapsed, type ViewerState } from "./viewerState";

/** The floor to show for a wished one: the wish if the map has it, else the ground, else the first. */
export function resolveFloor(id: string | null | undefined, floors: { id: string }[]): string {
  if (id && floors.some((f) => f.id === id)) return id;
  if (floors.some((f) => f.id === "ground")) return "ground";
  return floors[0]?.id ?? "ground";
}

/** The inset panel and point the player's fix falls in, when insets are shown. */
export function usePlayerInset(insetsShown: MapInsets | null, fit: ArtworkFit | null, fix: PositionFix | null): InsetPlace | null {
  return useMemo(() => {
    if (!insetsShown || !fit || !fix || !fix.floor || !Number.isFinite(fix.game_x) || !Number.isFinite(fix.game_z)) return null;
    return placeInInsets(insetsShown.groups, fit, fix.floor, fix.game_x, fix.game_z);
  }, [insetsShown, fit, fix]);
}

interface LabelArgs {
  mapRef: MutableRefObject<L.Map | null>;
  artRef: MutableRefObject<SVGSVGElement | null>;
  overlayLayerRef: MutableRefObject<L.LayerGroup | null>;
  def: MapDefinition;
  fit: ArtworkFit | null;
  viewBox: Rect4 | null;
  insetsShown: MapInsets | null;
  side: DetailSide | null;
  detail: DetailPlan | null;
  detailOpen: boolean;
  compact: boolean;
  collapsed: ReadonlySet<string>;
  playerInset: InsetPlace | null;
  currentFloor: string;
  language: string;
  t: TFunction;
  mapReady: number;
  zoomTick: number;
  artworkInfo: unknown;
  floorName: (id: string) => string;
  updateVs: (change: (s: ViewerState) => ViewerState) => void;
  setFocusedFloor: Dispatch<SetStateAction<string | null>>;
  openDetail: () => void;
}

/** Inset headers, panel floor buttons, room numbers and side-floor names in the labels pane. */
export function useInsetLabels(a: LabelArgs): void {
  const { mapReady, insetsShown, side, collapsed, playerInset, language, zoomTick, detailOpen, currentFloor, artworkInfo, fit } = a;
  useEffect(() => {
    const { def, viewBox, detail, compact, t, floorName, updateVs, setFocusedFloor, openDetail } = a;
    const layer = a.overlayLayerRef.current;
    const map = a.mapRef.current;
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
      const root = a.artRef.current;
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
          () => updateVs((s) => toggleCollapsed(s, def.id, g.id)),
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
}
