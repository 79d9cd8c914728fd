// The map registry of the pages: the built-in definitions, read at build time from the same
// `resources/maps/<id>/map.json` files the native catalogue loads, overlaid by the installed map
// pack's definitions. Artwork and markers are looked up per file, pack first, and the built-in ones
// are loaded lazily, one chunk per map, so a page pays only for the map it shows.
import type { LoadedMapsPack } from "../shared/mapsPack";
import type { MapDefinition } from "./definition";
import { normalizeDefinition } from "./normalize";

const definitionFiles = import.meta.glob<unknown>("../../../resources/maps/*/map.json", {
  eager: true,
  import: "default",
});
const artworkFiles = import.meta.glob<string>("../../../resources/maps/*/map.svg", {
  query: "?raw",
  import: "default",
});
const markerFiles = import.meta.glob<unknown>("../../../resources/maps/*/markers.json", {
  import: "default",
});

const folderOf = (path: string): string => path.split("/").slice(-2, -1)[0] ?? "";

function byFolder<T>(files: Record<string, T>): Map<string, T> {
  const out = new Map<string, T>();
  for (const [path, value] of Object.entries(files)) out.set(folderOf(path), value);
  return out;
}

const compareIds = (a: MapDefinition, b: MapDefinition) => a.id.localeCompare(b.id);

function builtInDefinitions(): MapDefinition[] {
  const out: MapDefinition[] = [];
  for (const [folder, doc] of byFolder(definitionFiles)) {
    const def = normalizeDefinition(doc);
    // A built-in document is ours; one that does not fit its folder is a build mistake, which the
    // registry's tests report, and is left out rather than shown under a wrong id.
    if (def && def.id === folder) out.push(def);
  }
  return out.sort(compareIds);
}

const BUILT_IN: readonly MapDefinition[] = builtInDefinitions();
const BUILT_IN_IDS = new Set(BUILT_IN.map((d) => d.id));
const builtInArtwork = byFolder(artworkFiles);
const builtInMarkers = byFolder(markerFiles);

/** Ids of the maps built into the pages, in id order. */
export const BUILT_IN_MAP_IDS: readonly string[] = BUILT_IN.map((d) => d.id);

interface PackFiles {
  version: string;
  hasFile: (path: string) => boolean;
  readFile: (path: string) => Promise<string>;
}

let current: MapDefinition[] = [...BUILT_IN];
let byId = new Map(current.map((d) => [d.id, d]));
let pack: PackFiles | null = null;

// Each definition object has its own identity: the view starts afresh when the object changes.
const identities = new WeakMap<MapDefinition, string>();
let nextIdentity = 1;

/** "<id>#<n>": one running number per definition object. */
export function definitionIdentity(def: MapDefinition): string {
  let key = identities.get(def);
  if (!key) {
    key = `${def.id}#${nextIdentity++}`;
    identities.set(def, key);
  }
  return key;
}

/** All current definitions, sorted by id. */
export function listMaps(): MapDefinition[] {
  return [...current];
}

/** The definition with this id, or undefined. */
export function findMap(id: string | null | undefined): MapDefinition | undefined {
  if (typeof id !== "string") return undefined;
  return byId.get(id);
}

/**
 * Installs the loaded map pack: its definitions replace built-in ones of the same id or add new
 * maps, and its files are read before the built-in ones. Null keeps the built-in maps only.
 * A pack definition that cannot be drawn (no finite rotation, bad bounds) is skipped and the
 * built-in one of that id stays.
 */
export function setMapsPack(loaded: LoadedMapsPack | null): void {
  const merged = new Map(BUILT_IN.map((d) => [d.id, d]));
  if (loaded) {
    for (const doc of loaded.definitions) {
      const def = normalizeDefinition(doc);
      if (def) merged.set(def.id, def);
    }
    pack = { version: loaded.version, hasFile: loaded.hasFile, readFile: loaded.readFile };
  } else {
    pack = null;
  }
  current = [...merged.values()].sort(compareIds);
  byId = new Map(current.map((d) => [d.id, d]));
}

/** The installed pack's version, or null without a pack. */
export function mapsPackVersion(): string | null {
  return pack ? pack.version : null;
}

const packHas = (path: string): boolean => {
  try {
    return pack !== null && pack.hasFile(path);
  } catch {
    return false;
  }
};

// The pack reader may refuse at once (no bridge); that becomes a rejected read like any other.
const readPackFile = (p: PackFiles, path: string): Promise<string> => Promise.resolve().then(() => p.readFile(path));

function builtInArtworkEntry(def: MapDefinition): (() => Promise<string>) | null {
  if (def.drawing === null) return null;
  // Only built-in maps have built-in artwork entries, and only under the usual file name. Maps
  // without a drawing of ours have an entry whose text is empty, which the view reports as its
  // drawing error until a pack brings the artwork.
  if (!BUILT_IN_IDS.has(def.id) || def.drawing !== "map.svg") return null;
  return builtInArtwork.get(def.id) ?? (() => Promise.resolve(""));
}

/** Whether the map names a drawing that the pack or the built-in artwork has. */
export function mapHasDrawing(def: MapDefinition): boolean {
  if (def.drawing === null) return false;
  return packHas(`${def.id}/${def.drawing}`) || builtInArtworkEntry(def) !== null;
}

/** The artwork text of a map: the pack's file when it lists one, else the built-in artwork. */
export async function readMapDrawing(def: MapDefinition): Promise<string> {
  if (def.drawing !== null) {
    const path = `${def.id}/${def.drawing}`;
    if (pack && packHas(path)) return readPackFile(pack, path);
    const builtIn = builtInArtworkEntry(def);
    if (builtIn) return builtIn();
  }
  throw new Error(`${def.id}: çizim yok`);
}

/**
 * Where a map's markers document comes from: the pack's text, the built-in document (null for
 * built-in maps that have none yet), or nothing at all.
 */
export type MarkersSource = { kind: "pack"; text: Promise<string> } | { kind: "builtin"; value: Promise<unknown> } | { kind: "none" };

export function markersSourceOf(def: MapDefinition): MarkersSource {
  const path = `${def.id}/markers.json`;
  if (pack && packHas(path)) return { kind: "pack", text: readPackFile(pack, path) };
  if (!BUILT_IN_IDS.has(def.id)) return { kind: "none" };
  const load = builtInMarkers.get(def.id);
  return { kind: "builtin", value: load ? load() : Promise.resolve(null) };
}
