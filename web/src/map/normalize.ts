// Reading a map definition document. Every definition passes through `normalizeDefinition`, which
// keeps only well-formed values: the built-in documents are ours, but a map pack's documents come
// from a download, and a view must never meet a half-formed field deep inside a drawing step.
import type {
  Corners,
  DetailPlan,
  DetailSide,
  FloorRule,
  InsetGroup,
  InsetPanel,
  LanguageTexts,
  MapCrs,
  MapDefinition,
  MapInsets,
  MapLabel,
  MapSource,
  MapStatus,
  MapSvg,
  MapZones,
  Pair,
  Rect4,
  RoomNumber,
  SideFloor,
  SvgLayer,
  ZoneItem,
} from "./definition";
import { isText } from "./definition";

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isNonBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const optText = (v: unknown): string | undefined => (isText(v) ? v : undefined);

function pair(v: unknown): Pair | null {
  return Array.isArray(v) && v.length === 2 && isNum(v[0]) && isNum(v[1]) ? [v[0], v[1]] : null;
}

function corners(v: unknown): Corners | null {
  if (!Array.isArray(v) || v.length !== 2) return null;
  const a = pair(v[0]);
  const b = pair(v[1]);
  return a && b ? [a, b] : null;
}

function rect4(v: unknown): Rect4 | null {
  if (!Array.isArray(v) || v.length !== 4 || !v.every(isNum)) return null;
  return [v[0], v[1], v[2], v[3]];
}

/** Keeps the elements that `read` accepts; anything but an array gives an empty list. */
function listOf<T>(v: unknown, read: (item: unknown) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const item of v) {
    const r = read(item);
    if (r !== null) out.push(r);
  }
  return out;
}

/** {en, tr, ru} texts with a non-blank English one, else null. */
export function languageTexts(v: unknown): LanguageTexts | null {
  if (!isObj(v) || !isNonBlank(v.en)) return null;
  const out: LanguageTexts = { en: v.en };
  if (isText(v.tr)) out.tr = v.tr;
  if (isText(v.ru)) out.ru = v.ru;
  return out;
}

function partialTexts(v: unknown): Partial<LanguageTexts> | undefined {
  if (!isObj(v)) return undefined;
  const out: Partial<LanguageTexts> = {};
  for (const k of ["en", "tr", "ru"] as const) if (isText(v[k])) out[k] = v[k] as string;
  return Object.keys(out).length > 0 ? out : undefined;
}

function floorRule(v: unknown): FloorRule | null {
  if (!isObj(v) || !isNonBlank(v.id)) return null;
  // Open ends are written as large numbers; anything that is not a number cannot be compared.
  if (!isNum(v.yMin) || !isNum(v.yMax)) return null;
  const rule: FloorRule = { id: v.id, yMin: v.yMin, yMax: v.yMax, areas: listOf(v.areas, corners) };
  if (isText(v.name)) rule.name = v.name;
  const names = partialTexts(v.names);
  if (names) rule.names = names;
  return rule;
}

function mapLabel(v: unknown): MapLabel | null {
  if (!isObj(v) || !isText(v.text) || !isNum(v.x) || !isNum(v.y)) return null;
  const label: MapLabel = { text: v.text, x: v.x, y: v.y };
  const game = pair(v.game);
  if (game) label.game = game;
  const names = partialTexts(v.names);
  if (names) label.names = names;
  if (Array.isArray(v.floors)) label.floors = v.floors.filter(isText);
  return label;
}

function mapCrs(v: unknown): MapCrs | null {
  if (!isObj(v)) return null;
  const t = v.transform;
  if (!Array.isArray(t) || t.length !== 4 || !t.every(isNum)) return null;
  // A zero scale would fold the whole map onto one line.
  if (t[0] === 0 || t[2] === 0) return null;
  if (!isNum(v.coordinateRotation)) return null;
  const bounds = corners(v.bounds);
  if (!bounds) return null;
  let svgBounds: Corners | null = null;
  if (v.svgBounds !== undefined && v.svgBounds !== null) {
    svgBounds = corners(v.svgBounds);
    if (!svgBounds) return null;
  }
  const crs: MapCrs = { transform: [t[0], t[1], t[2], t[3]], coordinateRotation: v.coordinateRotation, bounds, svgBounds };
  if (isNum(v.minZoom)) crs.minZoom = v.minZoom;
  if (isNum(v.maxZoom)) crs.maxZoom = v.maxZoom;
  return crs;
}

function svgLayer(v: unknown): SvgLayer | null {
  if (!isObj(v) || !isNonBlank(v.id)) return null;
  const layer: SvgLayer = { id: v.id, drawn: v.drawn !== false };
  if (isText(v.svgGroup)) layer.svgGroup = v.svgGroup;
  if (isText(v.upstreamGroup) || v.upstreamGroup === null) layer.upstreamGroup = v.upstreamGroup as string | null;
  const name = partialTexts(v.name);
  if (name) layer.name = name;
  return layer;
}

function roomNumber(v: unknown): RoomNumber | null {
  if (!isObj(v) || !isText(v.floor) || !isText(v.t) || !isNum(v.x) || !isNum(v.y)) return null;
  return { floor: v.floor, t: v.t, x: v.x, y: v.y };
}

function positiveSize(r: Rect4): boolean {
  return r[2] > 0 && r[3] > 0;
}

function insetPanel(v: unknown): InsetPanel | null {
  if (!isObj(v) || !isNonBlank(v.floor)) return null;
  const rect = rect4(v.rect);
  if (!rect || !positiveSize(rect)) return null;
  const panel: InsetPanel = { floor: v.floor, drawn: v.drawn === true, rect };
  if (v.source !== undefined) {
    const source = rect4(v.source);
    if (!source || !positiveSize(source)) return null;
    panel.source = source;
  }
  if (isText(v.d)) panel.d = v.d;
  if (v.more === true) panel.more = true;
  return panel;
}

const COLOR = /^#[0-9a-fA-F]{6}$/;

function insetGroup(v: unknown): InsetGroup | null {
  if (!isObj(v) || !isNonBlank(v.id)) return null;
  const source = rect4(v.source);
  const frame = rect4(v.frame);
  const title = rect4(v.title);
  if (!source || !positiveSize(source) || !frame || !title) return null;
  const group: InsetGroup = { id: v.id, source, frame, title, panels: listOf(v.panels, insetPanel) };
  if (isText(v.side)) group.side = v.side;
  const label = languageTexts(v.label);
  if (label) group.label = label;
  if (isNum(v.importance)) group.importance = v.importance;
  if (isText(v.color) && COLOR.test(v.color)) group.color = v.color;
  if (isText(v.outline)) group.outline = v.outline;
  if (isText(v.d)) group.d = v.d;
  if (isNum(v.scale)) group.scale = v.scale;
  if (v.above === true) group.above = true;
  if (Array.isArray(v.rooms)) group.rooms = listOf(v.rooms, roomNumber);
  return group;
}

function mapInsets(v: unknown): MapInsets | undefined {
  if (!isObj(v)) return undefined;
  const extent = rect4(v.extent);
  if (!extent || !positiveSize(extent)) return undefined;
  const seen = new Set<string>();
  const groups = listOf(v.groups, insetGroup).filter((g) => !seen.has(g.id) && seen.add(g.id));
  if (groups.length === 0) return undefined;
  return { version: isNum(v.version) ? v.version : 2, extent, groups };
}

function matrix6(v: unknown): SideFloor["m"] | null {
  if (!Array.isArray(v) || v.length !== 6 || !v.every(isNum)) return null;
  return [v[0], v[1], v[2], v[3], v[4], v[5]];
}

function sideFloor(v: unknown): SideFloor | null {
  if (!isObj(v) || !isNonBlank(v.floor)) return null;
  const src = rect4(v.src);
  if (!src) return null;
  const entry: SideFloor = {
    floor: v.floor,
    src,
    boxes: listOf(v.boxes, rect4),
    dx: isNum(v.dx) ? v.dx : 0,
    dy: isNum(v.dy) ? v.dy : 0,
    k: isNum(v.k) && v.k !== 0 ? v.k : 1,
  };
  if (isNonBlank(v.draw)) entry.draw = v.draw;
  const m = matrix6(v.m);
  if (m) entry.m = m;
  const dst = rect4(v.dst);
  if (dst) entry.dst = dst;
  const label = pair(v.label);
  if (label) entry.label = label;
  if (v.labels === false) entry.labels = false;
  if (v.plan === true) entry.plan = true;
  if (isNonBlank(v.ghost)) entry.ghost = v.ghost;
  if (v.faint === true) entry.faint = true;
  if (v.soft === true) entry.soft = true;
  if (v.hl === true) entry.hl = true;
  if (isText(v.clip)) entry.clip = v.clip;
  return entry;
}

function detailSide(v: unknown): DetailSide | undefined {
  if (!isObj(v)) return undefined;
  const extent = rect4(v.extent);
  if (!extent || !positiveSize(extent)) return undefined;
  const side: DetailSide = {
    gap: isNum(v.gap) ? v.gap : 0,
    extent,
    floors: listOf(v.floors, sideFloor),
    links: listOf(v.links, (l) => {
      if (!isObj(l)) return null;
      const rect = rect4(l.rect);
      const to = pair(l.to);
      return rect && to ? { rect, to } : null;
    }),
    highlights: Array.isArray(v.highlights) ? v.highlights.filter(isText) : [],
  };
  if (isText(v.layout)) side.layout = v.layout;
  const zoneClip = rect4(v.zoneClip);
  if (zoneClip) side.zoneClip = zoneClip;
  return side;
}

function detailPlan(v: unknown): DetailPlan | undefined {
  if (!isObj(v) || !isNonBlank(v.id)) return undefined;
  const source = rect4(v.source);
  if (!source || !positiveSize(source)) return undefined;
  // Keyed by floor id, a word of the pack: built from entries so that every id, "__proto__" too,
  // becomes an own key rather than a write to the prototype.
  const extents: Record<string, Rect4> = Object.fromEntries(
    Object.entries(isObj(v.extents) ? v.extents : {}).flatMap(([k, r]) => {
      const rect = rect4(r);
      return rect && positiveSize(rect) ? [[k, rect]] : [];
    }),
  );
  const plan: DetailPlan = {
    version: isNum(v.version) ? v.version : 2,
    id: v.id,
    source,
    floors: Array.isArray(v.floors) ? v.floors.filter(isNonBlank) : [],
    rooms: listOf(v.rooms, roomNumber),
    inline: v.inline === true,
    extents,
  };
  const name = languageTexts(v.name);
  if (name) plan.name = name;
  const side = detailSide(v.side);
  if (side) plan.side = side;
  return plan;
}

function zoneItem(v: unknown): ZoneItem | null {
  if (!isObj(v) || !isNonBlank(v.id) || !isText(v.d)) return null;
  if (v.kind !== "sniper" && v.kind !== "minefield") return null;
  return {
    id: v.id,
    kind: v.kind,
    floor: isText(v.floor) ? v.floor : null,
    n: isNum(v.n) && v.n >= 0 ? v.n : 1,
    d: v.d,
  };
}

function mapZones(v: unknown): MapZones | undefined {
  if (!isObj(v)) return undefined;
  return { version: isNum(v.version) ? v.version : 2, items: listOf(v.items, zoneItem) };
}

function mapSvg(v: unknown): MapSvg | undefined {
  if (!isObj(v)) return undefined;
  const svg: MapSvg = { layers: listOf(v.layers, svgLayer) };
  if (isText(v.file)) svg.file = v.file;
  if (isText(v.viewBox)) svg.viewBox = v.viewBox;
  if (isText(v.baseGroup)) svg.baseGroup = v.baseGroup;
  const insets = mapInsets(v.insets);
  if (insets) svg.insets = insets;
  const detail = detailPlan(v.detail);
  if (detail) svg.detail = detail;
  const zones = mapZones(v.zones);
  if (zones) svg.zones = zones;
  return svg;
}

function mapSource(v: unknown): MapSource | undefined {
  if (!isObj(v)) return undefined;
  const source: MapSource = { ...v };
  if (!isText(v.summary)) delete source.summary;
  if (isObj(v.drawing)) {
    const d = v.drawing;
    source.drawing = { ...d, kind: optText(d.kind), author: optText(d.author) };
  } else {
    delete source.drawing;
  }
  return source;
}

const STATUSES: readonly MapStatus[] = ["ready", "draft", "outdated"];

/**
 * Turns a parsed `map.json` into a definition, or null when it cannot be drawn: no text id, no
 * floors list, a rotation that is not a finite number or bounds that are not two finite corners
 * spanning an area. Missing names and labels get defaults, a bad coordinate system is left out
 * (the view derives one) and malformed overlays are dropped.
 */
export function normalizeDefinition(value: unknown): MapDefinition | null {
  if (!isObj(value) || !isNonBlank(value.id) || !Array.isArray(value.floors)) return null;
  if (!isNum(value.rotation)) return null;
  const bounds = corners(value.bounds);
  if (!bounds || bounds[0][0] === bounds[1][0] || bounds[0][1] === bounds[1][1]) return null;
  const def: MapDefinition = {
    id: value.id,
    name: languageTexts(value.name) ?? { en: value.id },
    logIds: Array.isArray(value.logIds) ? value.logIds.filter(isText) : [],
    rotation: value.rotation,
    bounds,
    floors: listOf(value.floors, floorRule),
    labels: listOf(value.labels, mapLabel),
    drawing: isNonBlank(value.drawing) ? value.drawing : null,
    status: STATUSES.includes(value.status as MapStatus) ? (value.status as MapStatus) : "ready",
  };
  const source = mapSource(value.source);
  if (source) def.source = source;
  if (isNum(value.styleVersion)) def.styleVersion = value.styleVersion;
  const crs = mapCrs(value.crs);
  if (crs) def.crs = crs;
  const svg = mapSvg(value.svg);
  if (svg) def.svg = svg;
  return def;
}
