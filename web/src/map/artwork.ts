// A map's SVG drawing: cleaned before it enters the page, then shown one floor at a time in one of
// three themes, with building insets, side floors and hatched hazard zones built into it from the
// map definition. Later changes only switch classes and attributes on the same element.
import type { DetailSide, InsetGroup, MapInsets, MapZones, Rect4, ZoneKind } from "./definition";

export const SVG_NS = "http://www.w3.org/2000/svg";

export class ArtworkError extends Error {
  constructor() {
    super("geçersiz SVG çizimi");
    this.name = "ArtworkError";
  }
}

// The drawing is data from a download, and its style sheet reaches the whole page, so cleaning
// keeps only what a map drawing needs: known SVG elements, known attributes, references inside the
// drawing itself, and style rules confined to the drawing.
const ALLOWED_ELEMENTS = new Set([
  "svg", "g", "defs", "title", "desc", "style", "symbol", "use", "path", "rect", "circle", "ellipse", "line",
  "polyline", "polygon", "text", "tspan", "textPath", "clipPath", "mask", "pattern", "linearGradient",
  "radialGradient", "stop", "marker", "image", "filter", "feGaussianBlur", "feOffset", "feMerge", "feMergeNode",
  "feColorMatrix", "feFlood", "feComposite", "feBlend", "feMorphology", "feDropShadow",
]);

const ALLOWED_ATTRIBUTES = new Set([
  "id", "class", "style", "lang", "xml:space", "version", "role", "aria-hidden", "aria-label", "focusable",
  "viewBox", "preserveAspectRatio", "x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "r", "rx", "ry", "fx", "fy", "fr",
  "width", "height", "d", "points", "transform", "pathLength", "fill", "fill-opacity", "fill-rule", "stroke",
  "stroke-width", "stroke-linecap", "stroke-linejoin", "stroke-dasharray", "stroke-dashoffset", "stroke-opacity",
  "stroke-miterlimit", "opacity", "clip-path", "clip-rule", "mask", "filter", "display", "visibility",
  "vector-effect", "paint-order", "pointer-events", "overflow", "color", "shape-rendering", "image-rendering",
  "patternUnits", "patternContentUnits", "patternTransform", "gradientUnits", "gradientTransform", "spreadMethod",
  "offset", "stop-color", "stop-opacity", "clipPathUnits", "maskUnits", "maskContentUnits", "markerWidth",
  "markerHeight", "refX", "refY", "orient", "markerUnits", "marker-start", "marker-mid", "marker-end",
  "filterUnits", "primitiveUnits", "stdDeviation", "in", "in2", "result", "mode", "operator", "values", "type",
  "flood-color", "flood-opacity", "k1", "k2", "k3", "k4", "radius", "dx", "dy", "rotate", "textLength",
  "lengthAdjust", "startOffset", "font-family", "font-size", "font-weight", "font-style", "font-variant",
  "text-anchor", "dominant-baseline", "alignment-baseline", "baseline-shift", "letter-spacing", "word-spacing",
  "text-decoration", "writing-mode", "direction", "color-interpolation-filters", "media", "href", "xlink:href",
  "xmlns", "xmlns:xlink",
]);

/** url() that points anywhere but inside the drawing. */
const OUTSIDE_URL = /url\(\s*(?!['"]?\s*#)/i;
const DANGEROUS_CSS = /expression\s*\(|image-set\s*\(|@import|\\|javascript:|behavior\s*:|-moz-binding/i;

// Attributes whose values are never read for references: geometry, names and path data, which
// make up most of a drawing's bytes.
const PLAIN_VALUES = new Set(["id", "class", "d", "points", "x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "r", "rx", "ry", "width", "height", "viewBox", "transform", "stroke-width", "opacity"]);

function allowedAttribute(name: string, value: () => string): boolean {
  const lower = name.toLowerCase();
  if (lower.startsWith("on")) return false;
  if (lower === "href" || lower === "xlink:href") return value().trim().startsWith("#");
  const data = lower.startsWith("data-");
  if (!data && !ALLOWED_ATTRIBUTES.has(name)) return false;
  if (data || PLAIN_VALUES.has(name)) return true;
  const v = value();
  if (/url\(/i.test(v) && OUTSIDE_URL.test(v)) return false;
  if (lower === "style" && DANGEROUS_CSS.test(v)) return false;
  return true;
}

/** Splits at top-level commas (not inside parentheses, brackets or strings). */
function splitTopLevel(text: string, sep: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let quote = "";
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = "";
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (c === sep && depth === 0) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out;
}

/**
 * Whether a selector stays inside the drawing: it starts with the `.va-map` class and reaches
 * only the root itself or elements below it, never its siblings.
 */
export function selectorInsideDrawing(selector: string): boolean {
  const s = selector.trim();
  if (!/^\.va-map(?![\w-])/.test(s)) return false;
  // Walk the first compound selector; a sibling combinator right after it would leave the drawing.
  let depth = 0;
  let i = 0;
  for (; i < s.length; i++) {
    const c = s[i];
    if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (depth === 0 && (/\s/.test(c) || c === ">" || c === "+" || c === "~")) break;
  }
  const rest = s.slice(i).trimStart();
  return !(rest.startsWith("+") || rest.startsWith("~"));
}

interface CssBlock {
  prelude: string;
  body: string;
  text: string;
}

/** Top-level blocks of a style sheet, comments removed; null when the braces do not balance. */
function cssBlocks(css: string): CssBlock[] | null {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const blocks: CssBlock[] = [];
  let i = 0;
  while (i < text.length) {
    const open = text.indexOf("{", i);
    const semi = text.indexOf(";", i);
    if (open < 0) {
      // Trailing text without a block: only whitespace is acceptable; a statement such as
      // @import ends with a semicolon and is dropped.
      if (text.slice(i).trim() !== "") blocks.push({ prelude: text.slice(i).trim(), body: "", text: "" });
      break;
    }
    if (semi >= 0 && semi < open) {
      // A statement at-rule (@import, @charset, @namespace): never kept.
      blocks.push({ prelude: text.slice(i, semi).trim(), body: "", text: "" });
      i = semi + 1;
      continue;
    }
    let depth = 0;
    let j = open;
    for (; j < text.length; j++) {
      if (text[j] === "{") depth++;
      else if (text[j] === "}") {
        depth--;
        if (depth === 0) break;
      }
    }
    if (depth !== 0) return null;
    blocks.push({ prelude: text.slice(i, open).trim(), body: text.slice(open + 1, j), text: text.slice(i, j + 1) });
    i = j + 1;
  }
  return blocks;
}

/** The style sheet with only the rules confined to the drawing, and whether anything was dropped. */
export function cleanStyleSheet(css: string): { text: string; changed: boolean } {
  const blocks = cssBlocks(css);
  if (blocks === null) return { text: "", changed: true };
  const kept: string[] = [];
  let changed = false;
  for (const b of blocks) {
    if (b.prelude.startsWith("@")) {
      const at = /^@(media|supports)\b/i.test(b.prelude);
      if (!at || DANGEROUS_CSS.test(b.prelude) || OUTSIDE_URL.test(b.prelude)) {
        changed = true;
        continue;
      }
      const inner = cleanStyleSheet(b.body);
      if (inner.changed) changed = true;
      kept.push(`${b.prelude}{${inner.text}}`);
      continue;
    }
    const selectors = splitTopLevel(b.prelude, ",");
    const safe =
      b.text !== "" &&
      selectors.every(selectorInsideDrawing) &&
      !b.body.includes("{") &&
      !OUTSIDE_URL.test(b.body) &&
      !DANGEROUS_CSS.test(b.body);
    if (safe) kept.push(b.text);
    else changed = true;
  }
  return { text: kept.join("\n"), changed };
}

function cleanAttributes(el: Element): void {
  // Attribute names only: reading attributes as nodes would make the browser build an object for
  // each of them, which costs more than parsing the whole drawing.
  for (const name of el.getAttributeNames()) {
    if (!allowedAttribute(name, () => el.getAttribute(name) ?? "")) el.removeAttribute(name);
  }
}

function cleanTree(root: Element): void {
  cleanAttributes(root);
  const all = root.querySelectorAll("*");
  for (let i = 0; i < all.length; i++) {
    const el = all[i];
    // Inside an element removed before, nothing is left to clean.
    if (!el.isConnected) continue;
    if (el.namespaceURI !== SVG_NS || !ALLOWED_ELEMENTS.has(el.localName)) {
      el.remove();
      continue;
    }
    cleanAttributes(el);
    if (el.localName === "style") {
      const { text, changed } = cleanStyleSheet(el.textContent ?? "");
      if (changed) el.textContent = text;
    }
  }
}

/**
 * Parses and cleans an artwork text and imports its root into the page document. Throws
 * "geçersiz SVG çizimi" for text that is not an SVG document.
 */
export function sanitizeArtwork(text: string, doc: Document = document): SVGSVGElement {
  if (typeof text !== "string" || text.trim() === "") throw new ArtworkError();
  let parsed: Document;
  try {
    parsed = new DOMParser().parseFromString(text, "image/svg+xml");
  } catch {
    throw new ArtworkError();
  }
  const root = parsed.documentElement;
  if (!root || parsed.getElementsByTagName("parsererror").length > 0) throw new ArtworkError();
  if (root.namespaceURI !== SVG_NS || root.localName !== "svg") throw new ArtworkError();
  cleanTree(root);
  // Adopting moves the cleaned tree into the page's document without copying it.
  return doc.adoptNode(root) as unknown as SVGSVGElement;
}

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
