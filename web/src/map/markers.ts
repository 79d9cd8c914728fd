// The markers document of a map: points of interest in game coordinates, checked strictly for the
// fields every marker needs and leniently for the details and spawn groups, then turned into map
// coordinates with the map's rotation. A few sniper and weapon spots sit on roofs that the floor
// rules cannot tell apart; a fixed table marks them after reading.
import { gameToMap, type LanguageTexts, type MapDefinition } from "./definition";
import { isPlaceableKind, kindInfo } from "./kinds";
import { markersSourceOf } from "./registry";

/** Our own tag, for documents made by the program's makers. */
export const OWN_MARKERS_SOURCE = "velgan-atlas";
/** The tag of documents built from the community map-data project's points. */
export const COMMUNITY_MARKERS_SOURCE = "derozivo-community";
export const MARKERS_SOURCES: readonly string[] = [OWN_MARKERS_SOURCE, COMMUNITY_MARKERS_SOURCE];

export type Faction = "pmc" | "scav" | "shared";
export type Localized = LanguageTexts;

export interface MarkerEscort {
  name: Localized;
  count: number;
}

export interface MarkerMeta {
  faction?: Faction;
  requirements?: Localized;
  zone?: Localized;
  chance?: number;
  zoneChance?: number;
  escorts?: MarkerEscort[];
  objective?: Localized;
  items?: number;
  area?: true;
}

export interface GamePoint {
  x: number;
  y: number;
  z: number;
}

export interface ParsedMarker {
  id: string;
  kind: string;
  /** Map coordinates. */
  x: number;
  y: number;
  game: GamePoint;
  name: Localized;
  floor?: string;
  note?: string;
  meta?: MarkerMeta;
  offMap?: true;
  roof?: "open" | "covered";
}

export interface ParsedGroup {
  id: string;
  kind: string;
  x: number;
  y: number;
  game: GamePoint;
  name: Localized;
  meta: { count: number };
  floor?: string;
  offMap?: true;
}

export interface ParsedMarkersFile {
  mapId: string;
  source: string;
  markers: ParsedMarker[];
  fetchedAt?: string;
  gameMode?: string;
  groups?: ParsedGroup[];
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isNonBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

class MarkersError extends Error {
  constructor(path: string, problem: string) {
    super(`işaret dosyası geçersiz: ${path}: ${problem}`);
    this.name = "MarkersError";
  }
}

/** A non-blank text (taken as English) or {en, tr?, ru?} with non-blank texts; else null. */
export function localizedText(v: unknown): Localized | null {
  if (isNonBlank(v)) return { en: v };
  if (!isObj(v) || !isNonBlank(v.en)) return null;
  const out: Localized = { en: v.en };
  if (isNonBlank(v.tr)) out.tr = v.tr;
  if (isNonBlank(v.ru)) out.ru = v.ru;
  return out;
}

const inUnit = (v: unknown): v is number => isNum(v) && v >= 0 && v <= 1;

function readMeta(meta: Obj): MarkerMeta | undefined {
  const out: MarkerMeta = {};
  if (meta.faction === "pmc" || meta.faction === "scav" || meta.faction === "shared") out.faction = meta.faction;
  const requirements = localizedText(meta.requirements);
  if (requirements) out.requirements = requirements;
  const zone = localizedText(meta.zone);
  if (zone) out.zone = zone;
  if (inUnit(meta.chance)) out.chance = meta.chance;
  if (inUnit(meta.zoneChance)) out.zoneChance = meta.zoneChance;
  if (Array.isArray(meta.escorts)) {
    const escorts: MarkerEscort[] = [];
    for (const e of meta.escorts) {
      if (!isObj(e)) continue;
      const name = localizedText(e.name);
      if (name && Number.isInteger(e.count) && (e.count as number) > 0) escorts.push({ name, count: e.count as number });
    }
    if (escorts.length > 0) out.escorts = escorts;
  }
  const objective = localizedText(meta.objective);
  if (objective) out.objective = objective;
  if (Number.isInteger(meta.items) && (meta.items as number) >= 0) out.items = meta.items as number;
  if (meta.area === true) out.area = true;
  return Object.keys(out).length > 0 ? out : undefined;
}

function checkName(value: unknown, path: string): Localized {
  if (!isObj(value)) throw new MarkersError(path, "nesne olmalı");
  if (!isNonBlank(value.en)) throw new MarkersError(`${path}.en`, "boş olmayan bir metin olmalı");
  const name: Localized = { en: value.en };
  for (const lang of ["tr", "ru"] as const) {
    const t = value[lang];
    if (t === undefined || t === null) continue;
    if (typeof t !== "string") throw new MarkersError(`${path}.${lang}`, "metin olmalı");
    name[lang] = t;
  }
  return name;
}

function readMarker(m: unknown, path: string, rotation: number): ParsedMarker {
  if (!isObj(m)) throw new MarkersError(path, "nesne olmalı");
  for (const axis of ["x", "y", "z"] as const) {
    if (!isNum(m[axis])) throw new MarkersError(`${path}.${axis}`, "sonlu bir sayı olmalı");
  }
  if (!isNonBlank(m.id)) throw new MarkersError(`${path}.id`, "boş olmayan bir metin olmalı");
  if (!isPlaceableKind(m.kind)) throw new MarkersError(`${path}.kind`, `bilinmeyen tür ${JSON.stringify(m.kind) ?? "undefined"}`);
  const name = checkName(m.name, `${path}.name`);
  if (m.floor !== undefined && m.floor !== null && typeof m.floor !== "string") {
    throw new MarkersError(`${path}.floor`, "metin olmalı");
  }
  const game = { x: m.x as number, y: m.y as number, z: m.z as number };
  const [x, y] = gameToMap(game.x, game.z, rotation);
  const marker: ParsedMarker = { id: m.id, kind: m.kind, x, y, game, name };
  if (typeof m.floor === "string") marker.floor = m.floor;
  const rawMeta = isObj(m.meta) ? m.meta : null;
  if (rawMeta) {
    if (isNonBlank(rawMeta.note)) marker.note = rawMeta.note;
    else if (isNum(rawMeta.chance)) marker.note = `${Math.round(rawMeta.chance * 100)}%`;
    const meta = readMeta(rawMeta);
    if (meta) marker.meta = meta;
  }
  if (m.offMap === true) marker.offMap = true;
  return marker;
}

function readGroups(value: unknown, rotation: number): ParsedGroup[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: ParsedGroup[] = [];
  for (const g of value) {
    if (!isObj(g) || typeof g.id !== "string" || seen.has(g.id) || !isPlaceableKind(g.kind)) continue;
    if (!isNum(g.x) || !isNum(g.y) || !isNum(g.z)) continue;
    if (!Number.isInteger(g.count) || (g.count as number) < 0) continue;
    seen.add(g.id);
    const game = { x: g.x, y: g.y, z: g.z };
    const [x, y] = gameToMap(game.x, game.z, rotation);
    const group: ParsedGroup = {
      id: g.id,
      kind: g.kind,
      x,
      y,
      game,
      name: localizedText(g.name) ?? kindInfo(g.kind)!.name,
      meta: { count: g.count as number },
    };
    if (isNonBlank(g.floor)) group.floor = g.floor;
    if (g.offMap === true) group.offMap = true;
    out.push(group);
  }
  return out;
}

/**
 * Checks a markers document and turns it into map coordinates with the map's rotation in degrees.
 * Throws "işaret dosyası geçersiz: <path>: <problem>" at the first problem.
 */
export function parseMarkersFile(value: unknown, rotation: number): ParsedMarkersFile {
  if (!isObj(value)) throw new MarkersError("(kök)", "nesne olmalı");
  if (!isNonBlank(value.mapId)) throw new MarkersError("mapId", "boş olmayan bir metin olmalı");
  if (typeof value.source !== "string" || !MARKERS_SOURCES.includes(value.source)) {
    throw new MarkersError("source", `izin verilmeyen kaynak ${JSON.stringify(value.source) ?? "undefined"}`);
  }
  if (!Array.isArray(value.markers)) throw new MarkersError("markers", "dizi olmalı");
  const markers = value.markers.map((m, i) => readMarker(m, `markers[${i}]`, rotation));
  const ids = new Set<string>();
  markers.forEach((m, i) => {
    if (ids.has(m.id)) throw new MarkersError(`markers[${i}].id`, `tekrarlanan kimlik ${JSON.stringify(m.id)}`);
    ids.add(m.id);
  });
  const doc: ParsedMarkersFile = { mapId: value.mapId, source: value.source, markers };
  if (typeof value.fetchedAt === "string") doc.fetchedAt = value.fetchedAt;
  if (typeof value.gameMode === "string") doc.gameMode = value.gameMode;
  const groups = readGroups(value.groups, rotation);
  if (groups.length > 0) doc.groups = groups;
  return doc;
}

const covered = (ids: string[]) => ids.map((id) => [id, "covered"] as const);
const open = (ids: string[]) => ids.map((id) => [id, "open"] as const);

/** Roof spots per map: "covered" ones are drawn dimmed on every floor, "open" ones never. */
export const ROOF_CORRECTIONS: Readonly<Record<string, ReadonlyMap<string, "open" | "covered">>> = {
  customs: new Map(covered(["sniper:134", "sniper:179", "sniper:47", "sniper:91"])),
  "ground-zero": new Map(covered(["wiki:spawn-sniper:1", "wiki:spawn-sniper:2"])),
  reserve: new Map([...covered(["weapon:0", "weapon:1"]), ...open(["weapon:2", "weapon:3"])]),
  shoreline: new Map([...open(["wiki:spawn-sniper:1"]), ...covered(["wiki:spawn-sniper:2"])]),
  streets: new Map([
    ...open(["wiki:spawn-sniper:1", "wiki:spawn-sniper:2"]),
    ...covered(["wiki:spawn-sniper:3", "wiki:spawn-sniper:4", "wiki:spawn-sniper:5", "wiki:spawn-sniper:6"]),
  ]),
  terminal: new Map(open(["boss:vsRFSniper:Zone1VSRFSnipeRoofPort2:0", "boss:vsRFSniper:Zone1VSRFSnipeRoofPort2:1"])),
  woods: new Map(open(["wiki:spawn-sniper:1"])),
};

export function applyRoofCorrections(mapId: string, doc: ParsedMarkersFile): ParsedMarkersFile {
  const table = Object.prototype.hasOwnProperty.call(ROOF_CORRECTIONS, mapId) ? ROOF_CORRECTIONS[mapId] : undefined;
  if (!table) return doc;
  for (const m of doc.markers) {
    const roof = table.get(m.id);
    if (roof) m.roof = roof;
  }
  return doc;
}

/**
 * The parsed markers of a map: the pack's document when the pack has one, else the built-in one.
 * Resolves to null when neither exists; rejects when reading or checking fails (a built-in map
 * without markers of its own has a null entry, which fails the first check).
 */
export async function loadMapMarkers(def: MapDefinition): Promise<ParsedMarkersFile | null> {
  const source = markersSourceOf(def);
  if (source.kind === "none") return null;
  const value = source.kind === "pack" ? (JSON.parse(await source.text) as unknown) : await source.value;
  return applyRoofCorrections(def.id, parseMarkersFile(value, def.rotation));
}
