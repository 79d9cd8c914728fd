// The item search of the Items view: one index over the item lists of every loaded language, a
// score that prefers whole and starting matches and forgives a typo or two in longer queries, and
// the ranked hits.

/** What the search needs of an item record. */
export interface SearchableItem {
  id: string;
  name: string;
  short_name: string;
}

export type SearchLanguage = "en" | "tr" | "ru";

export interface SearchEntry {
  id: string;
  lang: SearchLanguage;
  name: string;
  short: string;
  words: string[];
  shortWords: string[];
}

export interface DisplayTexts {
  name: string;
  short_name: string;
}

export interface ItemSearchIndex {
  entries: SearchEntry[];
  display: Map<string, DisplayTexts>;
}

export interface SearchHit {
  id: string;
  name: string;
  short_name: string;
  lang: SearchLanguage;
  score: number;
}

const COMBINING_MARKS = /\p{M}+/gu;
const NOT_LETTER_OR_DIGIT = /[^\p{L}\p{N}]+/gu;

/**
 * The form names and queries are compared in: every dotted or dotless i is "i" and "ё" is "е",
 * lower case, accents removed, and any run of other characters one blank.
 */
export function normalizeSearchText(text: string): string {
  return text
    .replace(/[İIı]/g, "i")
    .replace(/[Ёё]/g, "е")
    .toLowerCase()
    .normalize("NFD")
    .replace(COMBINING_MARKS, "")
    .replace(NOT_LETTER_OR_DIGIT, " ")
    .trim();
}

const splitWords = (text: string): string[] => text.split(" ").filter((w) => w !== "");

/** Script detection on a search text: which extra item lists the typed letters call for. */
export function languagesForText(text: string): SearchLanguage[] {
  const out: SearchLanguage[] = [];
  if (/[\u0400-\u04FF]/.test(text)) out.push("ru");
  if (/[ğĞışŞİ]/.test(text)) out.push("tr");
  return out;
}

/**
 * Builds the index from the ready item lists (English, Turkish, Russian order); the shown texts of
 * an item come from the interface language, else English, else the first other language.
 */
export function buildItemSearchIndex(lists: Partial<Record<SearchLanguage, readonly SearchableItem[] | null>>, lang: string): ItemSearchIndex {
  const entries: SearchEntry[] = [];
  const display = new Map<string, DisplayTexts>();
  const rankOf = new Map<string, number>();
  for (const listLang of ["en", "tr", "ru"] as const) {
    const list = lists[listLang];
    if (!list) continue;
    const rank = listLang === lang ? 0 : listLang === "en" ? 1 : 2;
    for (const item of list) {
      const name = normalizeSearchText(item.name);
      const short = normalizeSearchText(item.short_name);
      entries.push({ id: item.id, lang: listLang, name, short, words: splitWords(name), shortWords: splitWords(short) });
      const best = rankOf.get(item.id);
      if (best === undefined || rank < best) {
        rankOf.set(item.id, rank);
        display.set(item.id, { name: item.name, short_name: item.short_name });
      }
    }
  }
  return { entries, display };
}

/** Edit distance of a and b, or limit + 1 as soon as it is known to exceed the limit. */
function boundedDistance(a: string, b: string, limit: number): number {
  if (Math.abs(a.length - b.length) > limit) return limit + 1;
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const current = [i];
    let rowMin = i;
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      const value = Math.min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost);
      current.push(value);
      if (value < rowMin) rowMin = value;
    }
    if (rowMin > limit) return limit + 1;
    previous = current;
  }
  return Math.min(previous[b.length], limit + 1);
}

/** How well a normalised query matches a normalised text with its words, from 0 to 1. */
export function matchScore(query: string, text: string, words: readonly string[]): number {
  if (text === "") return 0;
  if (text === query) return 1;
  if (text.startsWith(query)) return 0.9 + 0.05 * (query.length / text.length);
  if (words.some((w) => w.startsWith(query))) return 0.75;
  if (text.includes(query)) return 0.6;
  const queryWords = splitWords(query);
  if (queryWords.length > 1 && queryWords.every((q) => words.some((w) => w.startsWith(q)))) return 0.7;
  if (query.length >= 4) {
    const limit = query.length >= 8 ? 2 : 1;
    let best = limit + 1;
    for (const w of words) {
      best = Math.min(best, boundedDistance(query, w, limit), boundedDistance(query, w.slice(0, query.length), limit));
      if (best === 0) break;
    }
    if (best <= limit) return 0.5 - 0.05 * best;
  }
  return 0;
}

/** The best hits for a search text: by score, then shorter short names, then by name. */
export function findItems(index: ItemSearchIndex, text: string, limit = 50): SearchHit[] {
  const query = normalizeSearchText(text);
  if (query === "") return [];
  const best = new Map<string, { score: number; lang: SearchLanguage }>();
  for (const e of index.entries) {
    const score = Math.max(matchScore(query, e.name, e.words), matchScore(query, e.short, e.shortWords));
    if (score === 0) continue;
    const seen = best.get(e.id);
    if (!seen || score > seen.score) best.set(e.id, { score, lang: e.lang });
  }
  const hits: SearchHit[] = [];
  for (const [id, { score, lang }] of best) {
    const shown = index.display.get(id);
    if (shown) hits.push({ id, name: shown.name, short_name: shown.short_name, lang, score });
  }
  hits.sort((a, b) => b.score - a.score || a.short_name.length - b.short_name.length || a.name.localeCompare(b.name));
  return hits.slice(0, limit);
}
