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
  /** The normalised name and short name: words joined by single blanks. */
  name: string;
  short: string;
  /** The words of the whole list: the name's from `nameAt`, then the short name's up to `endAt`. */
  words: WordTable;
  nameAt: number;
  shortAt: number;
  endAt: number;
  /** The letter masks of the whole name and short name: no word has a letter they lack. */
  nameMask: number;
  shortMask: number;
}

/**
 * Where each word of a list's normalised texts ends in its text (it starts after the previous
 * word's end, or at 0), and its letter mask (see `letterMask`), so most words skip the edit
 * distance.
 */
export interface WordTable {
  ends: Int32Array;
  masks: Int32Array;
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

// Character classes by UTF-16 code unit, filled the first time a unit is seen: 1 letter or digit,
// 2 combining mark, 3 anything else. One pass over a table is many times faster than the Unicode
// property expressions, which matters when several thousand names are indexed at once.
const KEEP = 1;
const MARK = 2;
const OTHER = 3;
const classes = new Uint8Array(0x10000);

function classify(ch: string): number {
  return /^[\p{L}\p{N}]$/u.test(ch) ? KEEP : /^\p{M}$/u.test(ch) ? MARK : OTHER;
}

function classOf(code: number): number {
  let c = classes[code];
  if (c === 0) {
    c = classify(String.fromCharCode(code));
    classes[code] = c;
  }
  return c;
}

const DOTLESS_I = 0x131;
const ASCII_KEEP = Uint8Array.from({ length: 0x80 }, (_, code) => (/[a-z0-9]/.test(String.fromCharCode(code)) ? 1 : 0));

// What a character of a lower-cased text becomes: itself when it is a letter or digit, the base
// letters of its canonical decomposition without their marks, nothing when it is a mark, and a
// blank when it is anything else. Worked out the first time each character is seen.
const folds: Array<string | undefined> = [];

function foldOf(ch: string): string {
  let out = "";
  for (const part of ch.normalize("NFD")) {
    const code = part.charCodeAt(0);
    const cls = code === DOTLESS_I ? KEEP : part.length === 1 ? classOf(code) : classify(part);
    if (cls === KEEP) out += code === DOTLESS_I ? "i" : part;
    else if (cls === OTHER) out += " ";
  }
  return out;
}

function fold(ch: string): string {
  const code = ch.charCodeAt(0);
  let out = folds[code];
  if (out === undefined) {
    out = foldOf(ch);
    folds[code] = out;
  }
  return out;
}

// The characters that stay as they are (ASCII letters and digits, the blank, and the Cyrillic
// letters without a decomposition), so only the others go through the table.
const NOT_PLAIN = /[^ a-z0-9\u0430-\u0438\u043a-\u044f]/g;
const SURROGATE = /[\ud800-\udfff]/;
const BLANKS = / {2,}/g;
const BLANK = 0x20;
const NO_WORDS = new Int32Array(0);

/**
 * The form names and queries are compared in: every dotted or dotless i is "i" and "ё" is "е",
 * lower case, accents removed, and any run of other characters one blank, none at either end.
 */
export function normalizeSearchText(text: string): string {
  // Lower case turns "I" into "i" and "İ" into "i" with a combining dot; the canonical
  // decomposition splits "ё" into "е" with a combining diaeresis. Dropping the marks then leaves
  // "i" and "е", so only the dotless "ı" needs mapping of its own.
  const lower = text.toLowerCase();
  // Decomposing character by character gives the same letters as decomposing the whole text: the
  // only characters the canonical order moves are marks, and marks are dropped. Characters outside
  // the basic plane take the slower walk over the whole text.
  if (SURROGATE.test(lower)) return wordsOfDecomposed(lower.normalize("NFD")).join(" ");
  const folded = lower.replace(NOT_PLAIN, fold);
  // Most names have single blanks already; a search for a double one costs less than a replace.
  return (folded.includes("  ") ? folded.replace(BLANKS, " ") : folded).trim();
}

// Texts of a list are normalised as one text, one per line: a few calls of the browser's own string
// operations over the whole list cost far less than a few calls per name.
const NOT_PLAIN_LINES = /[^\n a-z0-9\u0430-\u0438\u043a-\u044f]/g;
const LINE_EDGES = / ?\n ?/g;

/** `normalizeSearchText` of every text. */
function normalizeAll(texts: readonly string[]): string[] {
  const joined = texts.join("\n").toLowerCase();
  if (!SURROGATE.test(joined)) {
    let folded = joined.replace(NOT_PLAIN_LINES, fold);
    if (folded.includes("  ")) folded = folded.replace(BLANKS, " ");
    if (folded.includes(" \n") || folded.includes("\n ")) folded = folded.replace(LINE_EDGES, "\n");
    const lines = folded.split("\n");
    // A text with a line break of its own gives one line too many; those lists take the slow way.
    if (lines.length === texts.length) {
      const last = lines.length - 1;
      if (last >= 0) {
        lines[0] = lines[0].trim();
        lines[last] = lines[last].trim();
      }
      return lines;
    }
  }
  return texts.map(normalizeSearchText);
}

/** The words of a normalised text. */
const wordsOf = (normalized: string): string[] => (normalized === "" ? [] : normalized.split(" "));

/**
 * Appends the end and the letter mask of each word of a normalised text; returns the letter mask
 * of the whole text.
 */
function pushWords(text: string, ends: number[], masks: number[]): number {
  if (text === "") return 0;
  let all = 0;
  let mask = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code === BLANK) {
      ends.push(i);
      masks.push(mask);
      all |= mask;
      mask = 0;
    } else mask |= 1 << (code & 31);
  }
  ends.push(text.length);
  masks.push(mask);
  return all | mask;
}

/** The words of a decomposed lower-case text, walked unit by unit. */
function wordsOfDecomposed(s: string): string[] {
  const words: string[] = [];
  // Kept characters are copied in runs rather than one by one, so a word is usually one slice.
  let word = "";
  let run = 0;
  for (let i = 0; i < s.length; i++) {
    const code = s.charCodeAt(i);
    if (code < 0x80 ? ASCII_KEEP[code] === 1 : code !== DOTLESS_I && code < 0xd800 && classOf(code) === KEEP) continue;
    if (i > run) word += s.slice(run, i);
    let next = i + 1;
    let cls: number;
    let kept: string;
    if (code === DOTLESS_I) {
      cls = KEEP;
      kept = "i";
    } else if (code >= 0xd800 && code <= 0xdbff && i + 1 < s.length) {
      // A character outside the basic plane: classified as the pair, never cached.
      kept = s.slice(i, i + 2);
      cls = classify(kept);
      next = i + 2;
    } else {
      cls = classOf(code);
      kept = s[i];
    }
    if (cls === KEEP) word += kept;
    else if (cls === OTHER && word !== "") {
      words.push(word);
      word = "";
    }
    i = next - 1;
    run = next;
  }
  if (s.length > run) word += s.slice(run);
  if (word !== "") words.push(word);
  return words;
}

/**
 * A 32-bit set of the letters of a text, folded by their code's low five bits. A query letter
 * missing from a word costs at least one edit, so a word lacking more of the query's letters than
 * the edits allowed cannot be a near match.
 */
function letterMask(text: string, start = 0, end = text.length): number {
  let mask = 0;
  for (let i = start; i < end; i++) mask |= 1 << (text.charCodeAt(i) & 31);
  return mask;
}

function bitCount(n: number): number {
  n -= (n >>> 1) & 0x55555555;
  n = (n & 0x33333333) + ((n >>> 2) & 0x33333333);
  return (((n + (n >>> 4)) & 0x0f0f0f0f) * 0x01010101) >>> 24;
}


/** Script detection on a search text: which extra item lists the typed letters call for. */
export function languagesForText(text: string): SearchLanguage[] {
  const out: SearchLanguage[] = [];
  if (/[\u0400-\u04FF]/.test(text)) out.push("ru");
  if (/[ğĞışŞİ]/.test(text)) out.push("tr");
  return out;
}

// The entries of each item list, worked out once per list: a new list (or language) makes the view
// build its index again, and then only the list that arrived is normalised.
const LANGUAGES: readonly SearchLanguage[] = ["en", "tr", "ru"];
const listEntries = new WeakMap<readonly SearchableItem[], { lang: SearchLanguage; entries: SearchEntry[] }>();

function entriesOf(list: readonly SearchableItem[], lang: SearchLanguage): SearchEntry[] {
  const known = listEntries.get(list);
  if (known && known.lang === lang) return known.entries;
  const texts: string[] = new Array(list.length * 2);
  for (let i = 0; i < list.length; i++) {
    texts[2 * i] = list[i].name;
    texts[2 * i + 1] = list[i].short_name;
  }
  const normalized = normalizeAll(texts);
  const entries: SearchEntry[] = new Array(list.length);
  const ends: number[] = [];
  const masks: number[] = [];
  const words: WordTable = { ends: NO_WORDS, masks: NO_WORDS };
  for (let i = 0; i < list.length; i++) {
    const name = normalized[2 * i];
    const short = normalized[2 * i + 1];
    const nameAt = ends.length;
    const nameMask = pushWords(name, ends, masks);
    const shortAt = ends.length;
    const shortMask = pushWords(short, ends, masks);
    entries[i] = { id: list[i].id, lang, name, short, words, nameAt, shortAt, endAt: ends.length, nameMask, shortMask };
  }
  words.ends = Int32Array.from(ends);
  words.masks = Int32Array.from(masks);
  listEntries.set(list, { lang, entries });
  return entries;
}

/**
 * Builds the index from the ready item lists (English, Turkish, Russian order); the shown texts of
 * an item come from the interface language, else English, else the first other language.
 */
export function buildItemSearchIndex(lists: Partial<Record<SearchLanguage, readonly SearchableItem[] | null>>, lang: string): ItemSearchIndex {
  let entries: SearchEntry[] = [];
  for (const listLang of LANGUAGES) {
    const list = lists[listLang];
    if (list) entries = entries.concat(entriesOf(list, listLang));
  }
  // The lists are visited best first (the interface language, English, the others), so an item's
  // first texts are the ones shown.
  const display = new Map<string, DisplayTexts>();
  const ranked = LANGUAGES.filter((l) => l === lang).concat(LANGUAGES.filter((l) => l === "en" && l !== lang), LANGUAGES.filter((l) => l !== "en" && l !== lang));
  for (const listLang of ranked) {
    const list = lists[listLang];
    if (!list) continue;
    if (display.size === 0) for (const item of list) display.set(item.id, item);
    else for (const item of list) if (!display.has(item.id)) display.set(item.id, item);
  }
  return { entries, display };
}

// Two rows of the edit-distance table, kept between calls and grown when a longer word comes.
let rowA = new Int32Array(64);
let rowB = new Int32Array(64);

/**
 * Edit distance of a and the bLength characters of b from bStart, or limit + 1 as soon as it is
 * known to exceed the limit.
 */
function boundedDistance(a: string, b: string, bStart: number, bLength: number, limit: number): number {
  if (Math.abs(a.length - bLength) > limit) return limit + 1;
  if (rowA.length <= bLength) {
    rowA = new Int32Array(bLength * 2);
    rowB = new Int32Array(bLength * 2);
  }
  let previous = rowA;
  let current = rowB;
  for (let j = 0; j <= bLength; j++) previous[j] = j;
  for (let i = 1; i <= a.length; i++) {
    current[0] = i;
    let rowMin = i;
    const ca = a.charCodeAt(i - 1);
    for (let j = 1; j <= bLength; j++) {
      const cost = ca === b.charCodeAt(bStart + j - 1) ? 0 : 1;
      const value = Math.min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost);
      current[j] = value;
      if (value < rowMin) rowMin = value;
    }
    if (rowMin > limit) return limit + 1;
    const swap = previous;
    previous = current;
    current = swap;
  }
  return Math.min(previous[bLength], limit + 1);
}

/** What a query's score needs, worked out once per search rather than once per entry. */
interface PreparedQuery {
  text: string;
  /** The text after a blank: a later word of a name starts with it. */
  wordStart: string;
  words: string[];
  /** The words after a blank. */
  wordStarts: string[];
  fuzzy: boolean;
  limit: number;
  mask: number;
}

function prepareQuery(query: string): PreparedQuery {
  const words = wordsOf(query);
  return {
    text: query,
    wordStart: ` ${query}`,
    words,
    wordStarts: words.map((w) => ` ${w}`),
    fuzzy: query.length >= 4,
    limit: query.length >= 8 ? 2 : 1,
    mask: letterMask(query),
  };
}

/** The smaller of `best` and the edit distance of the query to the word or its start. */
function nearWord(q: PreparedQuery, text: string, start: number, end: number, best: number): number {
  const length = end - start;
  best = Math.min(best, boundedDistance(q.text, text, start, length, q.limit));
  if (length > q.text.length) best = Math.min(best, boundedDistance(q.text, text, start, q.text.length, q.limit));
  return best;
}

/**
 * How well a query matches a normalised text. Its words are found by their blanks rather than kept
 * as lists; `words` holds their ends and letter masks from `from` to `to`, and `textMask` the
 * letters of the whole text, or `words` is null to work them out here.
 */
function score(q: PreparedQuery, text: string, words: WordTable | null, from: number, to: number, textMask: number): number {
  const query = q.text;
  if (text === "") return 0;
  if (text === query) return 1;
  if (text.startsWith(query)) return 0.9 + 0.05 * (query.length / text.length);
  // A word starts with the query: the first (just tested) or one after a blank. A query of
  // several words cannot start a single word.
  if (q.words.length === 1 && text.includes(q.wordStart)) return 0.75;
  if (text.includes(query)) return 0.6;
  if (q.words.length > 1 && q.words.every((part, k) => text.startsWith(part) || text.includes(q.wordStarts[k]))) return 0.7;
  if (q.fuzzy) {
    const limit = q.limit;
    let best = limit + 1;
    if (words !== null) {
      // A text lacking too many of the query's letters has no word near it.
      if (bitCount(q.mask & ~textMask) > limit) return 0;
      const { ends, masks } = words;
      let start = 0;
      for (let k = from; k < to && best > 0; k++) {
        const end = ends[k];
        if (bitCount(q.mask & ~masks[k]) <= limit) best = nearWord(q, text, start, end, best);
        start = end + 1;
      }
    } else {
      for (let start = 0; start < text.length && best > 0; ) {
        let end = text.indexOf(" ", start);
        if (end < 0) end = text.length;
        if (bitCount(q.mask & ~letterMask(text, start, end)) <= limit) best = nearWord(q, text, start, end, best);
        start = end + 1;
      }
    }
    if (best <= limit) return 0.5 - 0.05 * best;
  }
  return 0;
}

/** How well a normalised query matches a normalised text, from 0 to 1. */
export function matchScore(query: string, text: string): number {
  return score(prepareQuery(query), text, null, 0, 0, 0);
}

const defaultCollation = new Intl.Collator();

/** The best hits for a search text: by score, then shorter short names, then by name. */
export function findItems(index: ItemSearchIndex, text: string, limit = 50): SearchHit[] {
  const normalized = normalizeSearchText(text);
  if (normalized === "") return [];
  const query = prepareQuery(normalized);
  const best = new Map<string, { score: number; lang: SearchLanguage }>();
  for (const e of index.entries) {
    const value = Math.max(
      score(query, e.name, e.words, e.nameAt, e.shortAt, e.nameMask),
      score(query, e.short, e.words, e.shortAt, e.endAt, e.shortMask),
    );
    if (value === 0) continue;
    const seen = best.get(e.id);
    if (!seen || value > seen.score) best.set(e.id, { score: value, lang: e.lang });
  }
  const hits: SearchHit[] = [];
  for (const [id, found] of best) {
    const shown = index.display.get(id);
    if (shown) hits.push({ id, name: shown.name, short_name: shown.short_name, lang: found.lang, score: found.score });
  }
  hits.sort((a, b) => b.score - a.score || a.short_name.length - b.short_name.length || defaultCollation.compare(a.name, b.name));
  return hits.slice(0, limit);
}
