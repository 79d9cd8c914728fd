// The map view's planar coordinates, without the map library: game metres turned by the map's
// rotation into map coordinates, then scaled and shifted into the drawing's pixels at zoom 0, then
// turned by the view's bearing. Everything the view computes about positions goes through here.
import { gameToMap, mapToGame, type Corners, type MapCrs, type Pair, type Rect4 } from "./definition";

const RAD = Math.PI / 180;

/** Game (x, z) to pixels at zoom 0, before the view's bearing. */
export function gameToPixel(crs: MapCrs, x: number, z: number): Pair {
  const [mx, my] = gameToMap(x, z, crs.coordinateRotation);
  const [a, b, c, d] = crs.transform;
  return [a * mx + b, -c * my + d];
}

/** Pixels at zoom 0, before the bearing, back to game (x, z). */
export function pixelToGame(crs: MapCrs, px: number, py: number): Pair {
  const [a, b, c, d] = crs.transform;
  return mapToGame((px - b) / a, (d - py) / c, crs.coordinateRotation);
}

/** Turns a screen point about the pixel plane's origin by the bearing in degrees. */
export function rotateScreen(x: number, y: number, bearingDeg: number): Pair {
  if (bearingDeg === 0) return [x, y];
  const r = bearingDeg * RAD;
  const c = Math.cos(r);
  const s = Math.sin(r);
  return [x * c - y * s, x * s + y * c];
}

export interface ZoomLimits {
  min: number;
  max: number;
}

/** From 0.1 to 24 screen pixels per metre, in quarter steps. */
export function zoomLimits(crs: MapCrs): ZoomLimits {
  const t = Math.abs(crs.transform[0]) || 1;
  return { min: Math.floor(4 * Math.log2(0.1 / t)) / 4, max: Math.ceil(4 * Math.log2(24 / t)) / 4 };
}

/** Screen pixels per metre at a zoom. */
export const pixelsPerMetre = (crs: MapCrs, zoom: number): number => 2 ** zoom * (Math.abs(crs.transform[0]) || 1);

/** A bearing in [0, 360) to one decimal. */
export function normalizeBearing(b: number): number {
  if (!Number.isFinite(b)) return 0;
  let v = Math.round((((b % 360) + 360) % 360) * 10) / 10;
  if (v >= 360) v = 0;
  return v === 0 ? 0 : v;
}

export const bearingRight = (b: number): number => normalizeBearing(Math.round((b + 90) / 90) * 90);
export const bearingLeft = (b: number): number => normalizeBearing(Math.round((b - 90) / 90) * 90);

export interface GridLine {
  /** The map coordinate of the line on its axis. */
  value: number;
  major: boolean;
}

/** Multiples of 50 strictly inside [lo, hi]; every 250 is major. */
export function gridValues(a: number, b: number): GridLine[] {
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  const out: GridLine[] = [];
  for (let v = Math.floor(lo / 50) * 50 + 50; v < hi; v += 50) out.push({ value: v, major: v % 250 === 0 });
  return out;
}

/** The grid over map bounds: each line's two ends in game (x, z), with its kind. */
export function gridLines(bounds: Corners, rotation: number): { ends: [Pair, Pair]; major: boolean }[] {
  const [[x0, y0], [x1, y1]] = bounds;
  const out: { ends: [Pair, Pair]; major: boolean }[] = [];
  for (const g of gridValues(x0, x1)) {
    out.push({ ends: [mapToGame(g.value, y0, rotation), mapToGame(g.value, y1, rotation)], major: g.major });
  }
  for (const g of gridValues(y0, y1)) {
    out.push({ ends: [mapToGame(x0, g.value, rotation), mapToGame(x1, g.value, rotation)], major: g.major });
  }
  return out;
}

/** The four corners of a game rectangle given by two opposite corners. */
export const cornersOf = ([[x0, z0], [x1, z1]]: Corners): Pair[] => [
  [x0, z0],
  [x1, z0],
  [x0, z1],
  [x1, z1],
];

/** The pixel box at zoom 0 (before the bearing) of game rectangles' corners. */
export function pixelBox(crs: MapCrs, points: Pair[]): { l: number; u: number; w: number; h: number } {
  let l = Infinity, u = Infinity, r = -Infinity, d = -Infinity;
  for (const [x, z] of points) {
    const [px, py] = gameToPixel(crs, x, z);
    l = Math.min(l, px);
    r = Math.max(r, px);
    u = Math.min(u, py);
    d = Math.max(d, py);
  }
  return { l, u, w: r - l, h: d - u };
}

/** Where the artwork lies: its viewBox scaled uniformly and centred in the projected bounds. */
export interface ArtworkFit {
  viewBox: Rect4;
  p: number;
  m: number;
  n: number;
  /** Artwork units to game (x, z). */
  toGame(ax: number, ay: number): Pair;
  /** Game (x, z) to artwork units. */
  toArtwork(x: number, z: number): Pair;
  /** An artwork rectangle as the game bounds of its four corners. */
  rectToGame(r: Rect4): Corners;
}

export function artworkFit(crs: MapCrs, viewBox: Rect4): ArtworkFit {
  const box = pixelBox(crs, cornersOf(crs.svgBounds ?? crs.bounds));
  const [x0, y0, w, h] = viewBox;
  const p = Math.min(box.w / w, box.h / h);
  const m = box.l + (box.w - p * w) / 2;
  const n = box.u + (box.h - p * h) / 2;
  const toGame = (ax: number, ay: number) => pixelToGame(crs, m + (ax - x0) * p, n + (ay - y0) * p);
  const toArtwork = (x: number, z: number): Pair => {
    const [px, py] = gameToPixel(crs, x, z);
    return [(px - m) / p + x0, (py - n) / p + y0];
  };
  const rectToGame = ([x, y, rw, rh]: Rect4): Corners => {
    const pts = [toGame(x, y), toGame(x + rw, y), toGame(x, y + rh), toGame(x + rw, y + rh)];
    const xs = pts.map((q) => q[0]);
    const zs = pts.map((q) => q[1]);
    return [
      [Math.min(...xs), Math.min(...zs)],
      [Math.max(...xs), Math.max(...zs)],
    ];
  };
  return { viewBox, p, m, n, toGame, toArtwork, rectToGame };
}

/**
 * The zoom at which the larger side of a game rectangle spans `fitPx` screen pixels, within the
 * limits; null when either size is not positive.
 */
export function followZoom(crs: MapCrs, bounds: Corners, fitPx: number, limits: ZoomLimits): number | null {
  const box = pixelBox(crs, cornersOf(bounds));
  const s = Math.max(box.w, box.h);
  if (!(s > 0) || !(fitPx > 0)) return null;
  return Math.min(limits.max, Math.max(limits.min, Math.log2(fitPx / s)));
}

/**
 * The screen direction, in degrees clockwise from up, of facing `yawDeg` (game degrees, 0 along
 * +z) at game (x, z), before the bearing; null when it cannot be computed.
 */
export function screenDirection(crs: MapCrs, x: number, z: number, yawDeg: number): number | null {
  if (![x, z, yawDeg].every(Number.isFinite)) return null;
  const [ax, ay] = gameToPixel(crs, x, z);
  const [bx, by] = gameToPixel(crs, x + Math.sin(yawDeg * RAD), z + Math.cos(yawDeg * RAD));
  const dx = bx - ax;
  const dy = by - ay;
  if (![dx, dy].every(Number.isFinite) || (dx === 0 && dy === 0)) return null;
  let deg = Math.atan2(dx, -dy) / RAD;
  deg = ((deg % 360) + 360) % 360;
  if (Math.abs(deg - 360) < 1e-9) deg = 0;
  return deg;
}

export interface FixHeadingInput {
  game_x: number;
  game_z: number;
  game_yaw: number;
  heading: number;
}

/** The player marker's turn on screen, to one decimal: the facing direction plus the bearing. */
export function playerScreenRotation(crs: MapCrs | null, rotation: number, fix: FixHeadingInput, bearing: number): number {
  const yaw = Number.isFinite(fix.game_yaw) ? fix.game_yaw : (((fix.heading + rotation) % 360) + 360) % 360;
  const dir = crs ? screenDirection(crs, fix.game_x, fix.game_z, yaw) : null;
  const base = dir ?? (Number.isFinite(fix.heading) ? fix.heading : 0);
  return Math.round((base + bearing) * 10) / 10;
}

/** The cursor readout: a game point in whole map metres. */
export function cursorMapMetres(crs: MapCrs, x: number, z: number): Pair {
  const [mx, my] = gameToMap(x, z, crs.coordinateRotation);
  return [Math.round(mx) || 0, Math.round(my) || 0];
}
