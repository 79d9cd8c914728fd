// What the legend lists: per kind the number of its markers (labels, hazard zones and the
// artwork's quest areas count too), per section the listed kinds and their sums.
import type { MapDefinition } from "./definition";
import { LEGEND_SECTIONS, MARKER_KINDS, PLACEABLE_KINDS, kindSection, type LegendSection } from "./kinds";
import type { MapMarker } from "./placement";

export interface KindCounts {
  /** Markers (or, while grouped, the points) per kind. */
  points: Record<string, number>;
  /** Group markers per kind. */
  groups: Record<string, number>;
}

export function kindCounts(
  def: MapDefinition,
  set: { labels: MapMarker[]; markers: MapMarker[]; groups: MapMarker[] },
  drawn: boolean,
  questAreas: number,
): KindCounts {
  const points: Record<string, number> = {};
  const groups: Record<string, number> = {};
  const add = (rec: Record<string, number>, k: string, n: number) => {
    rec[k] = (rec[k] ?? 0) + n;
  };
  if (set.labels.length > 0) add(points, "label", set.labels.length);
  for (const m of set.markers) add(points, m.kind, 1);
  for (const g of set.groups) add(groups, g.kind, 1);
  if (drawn) {
    for (const z of def.svg?.zones?.items ?? []) add(points, z.kind === "minefield" ? "hazard-mine" : "hazard-sniper", z.n);
    if (questAreas > 0) add(points, "quest-zone", questAreas);
  }
  return { points, groups };
}

export interface LegendRow {
  kind: string;
  count: number;
  groups: number;
}

export interface LegendSectionRows {
  section: LegendSection;
  rows: LegendRow[];
  total: number;
}

/** The sections and kinds the legend lists, in table order. */
export function legendRows(counts: KindCounts, hideEmpty: boolean): LegendSectionRows[] {
  const out: LegendSectionRows[] = [];
  for (const section of LEGEND_SECTIONS) {
    const rows: LegendRow[] = [];
    for (const k of MARKER_KINDS) {
      if (!PLACEABLE_KINDS.includes(k.kind) || kindSection(k.kind) !== section) continue;
      const count = counts.points[k.kind] ?? 0;
      const groups = counts.groups[k.kind] ?? 0;
      if (hideEmpty && count === 0 && groups === 0) continue;
      rows.push({ kind: k.kind, count, groups });
    }
    if (rows.length > 0) out.push({ section, rows, total: rows.reduce((s, r) => s + r.count, 0) });
  }
  return out;
}

/** All, some or none of a section's listed kinds visible. */
export function sectionState(rows: LegendRow[], kinds: Record<string, boolean>): "all" | "some" | "none" {
  const on = rows.filter((r) => kinds[r.kind]).length;
  return on === rows.length ? "all" : on === 0 ? "none" : "some";
}

/**
 * The section check box: every placeable kind of the section becomes visible, unless all listed
 * ones already are, in which case they are all hidden.
 */
export function toggleSection(section: LegendSection, rows: LegendRow[], kinds: Record<string, boolean>): Record<string, boolean> {
  const show = sectionState(rows, kinds) !== "all";
  const next = { ...kinds };
  for (const k of PLACEABLE_KINDS) if (kindSection(k) === section) next[k] = show;
  return next;
}
