// The three-way merge that lets unsaved edits in the settings view survive changes that arrive
// from the native side while the user edits.
import { isJsonObject } from "../shared/parsers";

/** Structural equality of JSON values; arrays by element, objects by their own keys. */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((v, i) => deepEqual(v, b[i]));
  }
  if (isJsonObject(a) && isJsonObject(b)) {
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    return keys.every((k) => Object.prototype.hasOwnProperty.call(b, k) && deepEqual(a[k], b[k]));
  }
  return false;
}

/**
 * Merges the user's working copy (`local`) and a newer saved document (`remote`) that both start
 * from `base`: a side that did not change gives way to the one that did; where both changed,
 * objects merge key by key and anything else keeps the user's value. Arrays are never merged by
 * element.
 */
export function mergeSettings(base: unknown, local: unknown, remote: unknown): unknown {
  if (deepEqual(local, base)) return remote;
  if (deepEqual(remote, base)) return local;
  if (isJsonObject(base) && isJsonObject(local) && isJsonObject(remote)) {
    const out: Record<string, unknown> = {};
    const keys = new Set([...Object.keys(local), ...Object.keys(remote), ...Object.keys(base)]);
    for (const k of keys) {
      const merged = mergeSettings(base[k], local[k], remote[k]);
      if (merged !== undefined) out[k] = merged;
    }
    return out;
  }
  return local;
}
