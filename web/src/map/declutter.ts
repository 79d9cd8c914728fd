// Spreading markers that overlap: markers closer than a few metres on the same floor context join
// a cluster, whose members are drawn side by side (or on a circle) around the first one, with one
// joint name. A cell grid keeps the comparisons to neighbouring cells.

export interface DeclutterItem {
  x: number;
  z: number;
  /** Markers are compared only within one floor context (a floor, an inset panel, a side copy). */
  context: string;
  name: string;
  /** Extract names win the cluster label. */
  named: boolean;
  radius: number;
}

export interface DeclutterSlot {
  /** Index of the cluster's first member. */
  lead: number;
  members: number[];
  /** Screen offset of this member from its true position, in pixels. */
  dx: number;
  dy: number;
  label: string;
  /** For the lead: where the cluster label sits relative to the lead's drawn icon. */
  labelDx: number;
  labelDy: number;
}

export const DECLUTTER_CELL = 6;
export const DECLUTTER_SPACING = 24;

const round1 = (v: number) => Math.round(v * 10) / 10 || 0;

/** The cluster label: distinct names (named ones only when any), at most three and a count. */
export function clusterLabel(names: string[]): string {
  const seen = new Set<string>();
  const unique: string[] = [];
  for (const n of names) {
    const key = n.toLocaleLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    unique.push(n);
  }
  if (unique.length <= 3) return unique.join(" / ");
  return `${unique.slice(0, 3).join(" / ")} +${unique.length - 3}`;
}

/** Screen offsets of n members: a row for up to three, else a circle starting at the top. */
export function clusterOffsets(n: number): [number, number][] {
  if (n <= 3) return Array.from({ length: n }, (_, i) => [round1((i - (n - 1) / 2) * DECLUTTER_SPACING), 0]);
  const r = Math.max(DECLUTTER_SPACING, (DECLUTTER_SPACING * n) / (2 * Math.PI));
  return Array.from({ length: n }, (_, i) => {
    const a = ((-90 + (360 * i) / n) * Math.PI) / 180;
    return [round1(r * Math.cos(a)), round1(r * Math.sin(a))];
  });
}

/** Slots of the markers in clusters of two or more, by marker index. */
export function declutter(items: readonly DeclutterItem[]): Map<number, DeclutterSlot> {
  const parent = items.map((_, i) => i);
  const find = (i: number): number => {
    while (parent[i] !== i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  const union = (a: number, b: number) => {
    const ra = find(a);
    const rb = find(b);
    if (ra === rb) return;
    if (ra < rb) parent[rb] = ra;
    else parent[ra] = rb;
  };
  const cells = new Map<string, number[]>();
  items.forEach((it, i) => {
    if (!Number.isFinite(it.x) || !Number.isFinite(it.z)) return;
    const cx = Math.floor(it.x / DECLUTTER_CELL);
    const cz = Math.floor(it.z / DECLUTTER_CELL);
    for (let ox = -1; ox <= 1; ox++) {
      for (let oz = -1; oz <= 1; oz++) {
        for (const j of cells.get(`${cx + ox},${cz + oz}`) ?? []) {
          const other = items[j];
          if (other.context !== it.context) continue;
          const limit = Math.min(DECLUTTER_CELL, it.radius, other.radius);
          if (Math.hypot(it.x - other.x, it.z - other.z) <= limit) union(i, j);
        }
      }
    }
    const key = `${cx},${cz}`;
    const list = cells.get(key);
    if (list) list.push(i);
    else cells.set(key, [i]);
  });
  const clusters = new Map<number, number[]>();
  items.forEach((_, i) => {
    const r = find(i);
    const list = clusters.get(r);
    if (list) list.push(i);
    else clusters.set(r, [i]);
  });
  const out = new Map<number, DeclutterSlot>();
  for (const members of clusters.values()) {
    if (members.length < 2) continue;
    const named = members.filter((i) => items[i].named);
    const label = clusterLabel((named.length > 0 ? named : members).map((i) => items[i].name));
    const offsets = clusterOffsets(members.length);
    const midX = offsets.reduce((s, o) => s + o[0], 0) / offsets.length;
    const lowest = Math.max(...offsets.map((o) => o[1]));
    const [leadDx, leadDy] = offsets[0];
    members.forEach((i, k) => {
      out.set(i, {
        lead: members[0],
        members,
        dx: offsets[k][0],
        dy: offsets[k][1],
        label,
        labelDx: round1(midX - leadDx),
        labelDy: round1(lowest - leadDy),
      });
    });
  }
  return out;
}

export interface LabelBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Which labels stay visible: in drawing order, a label whose box overlaps an earlier visible one
 * is hidden. Boxes are centred on their points.
 */
export function deoverlapLabels(boxes: readonly (LabelBox | null)[]): boolean[] {
  const shown: LabelBox[] = [];
  return boxes.map((b) => {
    if (!b) return false;
    const hit = shown.some(
      (o) => Math.abs(o.x - b.x) * 2 < o.width + b.width && Math.abs(o.y - b.y) * 2 < o.height + b.height,
    );
    if (hit) return false;
    shown.push(b);
    return true;
  });
}

/** A label's box from its text size (else 7 pixels a character by 12) with its margins. */
export function labelBox(x: number, y: number, text: string, width?: number, height?: number): LabelBox {
  const w = (width && width > 0 ? width : 7 * text.length) + 6;
  const h = (height && height > 0 ? height : 12) + 2;
  return { x, y, width: w, height: h };
}
