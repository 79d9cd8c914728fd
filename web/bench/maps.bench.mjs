#!/usr/bin/env node
// Timed Chromium runs of the map view's two heavy steps, each against the browser doing the bare
// minimum of the same work:
//  1. cleaning and building a generated 8 MB drawing, against DOMParser alone on the same text
//     (goal: at most 2x);
//  2. rebuilding 2,000 markers with declutter and label de-overlap, against plain Leaflet adding
//     2,000 div icons (goal: at most 1.5x).
// Run: cd web && node bench/maps.bench.mjs   (Debian's Chromium; nothing is downloaded)
import { build } from "vite";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const out = await build({
  configFile: false,
  logLevel: "silent",
  build: { write: false, minify: true, lib: { entry: resolve(here, "mapsBenchEntry.ts"), formats: ["iife"], name: "VaBenchLib" } },
});
const result = Array.isArray(out) ? out[0] : out;
const files = result.output;
const script = files.find((f) => f.type === "chunk").code;
const css = files.filter((f) => f.fileName.endsWith(".css")).map((f) => f.source).join("\n");

const browser = await chromium.launch({
  executablePath: process.env.VA_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
if (process.env.VA_BENCH_VERBOSE) page.on("console", (m) => console.log(m.text()));
await page.setContent(`<!doctype html><html><head><style>${css}</style></head><body style="margin:0"><div id="map" style="width:1200px;height:800px"></div></body></html>`);
await page.addScriptTag({ content: script });

const drawing = await page.evaluate(() => {
  const { sanitizeArtwork, buildInsets, buildZones, findMap } = window.VaBench;
  // An 8 MB drawing in the shape of a real one: a style sheet, floor groups with many paths of
  // the usual classes, quest areas and hazards.
  const classes = ["va-gbuilding", "va-road-minor", "va-vegetation", "va-p va-p-furn", "va-wall", "va-g-asphalt", "va-pavement"];
  const parts = [];
  let size = 0;
  let i = 0;
  const floorPaths = [];
  while (size < 8 * 1024 * 1024) {
    const x = (i * 7.3) % 330;
    const y = (i * 3.1) % 270;
    const p = `<path class="${classes[i % classes.length]}" data-up="l${i % 40}" d="M${x.toFixed(2)} ${y.toFixed(2)}L${(x + 2.5).toFixed(2)} ${y.toFixed(2)}L${(x + 2.5).toFixed(2)} ${(y + 1.7).toFixed(2)}L${x.toFixed(2)} ${(y + 1.7).toFixed(2)}Z"/>`;
    (i % 10 === 0 ? floorPaths : parts).push(p);
    size += p.length;
    i++;
  }
  const style = `<style>.va-map .va-gbuilding{fill:var(--va-map-building,#1E2825)}.va-map > g[data-floor]:not([data-floor="ground"]){display:none}.va-map > g.va-floor-active{display:inline}</style>`;
  const text =
    `<svg xmlns="http://www.w3.org/2000/svg" class="va-map" viewBox="0 0 337.3 272.7">${style}<defs></defs>` +
    `<g id="ground" data-floor="ground">${parts.join("")}<path class="va-hazard" d="M0 0H9V9Z"/></g>` +
    `<g id="floor-2nd" data-floor="floor-2nd">${floorPaths.join("")}</g><g id="floor-3rd" data-floor="floor-3rd">${floorPaths.join("")}</g></svg>`;
  const def = findMap("customs");
  // The two runs take turns so that a busy machine slows both alike; the medians are compared.
  const a = [];
  const b = [];
  for (let r = 0; r < 7; r++) {
    let t0 = performance.now();
    new DOMParser().parseFromString(text, "image/svg+xml");
    a.push(performance.now() - t0);
    t0 = performance.now();
    const root = sanitizeArtwork(text);
    buildInsets(root, def.svg.insets);
    buildZones(root, def.svg.zones);
    b.push(performance.now() - t0);
  }
  const steps = [];
  for (let r = 0; r < 3; r++) {
    const t0 = performance.now();
    const root = sanitizeArtwork(text);
    const t1 = performance.now();
    buildInsets(root, def.svg.insets);
    const t2 = performance.now();
    buildZones(root, def.svg.zones);
    const t3 = performance.now();
    steps.push([t1 - t0, t2 - t1, t3 - t2].map((v) => Math.round(v)));
  }
  console.log("clean, insets, zones (ms): " + JSON.stringify(steps));
  const median = (t) => t.sort((x, y) => x - y)[3];
  const parseOnly = median(a);
  const full = median(b);
  return { bytes: text.length, parseOnly, full };
});

const markers = await page.evaluate(async () => {
  const { L, createBearingCrs, MarkerLayers, defaultViewerState, findMap, mapCrsOf, kindIconMarkup } = window.VaBench;
  const def = findMap("customs");
  const crs = mapCrsOf(def);
  const bcrs = createBearingCrs(crs);
  const map = L.map("map", { crs: bcrs.crs, zoomControl: false, attributionControl: false });
  map.createPane("vld-labels");
  map.setView([0, 0], 1, { animate: false });
  const kinds = ["extract-pmc", "spawn-scav", "loose-loot", "container", "key", "switch", "hazard", "stationary-weapon"];
  const list = [];
  for (let i = 0; i < 2000; i++) {
    const gx = ((i * 37) % 1400) - 700;
    const gz = ((i * 53) % 1100) - 550;
    const kind = kinds[i % kinds.length];
    list.push({ id: `m${i}`, kind, x: -gx, y: -gz, game: { x: gx, y: 1, z: gz }, name: { en: `Marker ${i}` } });
  }
  const labels = Array.from({ length: 60 }, (_, i) => ({ id: `label-${i}`, kind: "label", x: (i * 23) % 700 - 350, y: (i * 17) % 500 - 250, name: { en: `Area ${i}` }, floors: [] }));
  const state = defaultViewerState();
  for (const k of kinds) state.kinds[k] = true;
  const ctx = {
    def, fit: null, insets: null, collapsed: new Set(), side: null,
    set: { labels, markers: list, groups: [] },
    state, language: "en", t: (k) => k, floorName: (id) => id, inlineDetail: false,
    onUngroup: () => undefined, legendLeft: () => null,
  };
  const layers = new MarkerLayers(map);
  const flush = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const icon = L.divIcon({ className: "vld-mk", html: kindIconMarkup("extract-pmc", "vld-g"), iconSize: [22, 22] });
  let plainGroup = null;
  const plainRun = () => {
    if (plainGroup) map.removeLayer(plainGroup);
    plainGroup = L.featureGroup();
    for (const m of list) L.marker(L.latLng(m.game.z, m.game.x), { icon }).addTo(plainGroup);
    plainGroup.addTo(map);
  };
  const a = [];
  const b = [];
  // Turns as above; each run starts from an empty map and ends with the page laid out.
  for (let r = 0; r < 7; r++) {
    await flush();
    let t0 = performance.now();
    plainRun();
    document.body.offsetHeight;
    a.push(performance.now() - t0);
    map.removeLayer(plainGroup);
    plainGroup = null;
    await flush();
    t0 = performance.now();
    layers.rebuild(ctx, "ground");
    document.body.offsetHeight;
    b.push(performance.now() - t0);
    layers.rebuild({ ...ctx, set: { labels: [], markers: [], groups: [] } }, "ground");
  }
  const median = (t) => t.sort((x, y) => x - y)[3];
  const plain = median(a);
  const ours = median(b);
  return { plain, ours };
});

await browser.close();
const r1 = drawing.full / drawing.parseOnly;
const r2 = markers.ours / markers.plain;
console.log(`drawing ${(drawing.bytes / 1048576).toFixed(1)} MiB: DOMParser ${drawing.parseOnly.toFixed(1)} ms, clean and build ${drawing.full.toFixed(1)} ms, ratio ${r1.toFixed(2)} (goal <= 2)`);
console.log(`2,000 markers: plain Leaflet ${markers.plain.toFixed(1)} ms, rebuild ${markers.ours.toFixed(1)} ms, ratio ${r2.toFixed(2)} (goal <= 1.5)`);
process.exitCode = r1 <= 2 && r2 <= 1.5 ? 0 : 1;
