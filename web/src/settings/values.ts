// The values the settings view shows and edits: the dwell choices, the minimap's opacity and zoom
// as texts, and reading one group of the settings document.
import { isJsonObject, type JsonObject } from "../shared/parsers";
import type { SettingsDocument } from "../viewHooks/parsers";

export const DWELL_CHOICES = [200, 300, 600] as const;

/** The dwell choice nearest to a stored value; ties go to the normal 300 ms. */
export function nearestDwell(ms: number): (typeof DWELL_CHOICES)[number] {
  let best: (typeof DWELL_CHOICES)[number] = 300;
  for (const c of [200, 600] as const) if (Math.abs(ms - c) < Math.abs(ms - best)) best = c;
  return best;
}

/** The minimap opacity as a whole percentage in the interface language (85%, %85, 85 %). */
export function opacityText(opacity: number, language: string): string {
  return new Intl.NumberFormat(language, { style: "percent", maximumFractionDigits: 0 }).format(opacity);
}

/** The minimap zoom with at most two decimals, followed by "×". */
export function zoomText(zoom: number, language: string): string {
  return `${new Intl.NumberFormat(language, { maximumFractionDigits: 2 }).format(zoom)}×`;
}

export const clamp = (v: number, r: { min: number; max: number }) => Math.min(r.max, Math.max(r.min, v));
export const group = (doc: SettingsDocument, key: string): JsonObject => (isJsonObject(doc[key]) ? (doc[key] as JsonObject) : {});
