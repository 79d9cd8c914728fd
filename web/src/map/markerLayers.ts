// The markers and area labels of a shown map on the map library: one layer per kind, placed by
// floor into insets and side floors, spread apart where they overlap, dimmed on other floors, with
// names on hover or pinned and a detail card. Every text from a document reaches the page as DOM
// text, never as markup.
import L from "leaflet";
import type { TFunction } from "i18next";
import { pickLocalized, type DetailSide, type MapDefinition, type MapInsets } from "./definition";
import type { ArtworkFit } from "./crs";
import { declutter, deoverlapLabels, labelBox, type DeclutterItem, type DeclutterSlot } from "./declutter";
import { isExtractKind, kindDrawnSize, kindHasCut, kindIconMarkup, kindInfo, kindSection } from "./kinds";
import { buildMarkerCard, el, langOf, markerDetailLine } from "./markerCard";
import {
  ROOF_FLOORS,
  isMarkerOff,
  labelSideCopies,
  markerGamePosition,
  markerZOffset,
  placeInInsets,
  placeOnSideFloor,
  type MapMarker,
} from "./placement";
import type { Pair } from "./definition";
import { effectiveOutline, type ViewerState } from "./viewerState";

export interface MarkerSet {
  labels: MapMarker[];
  markers: MapMarker[];
  groups: MapMarker[];
}

export interface MarkerContext {
  def: MapDefinition;
  fit: ArtworkFit | null;
  insets: MapInsets | null;
  collapsed: ReadonlySet<string>;
  side: DetailSide | null;
  set: MarkerSet;
  state: ViewerState;
  language: string;
  t: TFunction;
  floorName: (id: string) => string;
  inlineDetail: boolean;
  onUngroup: (kind: string) => void;
  /** Container x of the open legend panel's left edge, or null when it is closed. */
  legendLeft: () => number | null;
}

interface Entry {
  m: MapMarker;
  key: string;
  at: Pair;
  group: string | null;
  inset: boolean;
  side: boolean;
  auto: boolean;
  label: boolean;
  slot?: DeclutterSlot;
  index: number;
  off: boolean;
  lm?: L.Marker;
  pinKey: string;
  nameTip?: L.Tooltip;
}

/** A marker whose icon carries an accessible name: its own name and its kind's. */
const NamedMarker = L.Marker.extend({
  _initIcon(this: L.Marker & { _icon?: HTMLElement; options: L.MarkerOptions & { ariaLabel?: string } }) {
    (L.Marker.prototype as unknown as { _initIcon: () => void })._initIcon.call(this);
    if (this._icon && this.options.ariaLabel) this._icon.setAttribute("aria-label", this.options.ariaLabel);
  },
}) as unknown as new (latlng: L.LatLng, options: L.MarkerOptions & { ariaLabel?: string }) => L.Marker;

const SPREAD_MAPS = new Set(["labs", "icebreaker"]);
const NOT_DECLUTTERED = (kind: string) => kind === "loose-loot" || kindSection(kind) === "containers";

export class MarkerLayers {
  private readonly map: L.Map;
  private readonly layers = new Map<string, L.FeatureGroup>();
  private entries: Entry[] = [];
  private byLeaflet = new WeakMap<L.Marker, Entry>();
  private readonly byKey = new Map<string, Entry>();
  private readonly pins = new Set<string>();
  private readonly icons = new Map<string, L.DivIcon>();
  private ctx: MarkerContext | null = null;
  private floor = "ground";
  private readonly hoverTip: L.Tooltip;
  private hoverEntry: Entry | null = null;
  private popup: L.Popup | null = null;

  constructor(map: L.Map) {
    this.map = map;
    this.hoverTip = L.tooltip({ className: "vld-tip vld-tip--side", direction: "right", opacity: 1 });
    map.on("zoomend", this.deoverlap, this);
  }

  destroy(): void {
    this.clear();
    this.map.off("zoomend", this.deoverlap, this);
  }

  /** Rebuilds every layer from the context; the pins survive. */
  rebuild(ctx: MarkerContext, floor: string): void {
    this.clear();
    this.ctx = ctx;
    this.floor = floor;
    const { def, fit, insets, side, set, state } = ctx;
    const rotation = def.rotation;
    const entries: Entry[] = [];
    const add = (e: Omit<Entry, "index" | "off" | "pinKey">) => {
      entries.push({ ...e, index: entries.length, off: false, pinKey: e.key });
    };
    const byKind = new Map<string, MapMarker[]>();
    for (const m of set.markers) byKind.set(m.kind, [...(byKind.get(m.kind) ?? []), m]);
    const groupsByKind = new Map<string, MapMarker[]>();
    for (const g of set.groups) groupsByKind.set(g.kind, [...(groupsByKind.get(g.kind) ?? []), g]);
    const shown: MapMarker[] = [];
    for (const [kind, list] of byKind) if (!(groupsByKind.has(kind) && !state.ungrouped[kind])) shown.push(...list);
    for (const [kind, list] of groupsByKind) if (!state.ungrouped[kind]) shown.push(...list);

    for (const m of shown) {
      const [x, z] = markerGamePosition(m, rotation);
      let at: Pair = [x, z];
      let group: string | null = null;
      let inset = false;
      if (insets && fit && m.floor && m.floor !== "ground" && !m.roof) {
        const placed = placeInInsets(insets.groups, fit, m.floor, x, z);
        if (placed) {
          if (ctx.collapsed.has(placed.group.id)) continue;
          at = placed.at;
          group = placed.group.id;
          inset = true;
        }
      }
      const auto = !!insets && !inset && isExtractKind(m.kind) && !!m.floor && m.floor !== "ground";
      add({ m, key: m.id, at, group, inset, side: false, auto, label: false });
      if (!fit) continue;
      if (m.roof) {
        for (const roofFloor of ROOF_FLOORS) {
          const inPanel = insets ? placeInInsets(insets.groups, fit, roofFloor, x, z) : null;
          if (inPanel) {
            if (!ctx.collapsed.has(inPanel.group.id)) {
              add({ m, key: `${m.id}~side`, at: inPanel.at, group: inPanel.group.id, inset: true, side: true, auto: false, label: false });
            }
            break;
          }
          const onSide = side ? placeOnSideFloor(side, fit, roofFloor, x, z) : null;
          if (onSide) {
            add({ m, key: `${m.id}~side`, at: onSide.at, group: null, inset: true, side: true, auto: false, label: false });
            break;
          }
        }
      } else if (side && m.floor) {
        const onSide = placeOnSideFloor(side, fit, m.floor, x, z);
        if (onSide) add({ m, key: `${m.id}~side`, at: onSide.at, group: null, inset: true, side: true, auto: false, label: false });
      }
    }
    for (const l of set.labels) {
      const [x, z] = markerGamePosition(l, rotation);
      add({ m: l, key: l.id, at: [x, z], group: null, inset: false, side: false, auto: false, label: true });
      if (side && fit && l.floors && l.floors.length > 0) {
        labelSideCopies(side, fit, l.floors, x, z).forEach((p, i) =>
          add({ m: l, key: `${l.id}~side${i}`, at: p, group: null, inset: true, side: true, auto: false, label: true }),
        );
      }
    }

    // Spread overlapping markers on the same floor context.
    const candidates = entries.filter((e) => !e.label && !NOT_DECLUTTERED(e.m.kind));
    const items: DeclutterItem[] = candidates.map((e) => ({
      x: e.at[0],
      z: e.at[1],
      context: e.side ? `side|${e.m.floor ?? "ground"}` : e.group ? `${e.group}|${e.m.floor ?? "ground"}` : (e.m.floor ?? "ground"),
      name: pickLocalized(e.m.name, ctx.language),
      named: isExtractKind(e.m.kind),
      radius: SPREAD_MAPS.has(def.id) && kindSection(e.m.kind) === "spawns" ? 1 : 6,
    }));
    for (const [i, slot] of declutter(items)) candidates[i].slot = { ...slot, lead: candidates[slot.lead].index, members: slot.members.map((j) => candidates[j].index) };
    for (const e of entries) {
      if (e.slot && e.slot.lead !== e.index) e.pinKey = entries[e.slot.lead].key;
    }
    this.entries = entries;

    for (const e of entries) {
      this.byKey.set(e.key, e);
      if (e.label) {
        this.layer("label").addLayer(this.makeLabel(e));
        continue;
      }
      e.off = isMarkerOff(e.m, floor, e.inset, e.auto);
      const lm = new NamedMarker(L.latLng(e.at[1], e.at[0]), {
        ariaLabel: `${pickLocalized(e.m.name, ctx.language)} — ${pickLocalized(kindInfo(e.m.kind)!.name, ctx.language)}`,
        icon: this.iconFor(e),
        keyboard: true,
        riseOnHover: true,
        zIndexOffset: markerZOffset(e.m.kind, e.off),
      });
      e.lm = lm;
      this.byLeaflet.set(lm, e);
      this.layer(e.m.kind).addLayer(lm);
    }
    for (const e of entries) this.refreshName(e);
    this.applyKinds(state.kinds);
    this.applyLabelFloors();
  }

  /** Re-evaluates the dimmed state and label floors for a new current floor. */
  setFloor(floor: string): void {
    this.floor = floor;
    for (const e of this.entries) {
      if (e.label || !e.lm) continue;
      const off = isMarkerOff(e.m, floor, e.inset, e.auto);
      if (off === e.off) continue;
      e.off = off;
      e.lm.setIcon(this.iconFor(e));
      e.lm.setZIndexOffset(markerZOffset(e.m.kind, off));
    }
    this.applyLabelFloors();
  }

  /** Puts each kind's layer on the map while the kind is visible. */
  applyKinds(kinds: Record<string, boolean>): void {
    for (const [kind, layer] of this.layers) {
      const on = kinds[kind] === true;
      if (on && !this.map.hasLayer(layer)) this.map.addLayer(layer);
      else if (!on && this.map.hasLayer(layer)) this.map.removeLayer(layer);
    }
    this.deoverlap();
  }

  /** Closes an open detail card; true when there was one. */
  closePopup(): boolean {
    if (this.popup && this.map.hasLayer(this.popup)) {
      this.map.closePopup(this.popup);
      return true;
    }
    return false;
  }

  /** Clears every pinned name; true when there were any. */
  clearPins(): boolean {
    if (this.pins.size === 0) return false;
    this.pins.clear();
    for (const e of this.entries) this.refreshName(e);
    return true;
  }

  hasPins(): boolean {
    return this.pins.size > 0;
  }

  /** Hides labels that overlap an earlier visible one, in drawing order. */
  deoverlap(): void {
    const labels = this.entries.filter((e) => e.label && e.lm);
    const boxes = labels.map((e) => {
      const icon = e.lm!.getElement();
      if (!icon || !this.map.hasLayer(e.lm!)) return null;
      const text = icon.firstElementChild as HTMLElement | null;
      const p = this.map.latLngToContainerPoint(e.lm!.getLatLng());
      return labelBox(p.x, p.y, text?.textContent ?? "", text?.offsetWidth, text?.offsetHeight);
    });
    const visible = deoverlapLabels(boxes);
    labels.forEach((e, i) => {
      const icon = e.lm!.getElement();
      if (icon) icon.style.visibility = visible[i] || !boxes[i] ? "" : "hidden";
    });
  }

  private clear(): void {
    this.closePopup();
    this.map.closeTooltip(this.hoverTip);
    for (const layer of this.layers.values()) {
      layer.off();
      if (this.map.hasLayer(layer)) this.map.removeLayer(layer);
    }
    this.layers.clear();
    this.byKey.clear();
    this.entries = [];
    this.byLeaflet = new WeakMap();
  }

  private layer(kind: string): L.FeatureGroup {
    let layer = this.layers.get(kind);
    if (!layer) {
      layer = L.featureGroup();
      if (kind !== "label") {
        layer.on("mouseover", (ev) => this.showHover(ev.propagatedFrom as L.Marker));
        layer.on("mouseout", () => this.hideHover());
        layer.on("click", (ev) => this.openCard(ev.propagatedFrom as L.Marker));
      }
      this.layers.set(kind, layer);
    }
    return layer;
  }

  private iconFor(e: Entry): L.DivIcon {
    const ctx = this.ctx!;
    const kind = e.m.kind;
    const size = kindDrawnSize(kind);
    const dx = e.slot?.dx ?? 0;
    const dy = e.slot?.dy ?? 0;
    const count = e.m.isGroup ? (e.m.count ?? 0) : 0;
    const own = ctx.state.kindOutline[kind];
    const outline = own && kindHasCut(kind) ? effectiveOutline(ctx.state, kind) : null;
    const key = `${kind}|${e.off}|${dx}|${dy}|${count}|${e.m.isGroup ? 1 : 0}|${outline ?? ""}`;
    let icon = this.icons.get(key);
    if (!icon) {
      const classes = ["vld-mk", `vld-k-${kind}`];
      if (e.off) classes.push("vld-mk--off");
      if (e.m.isGroup && count > 0) classes.push("vld-mk--group");
      if (outline) classes.push(`vld-cut--${outline}`);
      const badge = e.m.isGroup && count > 1 ? `<span class="vld-mk__count">×${count}</span>` : "";
      icon = L.divIcon({
        className: classes.join(" "),
        html: kindIconMarkup(kind, "vld-g") + badge,
        iconSize: [size, size],
        iconAnchor: [size / 2 - dx, size / 2 - dy],
        tooltipAnchor: [dx, dy],
        popupAnchor: [dx, dy - size / 2],
      });
      this.icons.set(key, icon);
    }
    return icon;
  }

  private makeLabel(e: Entry): L.Marker {
    const ctx = this.ctx!;
    const box = el("span", "vld-label__text", pickLocalized(e.m.name, ctx.language));
    box.lang = langOf(e.m.name, ctx.language);
    const lm = L.marker(L.latLng(e.at[1], e.at[0]), {
      pane: "vld-labels",
      interactive: false,
      keyboard: false,
      icon: L.divIcon({
        className: `vld-label vld-k-label${e.side ? " vld-label--side" : ""}`,
        html: box,
        iconSize: undefined,
      }),
    });
    e.lm = lm;
    return lm;
  }

  private applyLabelFloors(): void {
    const layer = this.layers.get("label");
    if (!layer) return;
    for (const e of this.entries) {
      if (!e.label || !e.lm) continue;
      const on = e.side || !e.m.floors || e.m.floors.length === 0 || e.m.floors.includes(this.floor);
      if (on && !layer.hasLayer(e.lm)) layer.addLayer(e.lm);
      else if (!on && layer.hasLayer(e.lm)) layer.removeLayer(e.lm);
    }
    this.deoverlap();
  }

  /** Draws or removes the permanent name under a cluster lead or a lone marker. */
  private refreshName(e: Entry): void {
    if (e.label || !e.lm) return;
    const lead = !e.slot || e.slot.lead === e.index;
    const members = e.slot ? e.slot.members.map((i) => this.entries[i]) : [e];
    const auto = e.slot ? members.some((m) => m.auto) : e.auto;
    const pinned = this.pins.has(e.pinKey);
    const show = lead && (pinned || auto);
    if (e.nameTip) {
      this.layer(e.m.kind).removeLayer(e.nameTip);
      e.nameTip = undefined;
    }
    if (!show) return;
    const ctx = this.ctx!;
    const r = kindDrawnSize(e.m.kind) / 2;
    const dx = (e.slot?.dx ?? 0) + (e.slot?.labelDx ?? 0);
    const dy = (e.slot?.dy ?? 0) + (e.slot?.labelDy ?? 0) + r + 2;
    const text = e.slot ? e.slot.label : pickLocalized(e.m.name, ctx.language);
    const tip = L.tooltip({
      permanent: true,
      direction: "bottom",
      interactive: false,
      opacity: 1,
      offset: [dx, dy],
      className: `vld-tip vld-pin ${pinned ? "vld-pin--on" : "vld-pin--auto"}`,
    })
      .setLatLng(e.lm.getLatLng())
      .setContent(el("span", "vld-pin__text", text));
    e.nameTip = tip;
    this.layer(e.m.kind).addLayer(tip);
  }

  private showHover(lm: L.Marker): void {
    const e = this.byLeaflet.get(lm);
    const ctx = this.ctx;
    if (!e || !ctx) return;
    if (e.nameTip && this.pins.has(e.pinKey)) return;
    this.hoverEntry = e;
    const content = el("div", "vld-tip__body");
    const name = el("div", "vld-tip__name", pickLocalized(e.m.name, ctx.language));
    name.lang = langOf(e.m.name, ctx.language);
    content.appendChild(name);
    const detail = markerDetailLine(e.m, ctx.t, ctx.language);
    if (detail) content.appendChild(el("div", "vld-tip__req", detail));
    const r = kindDrawnSize(e.m.kind) / 2;
    this.hoverTip.options.direction = "right";
    this.hoverTip.options.offset = L.point(r + 8, 0);
    this.hoverTip.setContent(content);
    lm.bindTooltip(this.hoverTip).openTooltip();
    // Open to the left when the name would reach under the legend panel or past the map's edge.
    const tipEl = this.hoverTip.getElement();
    if (tipEl) {
      const p = this.map.latLngToContainerPoint(lm.getLatLng());
      const x = p.x + (e.slot?.dx ?? 0);
      const limit = ctx.legendLeft() ?? this.map.getSize().x;
      if (x + r + 8 + tipEl.offsetWidth + 8 > limit) {
        this.hoverTip.options.direction = "left";
        this.hoverTip.options.offset = L.point(-(r + 8), 0);
        this.hoverTip.update();
      }
    }
  }

  private hideHover(): void {
    const e = this.hoverEntry;
    this.hoverEntry = null;
    if (e?.lm) {
      e.lm.closeTooltip();
      e.lm.unbindTooltip();
    }
  }

  private openCard(lm: L.Marker): void {
    const e = this.byLeaflet.get(lm);
    const ctx = this.ctx;
    if (!e || !ctx) return;
    this.hideHover();
    const { t } = ctx;
    const m = e.m;
    const { card, pin } = buildMarkerCard(m, ctx, {
      pinned: () => this.pins.has(e.pinKey),
      togglePin: () => {
        if (this.pins.has(e.pinKey)) this.pins.delete(e.pinKey);
        else this.pins.add(e.pinKey);
      },
      pinChanged: () => {
        const owner = this.byKey.get(e.pinKey);
        if (owner) this.refreshName(owner);
      },
      ungroup: () => {
        this.closePopup();
        ctx.onUngroup(m.kind);
      },
    });

    const r = kindDrawnSize(m.kind) / 2;
    this.popup = L.popup({
      maxWidth: 300,
      minWidth: 200,
      className: "vld-popup",
      autoPanPaddingTopLeft: L.point(24, 100),
      autoPanPaddingBottomRight: L.point(24, 56),
      offset: L.point(e.slot?.dx ?? 0, (e.slot?.dy ?? 0) - r),
    })
      .setLatLng(lm.getLatLng())
      .setContent(card);
    this.popup.openOn(this.map);
    const close = this.popup.getElement()?.querySelector(".leaflet-popup-close-button");
    close?.setAttribute("aria-label", t("viewer.closePopup"));
    close?.setAttribute("title", t("viewer.closePopup"));
    pin.focus();
  }
}
