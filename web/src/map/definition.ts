// The map definition document: one `map.json` per map, shared with the native map catalogue. The
// native side reads only what live tracking needs; the pages read the whole document to draw the
// map, its floors, labels, building insets, detail plans and hazard zones.
//
// This file holds the document's shape and the small helpers the views use on it; every definition
// is read through `normalizeDefinition` (normalize.ts), which keeps only well-formed values.

export type LanguageTexts = { en: string; tr?: string; ru?: string };
/** A point as two numbers. */
export type Pair = [number, number];
/** Two opposite corners, in either order. */
export type Corners = [Pair, Pair];
/** A rectangle as x, y, width, height. */
export type Rect4 = [number, number, number, number];

export interface FloorRule {
  id: string;
  name?: string;
  names?: Partial<LanguageTexts>;
  yMin: number;
  yMax: number;
  areas: Corners[];
}

export interface MapLabel {
  text: string;
  x: number;
  y: number;
  game?: Pair;
  names?: Partial<LanguageTexts>;
  floors?: string[];
}

export interface MapCrs {
  /** pixel x = a·(map x) + b, pixel y = −c·(map y) + d at zoom 0. */
  transform: [number, number, number, number];
  coordinateRotation: number;
  /** `bounds` in game coordinates (x, z). */
  bounds: Corners;
  svgBounds: Corners | null;
  minZoom?: number;
  maxZoom?: number;
}

export interface SvgLayer {
  id: string;
  svgGroup?: string;
  upstreamGroup?: string | null;
  drawn: boolean;
  name?: Partial<LanguageTexts>;
}

export interface RoomNumber {
  floor: string;
  t: string;
  x: number;
  y: number;
}

export interface InsetPanel {
  floor: string;
  drawn: boolean;
  rect: Rect4;
  source?: Rect4;
  d?: string;
  more?: boolean;
}

export interface InsetGroup {
  id: string;
  side?: string;
  label?: LanguageTexts;
  importance?: number;
  color?: string;
  outline?: string;
  d?: string;
  source: Rect4;
  scale?: number;
  frame: Rect4;
  title: Rect4;
  above?: boolean;
  rooms?: RoomNumber[];
  panels: InsetPanel[];
}

export interface MapInsets {
  version: number;
  extent: Rect4;
  groups: InsetGroup[];
}

export interface SideFloor {
  floor: string;
  draw?: string;
  src: Rect4;
  boxes: Rect4[];
  dx: number;
  dy: number;
  k: number;
  m?: [number, number, number, number, number, number];
  dst?: Rect4;
  label?: Pair;
  labels?: boolean;
  plan?: boolean;
  ghost?: string;
  faint?: boolean;
  soft?: boolean;
  hl?: boolean;
  clip?: string;
}

export interface DetailSide {
  gap: number;
  layout?: string;
  extent: Rect4;
  floors: SideFloor[];
  links: { rect: Rect4; to: Pair }[];
  highlights: string[];
  zoneClip?: Rect4;
}

export interface DetailPlan {
  version: number;
  id: string;
  name?: LanguageTexts;
  source: Rect4;
  floors: string[];
  rooms: RoomNumber[];
  inline: boolean;
  extents: Record<string, Rect4>;
  side?: DetailSide;
}

export type ZoneKind = "sniper" | "minefield";

export interface ZoneItem {
  id: string;
  kind: ZoneKind;
  floor: string | null;
  n: number;
  d: string;
}

export interface MapZones {
  version: number;
  items: ZoneItem[];
}

export interface MapSvg {
  file?: string;
  viewBox?: string;
  baseGroup?: string;
  layers: SvgLayer[];
  insets?: MapInsets;
  detail?: DetailPlan;
  zones?: MapZones;
}

export interface MapSource {
  summary?: string;
  drawing?: { kind?: string; author?: string; [key: string]: unknown };
  [key: string]: unknown;
}

export type MapStatus = "ready" | "draft" | "outdated";

export interface MapDefinition {
  id: string;
  name: LanguageTexts;
  logIds: string[];
  rotation: number;
  bounds: Corners;
  floors: FloorRule[];
  labels: MapLabel[];
  drawing: string | null;
  source?: MapSource;
  status: MapStatus;
  styleVersion?: number;
  crs?: MapCrs;
  svg?: MapSvg;
}

/** A string, empty or not. */
export const isText = (v: unknown): v is string => typeof v === "string";

/**
 * The text for a language: Turkish or Russian when the language starts with that code and the
 * text is there and not empty, otherwise English.
 */
export function pickLocalized(names: Partial<LanguageTexts> | undefined | null, language: string): string {
  if (!names) return "";
  const lang = (language ?? "").toLowerCase();
  if (lang.startsWith("tr") && isText(names.tr) && names.tr !== "") return names.tr;
  if (lang.startsWith("ru") && isText(names.ru) && names.ru !== "") return names.ru;
  return names.en ?? "";
}

export interface DistinctFloor {
  id: string;
  name?: string;
}

/** The floors of a rule list in first-appearance order, named by their first rule. */
export function distinctFloors(rules: readonly FloorRule[]): DistinctFloor[] {
  const seen = new Set<string>();
  const out: DistinctFloor[] = [];
  for (const r of rules) {
    if (seen.has(r.id)) continue;
    seen.add(r.id);
    out.push(r.name !== undefined ? { id: r.id, name: r.name } : { id: r.id });
  }
  return out;
}

/**
 * The name a floor shows: its localized names, else its English name, else its id; the ground
 * floor always uses the interface's own word for it.
 */
export function floorDisplayName(
  def: MapDefinition,
  floorId: string,
  language: string,
  groundText: string,
): string {
  if (floorId === "ground") return groundText;
  const rule = def.floors.find((r) => r.id === floorId);
  if (!rule) return floorId;
  const named = rule.names ? pickLocalized({ en: rule.names.en ?? "", ...rule.names }, language) : "";
  return named || rule.name || floorId;
}

/** Turns a map point back into game coordinates (x, z) by the map's rotation in degrees. */
export function mapToGame(x: number, y: number, rotationDeg: number): Pair {
  const r = (rotationDeg * Math.PI) / 180;
  const c = Math.cos(r);
  const s = Math.sin(r);
  return [x * c + y * s, -x * s + y * c];
}

/** Turns game coordinates (x, z) into map coordinates by the map's rotation in degrees. */
export function gameToMap(x: number, z: number, rotationDeg: number): Pair {
  const r = (rotationDeg * Math.PI) / 180;
  const c = Math.cos(r);
  const s = Math.sin(r);
  return [x * c - z * s, x * s + z * c];
}

/** The coordinate system of the view: the document's own, or one derived from its bounds. */
export function mapCrsOf(def: MapDefinition): MapCrs {
  if (def.crs) return def.crs;
  return {
    transform: [1, 0, 1, 0],
    coordinateRotation: def.rotation,
    bounds: [mapToGame(def.bounds[0][0], def.bounds[0][1], def.rotation), mapToGame(def.bounds[1][0], def.bounds[1][1], def.rotation)],
    svgBounds: null,
  };
}

/** The artwork's viewBox when it is four finite numbers with a positive size. */
export function usableViewBox(def: MapDefinition): Rect4 | null {
  const text = def.svg?.viewBox;
  if (!isText(text)) return null;
  const parts = text.trim().split(/[\s,]+/).map(Number);
  if (parts.length !== 4 || !parts.every(Number.isFinite) || parts[2] <= 0 || parts[3] <= 0) return null;
  return [parts[0], parts[1], parts[2], parts[3]];
}
