// The announcement banner's text choice and the hash that remembers which announcement the user
// dismissed. Every language's text takes part in the hash, so a change of any translation shows
// the banner again.

/** The local-storage key under which the hash of the last dismissed announcement is kept. */
export const ANNOUNCEMENT_DISMISSED_KEY = "va.announcement.dismissed";

/**
 * 32-bit FNV-1a over the UTF-16 code units of the announcement's [key, text] pairs, sorted by key
 * and written as compact JSON; eight lower-case hexadecimal digits.
 */
export function announcementHash(announcement: Readonly<Record<string, string>>): string {
  const pairs = Object.keys(announcement)
    .sort()
    .map((k) => [k, announcement[k]]);
  const text = JSON.stringify(pairs);
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

/** The primary subtag of a language code: lower-cased and cut at the first "-" or "_". */
export function primarySubtag(language: string): string {
  return language.toLowerCase().split(/[-_]/, 1)[0];
}

/** The announcement's text in the interface language, else its English text, else null. */
export function announcementText(announcement: Readonly<Record<string, string>>, language: string): string | null {
  const own = announcement[primarySubtag(language)];
  if (typeof own === "string") return own;
  return typeof announcement.en === "string" ? announcement.en : null;
}

/** The stored dismissal hash; unreadable storage counts as nothing stored. */
export function readDismissed(storage: () => Storage | null = defaultStorage): string | null {
  try {
    return storage()?.getItem(ANNOUNCEMENT_DISMISSED_KEY) ?? null;
  } catch {
    return null;
  }
}

/** Stores the dismissal hash; a storage failure is ignored. */
export function writeDismissed(hash: string, storage: () => Storage | null = defaultStorage): void {
  try {
    storage()?.setItem(ANNOUNCEMENT_DISMISSED_KEY, hash);
  } catch {
    // Without storage the banner simply shows again at the next start.
  }
}

function defaultStorage(): Storage | null {
  return typeof localStorage === "undefined" ? null : localStorage;
}
