// A map's SVG drawing, once cleaned (sanitize.ts): shown one floor at a time in one of three
// themes, with building insets, side floors and hatched hazard zones built into it from the map
// definition. Later changes only switch classes and attributes on the same element.
import type { DetailSide, InsetGroup, MapInsets, MapZones, Rect4, ZoneKind } from "./definition";
import { SVG_NS } from "./sanitize";

const floorGroups = (root: Element): Element[] => [...root.children].filter((c) => c.hasAttribute("data-floor"));

/** Shows one floor: the chosen group active, ground dimmed under a drawn upper floor, others hidden. */
export function showFloor(root: Element, floorId: string): void {
  const groups = floorGroups(root);
  const chosen = groups.find((g) => g.getAttribute("data-floor") === floorId);
  const drawn = !chosen || chosen.getAttribute("data-drawn") !== "false";
  for (const g of groups) {
    const id = g.getAttribute("data-floor");
    if (id === floorId) g.setAttribute("class", "va-floor-active");
    else if (id === "ground") g.setAttribute("class", drawn && floorId !== "ground" ? "va-floor-inactive" : "va-floor-active");
    else g.setAttribute("class", "va-floor-hidden");
  }
}

export type MapTheme = "night" | "day" | "plain";

export function setTheme(root: Element, theme: MapTheme): void {
  if (theme === "night") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}

function svgEl<K extends keyof SVGElementTagNameMap>(doc: Document, name: K, attrs: Record<string, string | number> = {}): SVGElementTagNameMap[K] {
  const el = doc.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

function ensureDefs(root: Element): Element {
  const existing = [...root.children].find((c) => c.localName === "defs");
  if (existing) return existing;
  const defs = svgEl(root.ownerDocument, "defs");
  root.insertBefore(defs, root.firstChild);
  return defs;
}

function replaceDef(defs: Element, el: Element): void {
  const id = el.getAttribute("id");
  if (id) for (const old of [...defs.children].filter((c) => c.getAttribute("id") === id)) old.remove();
  defs.appendChild(el);
}

const rectAttrs = (r: Rect4) => ({ x: r[0], y: r[1], width: r[2], height: r[3] });

/** A deep copy of a floor group without ids, usable as a picture of that floor elsewhere. */
function copyFloor(group: Element, floor: string): Element {
  const copy = group.cloneNode(true) as Element;
  copy.removeAttribute("id");
  copy.removeAttribute("data-floor");
  copy.removeAttribute("data-drawn");
  copy.removeAttribute("class");
  for (const el of copy.querySelectorAll("[id]")) el.removeAttribute("id");
  copy.setAttribute("data-inset-copy", floor);
  return copy;
}

const INSET_PALETTE = ["#E4572E", "#2E86DE", "#3BB273", "#A55EEA", "#E1A100", "#17A398", "#D63384", "#F28C28", "#0EA5C6", "#8AA632", "#C0794A"];

export function insetColor(group: InsetGroup, index: number): string {
  return group.color ?? INSET_PALETTE[index % INSET_PALETTE.length];
}

/** The panel transform's scale and offsets: source rectangle onto panel rectangle. */
export function panelTransform(rect: Rect4, src: Rect4): { s: number; tx: number; ty: number } {
  const s = rect[2] / src[2];
  return { s, tx: rect[0] - src[0] * s, ty: rect[1] - src[1] * s };
}

const matrixText = (t: { s: number; tx: number; ty: number }) => `matrix(${t.s} 0 0 ${t.s} ${t.tx} ${t.ty})`;

/**
 * A path's data cut down to the sub-paths whose points touch a rectangle; null when none does.
 * Pieces that use curves or other commands are judged by their first point only.
 */
export function trimPathToRect(d: string, rect: Rect4): string | null {
  const [x, y, w, h] = rect;
  const pieces = d.split(/(?=M)/).filter((p) => p.trim() !== "");
  const kept = pieces.filter((piece) => {
    const nums = (piece.match(/-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/gi) ?? []).map(Number);
    const simple = !/[A-LN-Ya-z]/.test(piece.replace(/e[-+]?\d/gi, ""));
    const pts = simple ? nums : nums.slice(0, 2);
    if (pts.length < 2) return false;
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (let i = 0; i + 1 < pts.length; i += 2) {
      minX = Math.min(minX, pts[i]);
      maxX = Math.max(maxX, pts[i]);
      minY = Math.min(minY, pts[i + 1]);
      maxY = Math.max(maxY, pts[i + 1]);
    }
    return maxX >= x && minX <= x + w && maxY >= y && minY <= y + h;
  });
  return kept.length > 0 ? kept.join("") : null;
}

function boxOf(el: Element): { x: number; y: number; width: number; height: number } | null {
  const g = el as unknown as { getBBox?: () => DOMRect };
  if (typeof g.getBBox !== "function") return null;
  try {
    const b = g.getBBox();
    return b.width + b.height > 0 ? b : null;
  } catch {
    return null;
  }
}

/** Ground buildings that make up the building at a source rectangle, as outline copies. */
function buildingOutlines(ground: Element | undefined, src: Rect4): Element[] {
  if (!ground) return [];
  let candidates = [...ground.querySelectorAll(".va-gbuilding")].filter((e) => !e.hasAttribute("data-solo"));
  if (candidates.length === 0) candidates = [...ground.querySelectorAll(".va-building")];
  const [sx, sy, sw, sh] = src;
  const grow = 0.15 * Math.max(sw, sh);
  const out: Element[] = [];
  for (const c of candidates) {
    const b = boxOf(c);
    let counts = false;
    if (b) {
      const ix = Math.max(0, Math.min(b.x + b.width, sx + sw) - Math.max(b.x, sx));
      const iy = Math.max(0, Math.min(b.y + b.height, sy + sh) - Math.max(b.y, sy));
      counts = ix * iy >= 0.5 * Math.min(b.width * b.height, sw * sh);
    } else {
      const m = /M\s*(-?[\d.]+)[\s,]+(-?[\d.]+)/i.exec(c.getAttribute("d") ?? "");
      if (m) {
        const px = Number(m[1]);
        const py = Number(m[2]);
        counts = px >= sx - grow && px <= sx + sw + grow && py >= sy - grow && py <= sy + sh + grow;
      }
    }
    if (counts) {
      const copy = c.cloneNode(true) as Element;
      copy.removeAttribute("id");
      out.push(copy);
    }
  }
  return out;
}

function styleOutline(el: Element, color: string): void {
  el.setAttribute("fill", "none");
  el.setAttribute("stroke", color);
  el.setAttribute("stroke-width", "2.2");
  el.setAttribute("stroke-opacity", "1");
  el.setAttribute("vector-effect", "non-scaling-stroke");
}

const directChild = (root: Element, cls: string) => [...root.children].find((c) => c.classList.contains(cls));

function indexFloors(root: Element): Map<string, Element> {
  return new Map(floorGroups(root).map((g) => [g.getAttribute("data-floor")!, g]));
}

/** Builds the building insets into the artwork; returns the inset groups' elements by id. */
export function buildInsets(root: Element, insets: MapInsets): Map<string, Element> {
  const doc = root.ownerDocument;
  root.setAttribute("viewBox", insets.extent.join(" "));
  directChild(root, "va-insets")?.remove();
  const floors = indexFloors(root);
  const defs = ensureDefs(root);
  const all = svgEl(doc, "g", { class: "va-insets" });
  const byId = new Map<string, Element>();
  insets.groups.forEach((group, i) => {
    const color = insetColor(group, i);
    const g = svgEl(doc, "g", { class: "va-inset", "data-inset": group.id, "data-color": color });
    g.appendChild(svgEl(doc, "rect", { class: "va-inset-src", ...rectAttrs(group.source), stroke: "none" }));
    const outlines = (): Element => {
      if (group.d) {
        const p = svgEl(doc, "path", { class: "va-inset-outline", d: group.d });
        styleOutline(p, color);
        return p;
      }
      const wrap = svgEl(doc, "g", { class: "va-inset-outline" });
      if (group.outline) wrap.appendChild(svgEl(doc, "path", { d: group.outline }));
      else for (const b of buildingOutlines(floors.get("ground"), group.source)) wrap.appendChild(b);
      for (const c of wrap.children) styleOutline(c, color);
      return wrap;
    };
    g.appendChild(outlines());
    g.appendChild(svgEl(doc, "rect", { class: "va-inset-frame", ...rectAttrs(group.frame), fill: "none", stroke: "none" }));
    g.appendChild(svgEl(doc, "rect", { class: "va-inset-band", ...rectAttrs(group.title), fill: "none" }));
    group.panels.forEach((panel, j) => {
      const p = svgEl(doc, "g", { class: "va-inset-panel", "data-inset-floor": panel.floor });
      const src = panel.source ?? group.source;
      const t = panelTransform(panel.rect, src);
      if (panel.d) p.appendChild(svgEl(doc, "path", { class: "va-inset-bg", d: panel.d, transform: matrixText(t) }));
      else p.appendChild(svgEl(doc, "rect", { class: "va-inset-bg", ...rectAttrs(panel.rect) }));
      const floorGroup = floors.get(panel.floor);
      if (panel.drawn && floorGroup) {
        const clipId = `va-clip-${group.id}-${j}`;
        const clip = svgEl(doc, "clipPath", { id: clipId });
        clip.appendChild(
          panel.d ? svgEl(doc, "path", { d: panel.d, transform: matrixText(t) }) : svgEl(doc, "rect", rectAttrs(panel.rect)),
        );
        replaceDef(defs, clip);
        const clipped = svgEl(doc, "g", { "clip-path": `url(#${clipId})` });
        const moved = svgEl(doc, "g", { transform: matrixText(t) });
        const copy = copyFloor(floorGroup, panel.floor);
        if (panel.source) {
          for (const path of [...copy.querySelectorAll("path")]) {
            const trimmed = trimPathToRect(path.getAttribute("d") ?? "", panel.source);
            if (trimmed === null) path.remove();
            else path.setAttribute("d", trimmed);
          }
        }
        moved.appendChild(copy);
        if (!panel.d) moved.appendChild(outlines());
        clipped.appendChild(moved);
        p.appendChild(clipped);
      } else {
        p.appendChild(svgEl(doc, "rect", { class: "va-inset-nodraw", ...rectAttrs(panel.rect) }));
      }
      if (!panel.d) p.appendChild(svgEl(doc, "rect", { class: "va-inset-edge", ...rectAttrs(panel.rect), stroke: "none" }));
      g.appendChild(p);
    });
    all.appendChild(g);
    byId.set(group.id, g);
  });
  root.appendChild(all);
  return byId;
}

/** Builds the side floors of an inline detail plan into the artwork and returns their group. */
export function buildSideFloors(root: Element, side: DetailSide): Element {
  const doc = root.ownerDocument;
  root.setAttribute("viewBox", side.extent.join(" "));
  directChild(root, "va-side")?.remove();
  const floors = indexFloors(root);
  const defs = ensureDefs(root);
  const group = svgEl(doc, "g", { class: "va-side" });
  side.floors.forEach((entry, n) => {
    if (entry.plan) return;
    const source = floors.get(entry.draw ?? entry.floor);
    if (!source) return;
    const copy = copyFloor(source, entry.floor);
    if (entry.ghost && !entry.faint) copy.setAttribute("class", "va-bright");
    else if (entry.hl) copy.setAttribute("class", "va-strip");
    const clipId = `va-side-clip-${n}`;
    const clip = svgEl(doc, "clipPath", { id: clipId });
    clip.appendChild(entry.clip ? svgEl(doc, "path", { d: entry.clip }) : svgEl(doc, "rect", rectAttrs(entry.src)));
    replaceDef(defs, clip);
    const transform = entry.k !== 1 ? `translate(${entry.dx} ${entry.dy}) scale(${entry.k})` : `translate(${entry.dx} ${entry.dy})`;
    const wrap = svgEl(doc, "g", { class: "va-side-floor", "data-side-floor": entry.floor, transform });
    const clipped = svgEl(doc, "g", { "clip-path": `url(#${clipId})` });
    if (entry.ghost) {
      const ghostSource = floors.get(entry.ghost);
      if (ghostSource) {
        const ghost = copyFloor(ghostSource, entry.ghost);
        ghost.setAttribute("class", entry.faint ? "va-ghost-faint" : entry.soft ? "va-ghost va-ghost--soft" : "va-ghost");
        clipped.appendChild(ghost);
      }
    }
    clipped.appendChild(copy);
    wrap.appendChild(clipped);
    if (entry.hl && entry.clip) wrap.appendChild(svgEl(doc, "path", { class: "va-strip-edge", d: entry.clip }));
    group.appendChild(wrap);
  });
  for (const d of side.highlights) group.appendChild(svgEl(doc, "path", { class: "va-bld-hl", d }));
  const plans = directChild(root, "va-plans");
  if (plans) group.appendChild(plans);
  for (const link of side.links) {
    const [x, y, w, h] = link.rect;
    group.appendChild(svgEl(doc, "rect", { class: "va-link", ...rectAttrs(link.rect) }));
    group.appendChild(svgEl(doc, "path", { class: "va-link", d: `M${x + w} ${y + h / 2}L${link.to[0]} ${link.to[1]}` }));
  }
  const zones = directChild(root, "va-zones");
  if (zones && side.zoneClip) {
    const clip = svgEl(doc, "clipPath", { id: "va-zone-clip" });
    clip.appendChild(svgEl(doc, "rect", rectAttrs(side.zoneClip)));
    replaceDef(defs, clip);
    zones.setAttribute("clip-path", "url(#va-zone-clip)");
  }
  if (zones) root.insertBefore(group, zones);
  else root.appendChild(group);
  return group;
}

export function showSideFloors(root: Element, on: boolean): void {
  const side = directChild(root, "va-side");
  if (!side) return;
  if (on) side.removeAttribute("display");
  else side.setAttribute("display", "none");
}

const ZONE_STYLE: Record<ZoneKind, { color: string; turn: number; fill: number; line: number; width: number }> = {
  sniper: { color: "#F28C1E", turn: -45, fill: 0.015, line: 0.08, width: 2 },
  minefield: { color: "#E5262B", turn: 45, fill: 0.16, line: 0.8, width: 1.4 },
};

const round = (v: number, places: number) => Math.round(v * 10 ** places) / 10 ** places;

/** The hatch size for a viewBox: a 260th of its larger side, at least 2 units. */
export function zoneHatchSize(viewBox: string | null): number {
  const parts = (viewBox ?? "0 0 1000 1000").trim().split(/[\s,]+/).map(Number);
  const w = parts[2] || 1000;
  const h = parts[3] || 1000;
  const v = Math.max(w, h);
  return Math.max(2, round(v / 260, 2));
}

/** Builds the hatched hazard zones; returns their groups by kind. */
export function buildZones(root: Element, zones: MapZones): Map<ZoneKind, Element> {
  const doc = root.ownerDocument;
  directChild(root, "va-zones")?.remove();
  const out = new Map<ZoneKind, Element>();
  if (zones.items.length === 0) return out;
  for (const el of root.querySelectorAll(".va-hazard")) el.setAttribute("display", "none");
  const o = zoneHatchSize(root.getAttribute("viewBox"));
  const defs = ensureDefs(root);
  const all = svgEl(doc, "g", { class: "va-zones", "pointer-events": "none" });
  for (const kind of ["sniper", "minefield"] as const) {
    const items = zones.items.filter((z) => z.kind === kind);
    if (items.length === 0) continue;
    const st = ZONE_STYLE[kind];
    const pattern = svgEl(doc, "pattern", {
      id: `va-zone-hatch-${kind}`,
      width: o,
      height: o,
      patternUnits: "userSpaceOnUse",
      patternTransform: `rotate(${st.turn})`,
    });
    pattern.appendChild(svgEl(doc, "rect", { width: o, height: o, fill: st.color, "fill-opacity": st.fill }));
    pattern.appendChild(
      svgEl(doc, "line", { x1: 0, y1: 0, x2: 0, y2: o, stroke: st.color, "stroke-width": round(o * 0.38, 2), "stroke-opacity": st.line }),
    );
    replaceDef(defs, pattern);
    const group = svgEl(doc, "g", { class: `va-zones-${kind}`, "data-zone": kind });
    for (const item of items) {
      group.appendChild(
        svgEl(doc, "path", {
          class: `va-zone va-zone-${kind}`,
          "data-zone-id": item.id,
          d: item.d,
          "fill-rule": "evenodd",
          fill: `url(#va-zone-hatch-${kind})`,
          stroke: st.color,
          "stroke-width": st.width,
          "stroke-linejoin": "round",
          "vector-effect": "non-scaling-stroke",
        }),
      );
    }
    all.appendChild(group);
    out.set(kind, group);
  }
  const insets = directChild(root, "va-insets");
  if (insets) root.insertBefore(all, insets);
  else root.appendChild(all);
  return out;
}

export function showZoneKind(root: Element, kind: ZoneKind, on: boolean): void {
  const zones = directChild(root, "va-zones");
  const group = zones ? [...zones.children].find((c) => c.getAttribute("data-zone") === kind) : undefined;
  if (!group) return;
  if (on) group.removeAttribute("display");
  else group.setAttribute("display", "none");
}

/** Keeps zone hatching at one screen size: `unitsPerPixel` artwork units per screen pixel. */
export function scaleZoneHatch(root: Element, unitsPerPixel: number): void {
  if (!Number.isFinite(unitsPerPixel) || unitsPerPixel <= 0) return;
  const size = String(round(9 * unitsPerPixel, 4));
  for (const kind of ["sniper", "minefield"]) {
    const pattern = root.querySelector(`pattern[id="va-zone-hatch-${kind}"]`);
    if (!pattern) continue;
    pattern.setAttribute("width", size);
    pattern.setAttribute("height", size);
    const rect = pattern.querySelector("rect");
    rect?.setAttribute("width", size);
    rect?.setAttribute("height", size);
    const ln = pattern.querySelector("line");
    ln?.setAttribute("y2", size);
    ln?.setAttribute("stroke-width", String(round(3.2 * unitsPerPixel, 4)));
  }
}

export const MAP_KEY_ENTRIES: readonly [string, string][] = [
  ["ground", ".va-ground"],
  ["pavement", ".va-pavement"],
  ["vegetation", ".va-vegetation, .va-vegetation-dense, .va-g-forest"],
  ["water", ".va-water, .va-g-water"],
  ["rock", ".va-rock, .va-g-stone"],
  ["road", ".va-road-major, .va-road-minor, .va-g-asphalt"],
  ["path", ".va-path"],
  ["dirt", ".va-dirt, .va-g-roaddirt"],
  ["rail", ".va-rail, .va-g-rail"],
  ["building", ".va-building, .va-building-interior, .va-gbuilding"],
  ["wall", ".va-wall, .va-fwall, .va-bwall"],
  ["stairs", ".va-stairs, .va-p-stair"],
  ["hazard", ".va-hazard"],
];

/** The map key entries whose shapes the artwork has. */
export function mapKeyItems(root: Element): string[] {
  return MAP_KEY_ENTRIES.filter(([, selector]) => root.querySelector(selector) !== null).map(([entry]) => entry);
}

export function questAreaCount(root: Element): number {
  return root.querySelectorAll(".va-quest").length;
}
