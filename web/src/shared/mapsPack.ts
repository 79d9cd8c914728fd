// Reads the installed maps pack once per page start and hands its map definitions to the map
// definition registry. A pack installed while the program runs is used from the next start, when
// the native side switches to it too, so nothing here follows later changes.
import { invoke } from "../shell";
import { isJsonObject, type JsonObject } from "./parsers";

/** A map definition from the pack: at least a text `id` and a `floors` list. */
export type PackMapDefinition = JsonObject & { id: string; floors: unknown[] };

/** What the map definition registry receives about the installed pack. */
export interface LoadedMapsPack {
  version: string;
  definitions: PackMapDefinition[];
  hasFile: (path: string) => boolean;
  readFile: (path: string) => Promise<string>;
}

/** The registry's entry point; null tells it there is no pack. */
export type MapsPackSink = (pack: LoadedMapsPack | null) => void;

const MAP_JSON = "/map.json";

let files: ReadonlySet<string> = new Set();
const listeners = new Set<() => void>();

function replaceFiles(next: ReadonlySet<string>): void {
  files = next;
  for (const l of [...listeners]) {
    try {
      l();
    } catch (err) {
      console.error("harita paketi dinleyicisi başarısız:", err);
    }
  }
}

/** Whether the loaded pack holds a file at this path. */
export function mapsPackHasFile(path: string): boolean {
  return files.has(path);
}

/** Registers a listener told whenever the loaded file list is replaced; returns its removal. */
export function onMapsPackChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const readPackFile = (path: string) => invoke<string>("maps_pack_read", { path });

/**
 * Loads the installed pack into the registry and resolves with its version, or null when there is
 * none or it cannot be read. Never rejects.
 */
export async function loadMapsPack(setMapsPack: MapsPackSink): Promise<string | null> {
  try {
    const info: unknown = await invoke("maps_pack_info");
    if (!isJsonObject(info) || !Array.isArray(info.files)) {
      // The registry keeps what it had; only the file list is cleared.
      replaceFiles(new Set());
      return null;
    }
    const list = info.files.filter((f): f is string => typeof f === "string");
    const set = new Set(list);
    const definitions: PackMapDefinition[] = [];
    for (const path of list) {
      if (!path.endsWith(MAP_JSON)) continue;
      let doc: unknown;
      try {
        doc = JSON.parse(await readPackFile(path));
      } catch {
        continue; // an unreadable or broken definition skips that map only
      }
      if (!isJsonObject(doc) || typeof doc.id !== "string" || !Array.isArray(doc.floors)) continue;
      if (doc.id !== path.slice(0, -MAP_JSON.length)) continue;
      definitions.push(doc as PackMapDefinition);
    }
    const version = typeof info.version === "string" ? info.version : null;
    setMapsPack({
      version: version ?? "",
      definitions,
      hasFile: (p) => set.has(p),
      readFile: readPackFile,
    });
    replaceFiles(set);
    return version;
  } catch {
    setMapsPack(null);
    replaceFiles(new Set());
    return null;
  }
}

/** Forgets the loaded pack; for tests that load the module once. */
export function resetMapsPackForTests(): void {
  files = new Set();
  listeners.clear();
}
