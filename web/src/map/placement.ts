// Where a marker is drawn: its own place on the main drawing, inside the enlarged panel of its
// building and floor, or on a side floor; and whether it is drawn dimmed because it lies on
// another floor than the one shown.
import { mapToGame, type DetailSide, type InsetGroup, type LanguageTexts, type MapDefinition, type Pair, type Rect4, type SideFloor } from "./definition";
import type { ArtworkFit } from "./crs";
import { kindSection } from "./kinds";
import type { GamePoint, MarkerMeta, ParsedMarkersFile } from "./markers";

/** One entry of a map's marker set: a label, a document marker or a spawn group. */
export interface MapMarker {
  id: string;
  kind: string;
  /** Map coordinates. */
  x: number;
  y: number;
  game?: GamePoint;
  name: Partial<LanguageTexts> & { en: string };
  floor?: string;
  floors?: string[];
  note?: string;
  meta?: MarkerMeta;
  roof?: "open" | "covered";
  offMap?: true;
  /** Spawn groups: the number of points. */
  count?: number;
  isGroup?: boolean;
}

/** The labels, document markers and groups of a map, without quest kinds. */
export function buildMarkerSet(def: MapDefinition, doc: ParsedMarkersFile | null): { labels: MapMarker[]; markers: MapMarker[]; groups: MapMarker[] } {
  const labels: MapMarker[] = def.labels.map((l, i) => ({
    id: `label-${i}`,
    kind: "label",
    x: l.x,
    y: l.y,
    game: l.game ? { x: l.game[0], y: 0, z: l.game[1] } : undefined,
    name: l.names && typeof l.names.en === "string" && l.names.en !== "" ? { ...l.names, en: l.names.en } : { ...(l.names ?? {}), en: l.text },
    floors: l.floors ?? [],
  }));
  if (!doc || doc.mapId !== def.id) return { labels, markers: [], groups: [] };
  const markers: MapMarker[] = doc.markers
    .filter((m) => kindSection(m.kind) !== "quests" && !m.offMap)
    .map((m) => ({ ...m }));
  const groups: MapMarker[] = (doc.groups ?? [])
    .filter((g) => kindSection(g.kind) !== "quests" && !g.offMap)
    .map((g) => ({ id: g.id, kind: g.kind, x: g.x, y: g.y, game: g.game, name: g.name, floor: g.floor, count: g.meta.count, isGroup: true }));
  return { labels, markers, groups };
}

/** A marker's game position (x, z): its own when known, else its map point turned back. */
export function markerGamePosition(m: MapMarker, rotation: number): Pair {
  if (m.game && Number.isFinite(m.game.x) && Number.isFinite(m.game.z)) return [m.game.x, m.game.z];
  return mapToGame(m.x, m.y, rotation);
}

type Polygon = number[];
const pathCache = new Map<string, Polygon[]>();

/**
 * A path's sub-paths as polygons, parsed once per text: each move starts a polygon; line commands
 * (M, L, H, V and their relative forms) are followed exactly, and any other command contributes its
 * number pairs as corners.
 */
export function pathPolygons(d: string): Polygon[] {
  const cached = pathCache.get(d);
  if (cached) return cached;
  const polys: Polygon[] = [];
  let poly: Polygon = [];
  let x = 0, y = 0, startX = 0, startY = 0;
  for (const [, cmd, args] of d.matchAll(/([A-Za-z])([^A-Za-z]*)/g)) {
    const nums = (args.match(/-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/gi) ?? []).map(Number);
    const rel = cmd === cmd.toLowerCase();
    const up = cmd.toUpperCase();
    if (up === "M") {
      if (poly.length >= 6) polys.push(poly);
      poly = [];
    }
    if (up === "Z") {
      x = startX;
      y = startY;
      continue;
    }
    if (up === "H" || up === "V") {
      for (const n of nums) {
        if (up === "H") x = rel ? x + n : n;
        else y = rel ? y + n : n;
        poly.push(x, y);
      }
      continue;
    }
    for (let i = 0; i + 1 < nums.length; i += 2) {
      const nx = (up === "M" || up === "L") && rel ? x + nums[i] : nums[i];
      const ny = (up === "M" || up === "L") && rel ? y + nums[i + 1] : nums[i + 1];
      if (up === "M" && i === 0) {
        startX = nx;
        startY = ny;
      }
      x = nx;
      y = ny;
      poly.push(x, y);
    }
  }
  if (poly.length >= 6) polys.push(poly);
  if (pathCache.size > 500) pathCache.clear();
  pathCache.set(d, polys);
  return polys;
}

/** Even-odd containment over all sub-paths of a path. */
export function pathContains(d: string, x: number, y: number): boolean {
  let inside = false;
  for (const poly of pathPolygons(d)) {
    const n = Math.floor(poly.length / 2);
    for (let i = 0, j = n - 1; i < n; j = i++) {
      const xi = poly[2 * i], yi = poly[2 * i + 1];
      const xj = poly[2 * j], yj = poly[2 * j + 1];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
  }
  return inside;
}

const inRect = ([rx, ry, rw, rh]: Rect4, x: number, y: number) => x >= rx && x <= rx + rw && y >= ry && y <= ry + rh;

export interface InsetPlace {
  group: InsetGroup;
  /** Game (x, z) of the drawn point. */
  at: Pair;
}

/**
 * The inset panel a point of a floor moves into: the first group with a panel of that floor whose
 * source holds the point (and whose outline path does, when it has one).
 */
export function placeInInsets(groups: readonly InsetGroup[], fit: ArtworkFit, floor: string, x: number, z: number): InsetPlace | null {
  const [ax, ay] = fit.toArtwork(x, z);
  for (const group of groups) {
    for (const panel of group.panels) {
      if (panel.floor !== floor) continue;
      const src = panel.source ?? group.source;
      if (!inRect(src, ax, ay)) continue;
      if (panel.d && !pathContains(panel.d, ax, ay) && !(group.d && pathContains(group.d, ax, ay))) continue;
      const s = panel.rect[2] / src[2];
      return { group, at: fit.toGame(panel.rect[0] + (ax - src[0]) * s, panel.rect[1] + (ay - src[1]) * s) };
    }
  }
  return null;
}

/** The point on a side floor, in artwork units, or null when the entry does not take it. */
export function sideFloorPoint(entry: SideFloor, ax: number, ay: number): Pair | null {
  if (entry.m) {
    const [a, b, c, d, e, f] = entry.m;
    const p: Pair = [a * ax + c * ay + e, b * ax + d * ay + f];
    if (entry.dst && !inRect(entry.dst, p[0], p[1])) return null;
    return p;
  }
  return [ax * entry.k + entry.dx, ay * entry.k + entry.dy];
}

/** The side floor of a floor whose boxes hold the point, and the copy's game position. */
export function placeOnSideFloor(side: DetailSide, fit: ArtworkFit, floor: string, x: number, z: number): { entry: SideFloor; at: Pair } | null {
  const [ax, ay] = fit.toArtwork(x, z);
  for (const entry of side.floors) {
    if (entry.floor !== floor || entry.plan) continue;
    if (!entry.boxes.some((b) => inRect(b, ax, ay))) continue;
    const p = sideFloorPoint(entry, ax, ay);
    if (p) return { entry, at: fit.toGame(p[0], p[1]) };
  }
  return null;
}

/** Label copies on side floors: every listed floor whose source holds the label and repeats labels. */
export function labelSideCopies(side: DetailSide, fit: ArtworkFit, floors: readonly string[], x: number, z: number): Pair[] {
  const [ax, ay] = fit.toArtwork(x, z);
  const out: Pair[] = [];
  for (const entry of side.floors) {
    if (entry.plan || entry.labels === false || !floors.includes(entry.floor) || !inRect(entry.src, ax, ay)) continue;
    const p = sideFloorPoint(entry, ax, ay);
    if (p) out.push(fit.toGame(p[0], p[1]));
  }
  return out;
}

export const ROOF_FLOORS = ["roof", "floor-5th", "floor-4th", "floor-3rd", "floor-2nd"] as const;

/**
 * Whether a marker is drawn dimmed: covered roof spots always, open ones never, others when they
 * name a floor other than the current one (sniper spawns excepted). Markers moved into an inset or
 * onto a side floor, and markers whose name is always shown, are never dimmed.
 */
export function isMarkerOff(m: Pick<MapMarker, "kind" | "floor" | "roof">, currentFloor: string, placed: boolean, auto: boolean): boolean {
  if (placed || auto) return false;
  if (m.roof === "covered") return true;
  if (m.roof === "open") return false;
  if (m.kind === "spawn-sniper" || !m.floor) return false;
  return m.floor !== currentFloor;
}

/** Marker stacking: dimmed ones below, sniper spawns above. */
export function markerZOffset(kind: string, off: boolean): number {
  if (off) return -1000;
  return kind === "spawn-sniper" ? 1000 : 0;
}
