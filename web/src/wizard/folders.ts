// Folder rules shared by the setup wizard and the settings view: when a typed folder is the same
// as the detected one (and is therefore stored as "automatic"), and when a path lies in a folder
// that a cloud client synchronises.

/**
 * Whether two folder paths name the same folder: trimmed, runs of "/" collapsed, one trailing
 * "/" dropped. Linux file names are case-sensitive, so the comparison is too.
 */
export function samePath(a: string, b: string): boolean {
  return canonicalPath(a) === canonicalPath(b);
}

function canonicalPath(p: string): string {
  const collapsed = p.trim().replace(/\/+/g, "/");
  return collapsed.length > 1 && collapsed.endsWith("/") ? collapsed.slice(0, -1) : collapsed;
}

/**
 * The value to store for a folder field: null (automatic) when it is blank or the same path as
 * the detected one, else the trimmed text.
 */
export function normalizeFolders(value: string | null | undefined, detected: string | null | undefined): string | null {
  if (value === null || value === undefined) return null;
  const trimmed = value.trim();
  if (trimmed === "") return null;
  if (typeof detected === "string" && samePath(trimmed, detected)) return null;
  return trimmed;
}

/** Whether one component of the path starts with "onedrive", in any case. */
export function isOneDrivePath(path: string): boolean {
  return path.split(/[/\\]+/).some((part) => part.toLowerCase().startsWith("onedrive"));
}
