#!/usr/bin/env node
// Timed Chromium run of the item search over 4,000 generated items in each of the three languages:
//  1. building the search index over all three lists; the first (cold) build in the fresh page
//     against the browser's own lower-casing and splitting of the same names, timed in turns with
//     the builds (goal: at most three times that reference's median);
//  2. one search per keystroke for 2-, 4- and 8-character queries in each language, typed as a
//     player types them (prefixes of names, a few with a typo so the edit-distance step runs)
//     (goal: p95 under 8 ms).
// Run: cd web && node bench/items.bench.mjs   (Debian's Chromium; nothing is downloaded)
import { build } from "vite";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const out = await build({
  configFile: false,
  logLevel: "silent",
  build: { write: false, minify: true, lib: { entry: resolve(here, "../src/items/search.ts"), formats: ["iife"], name: "VaSearch" } },
});
const script = (Array.isArray(out) ? out[0] : out).output.find((f) => f.type === "chunk").code;

const browser = await chromium.launch({
  executablePath: process.env.VA_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage();
await page.setContent("<!doctype html><html><body></body></html>");
await page.addScriptTag({ content: script });

const result = await page.evaluate(() => {
  const { buildItemSearchIndex, findItems } = window.VaSearch;
  // Word pools in the shape of item names: nouns, materials and makers, with the letters each
  // language really uses (Turkish dotted and dotless i, Cyrillic with ё).
  const pools = {
    en: ["signal", "amplifier", "board", "field", "ration", "frost", "gel", "pad", "twine", "spool", "pier", "locker", "key", "factory", "boiler", "gate", "copper", "wire", "battery", "military", "filter", "tank", "armored", "plate", "helmet", "rifle", "scope", "magazine", "grip", "stock", "barrel", "muzzle", "brake", "canned", "meat", "water", "bottle", "medical", "kit", "bandage", "tape", "bolts", "nuts", "screw", "gasoline", "can", "lighter", "matches", "watch", "radio", "antenna", "circuit", "cable", "drive", "fuel", "pump", "motor", "valve", "hose", "clamp"],
    tr: ["sinyal", "yükseltici", "kartı", "saha", "tayını", "buz", "jel", "ped", "sicim", "makarası", "iskele", "dolabı", "anahtarı", "fabrika", "kazan", "kapısı", "bakır", "tel", "pil", "askeri", "filtre", "tankı", "zırhlı", "plaka", "kask", "tüfek", "dürbün", "şarjör", "kabza", "dipçik", "namlu", "ağızlık", "freni", "konserve", "et", "su", "şişesi", "tıbbi", "çanta", "sargı", "bant", "cıvata", "somun", "vida", "benzin", "kutu", "çakmak", "kibrit", "saat", "telsiz", "anten", "devre", "kablo", "sürücü", "yakıt", "pompa", "motor", "vana", "hortum", "kelepçe"],
    ru: ["сигнальная", "усилитель", "плата", "полевой", "паёк", "морозный", "гель", "пластырь", "бечёвка", "катушка", "пирс", "шкафчик", "ключ", "завод", "котёл", "ворота", "медный", "провод", "батарея", "военный", "фильтр", "бак", "бронированная", "пластина", "шлем", "винтовка", "прицел", "магазин", "рукоять", "приклад", "ствол", "дульный", "тормоз", "консервы", "мясо", "вода", "бутылка", "медицинская", "аптечка", "бинт", "изолента", "болты", "гайки", "шуруп", "бензин", "канистра", "зажигалка", "спички", "часы", "рация", "антенна", "схема", "кабель", "привод", "топливо", "насос", "мотор", "клапан", "шланг", "хомут"],
  };
  let seed = 42;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const cap = (w) => w[0].toLocaleUpperCase() + w.slice(1);
  const lists = {};
  for (const lang of ["en", "tr", "ru"]) {
    const pool = pools[lang];
    lists[lang] = Array.from({ length: 4000 }, (_, i) => {
      const words = Array.from({ length: 2 + rnd(3) }, () => pool[rnd(pool.length)]);
      if (i % 4 === 0) words.push(`${rnd(900) + 10}`);
      const name = cap(words.join(" "));
      const short_name = words.slice(0, 2).map((w) => cap(w.slice(0, 4))).join(" ");
      return { id: `6a${String(i).padStart(22, "0")}`, name, short_name, width: 1, height: 1, types: [] };
    });
  }

  // For scale, in turns with the build so a busy machine slows both alike: the bare minimum of the
  // same work with the browser's own operations (lower case and split every name and short name).
  const builds = [];
  const plain = [];
  let index = null;
  // Each build gets fresh copies of the lists: the module keeps the entries of a list it has seen.
  const fresh = () => ({ en: lists.en.slice(), tr: lists.tr.slice(), ru: lists.ru.slice() });
  for (let r = 0; r < 9; r++) {
    const copies = fresh();
    let t0 = performance.now();
    index = buildItemSearchIndex(copies, "en");
    builds.push(performance.now() - t0);
    t0 = performance.now();
    const bare = [];
    for (const lang of ["en", "tr", "ru"]) {
      for (const it of lists[lang]) bare.push({ id: it.id, words: it.name.toLowerCase().split(" "), short: it.short_name.toLowerCase().split(" ") });
    }
    plain.push(performance.now() - t0);
  }

  // What the view pays when the Turkish list arrives after the English and Russian ones, and when
  // the interface language changes (the lists' entries are kept, only the display texts change).
  const addTurkish = [];
  const relabel = [];
  for (let r = 0; r < 9; r++) {
    const copies = fresh();
    buildItemSearchIndex({ en: copies.en, ru: copies.ru }, "en");
    let t0 = performance.now();
    index = buildItemSearchIndex(copies, "en");
    addTurkish.push(performance.now() - t0);
    t0 = performance.now();
    buildItemSearchIndex(copies, "ru");
    relabel.push(performance.now() - t0);
  }

  // Queries as typed: each keystroke of a name's first 8 letters (the 2-, 4- and 8-letter states
  // are timed), every fifth with its last letter changed so the typo step has work to do. The
  // whole set runs in five rounds; each query's quickest round counts (a shared machine preempts
  // single runs at random), and the p95 of every single run is kept beside it.
  const queries = [];
  for (const lang of ["en", "tr", "ru"]) {
    for (let q = 0; q < 60; q++) {
      const name = lists[lang][rnd(4000)].name;
      for (const length of [2, 4, 8]) {
        let text = name.slice(0, length);
        if (q % 5 === 0 && length >= 4) text = text.slice(0, -1) + (text.at(-1) === "a" ? "o" : "a");
        queries.push({ key: `${lang}-${length}`, text, runs: [] });
      }
    }
  }
  for (let round = 0; round < 5; round++) {
    for (const q of queries) {
      const t0 = performance.now();
      findItems(index, q.text);
      q.runs.push(performance.now() - t0);
    }
  }
  const timings = {};
  const raw = {};
  for (const q of queries) {
    (timings[q.key] ??= []).push(Math.min(...q.runs));
    (raw[q.key] ??= []).push(...q.runs);
  }
  const pct = (list, p) => {
    const s = [...list].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
  };
  const figures = {};
  for (const [key, list] of Object.entries(timings)) figures[key] = { median: pct(list, 50), p95: pct(list, 95), rawP95: pct(raw[key], 95) };
  return { entries: index.entries.length, buildMin: Math.min(...builds), buildMedian: pct(builds, 50), buildMax: Math.max(...builds), first: builds[0], plainMedian: pct(plain, 50), addTurkish: pct(addTurkish, 50), relabel: pct(relabel, 50), figures };
});

await browser.close();
const coldRatio = result.first / result.plainMedian;
console.log(
  `index of ${result.entries} entries: first (cold) ${result.first.toFixed(1)} ms, ${coldRatio.toFixed(2)} times the bare lower case and split (median ${result.plainMedian.toFixed(1)} ms) (goal ≤ 3); quickest ${result.buildMin.toFixed(1)} ms, median ${result.buildMedian.toFixed(1)} ms`,
);
console.log(`adding the Turkish list to the English and Russian ones: median ${result.addTurkish.toFixed(1)} ms; new interface language: median ${result.relabel.toFixed(1)} ms`);
let ok = coldRatio <= 3;
for (const [key, f] of Object.entries(result.figures)) {
  console.log(`${key} letters: median ${f.median.toFixed(2)} ms, p95 ${f.p95.toFixed(2)} ms (every single run: p95 ${f.rawP95.toFixed(2)} ms) (goal p95 < 8 ms)`);
  if (f.p95 >= 8) ok = false;
}
process.exitCode = ok ? 0 : 1;
