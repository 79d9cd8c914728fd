// A map's SVG drawing cleaned before it enters the page. The drawing is data from a download and
// its style sheet reaches the whole page, so only known elements and attributes, references inside
// the drawing and style rules confined to it are kept.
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
