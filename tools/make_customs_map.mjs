#!/usr/bin/env node
// Draws our customs map and writes its data: resources/maps/customs/map.svg (the drawing),
// resources/maps/customs/markers.json (points of interest) and the drawing's parts of
// resources/maps/customs/map.json (labels, floor layers, the building inset, hazard zones and the
// drawing's provenance). Everything is laid out here in drawing units (the map's pixels at zoom 0)
// and turned into game and map coordinates with the map's own transform, so drawing, markers and
// definition always agree. Run again after changing the layout: node tools/make_customs_map.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const folder = resolve(root, "resources/maps/customs");
const def = JSON.parse(readFileSync(resolve(folder, "map.json"), "utf8"));
const [A, B, C, D] = def.crs.transform;
const W = 337.3;
const H = 272.7;

// Drawing units to map coordinates and game coordinates (the map is turned by 180 degrees).
const toMap = (ax, ay) => [round((ax - B) / A, 2), round((D - ay) / C, 2)];
const toGame = (ax, ay) => {
  const [mx, my] = toMap(ax, ay);
  const r = (def.rotation * Math.PI) / 180;
  return [round(mx * Math.cos(r) + my * Math.sin(r), 2), round(-mx * Math.sin(r) + my * Math.cos(r), 2)];
};
function round(v, n = 2) {
  const f = 10 ** n;
  return Math.round(v * f) / f || 0;
}

// A small deterministic generator, so the drawing is the same on every run.
let seed = 20261204;
const rand = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const n = (v) => String(round(v, 2));
const pts = (list) => list.map(([x, y]) => `${n(x)} ${n(y)}`).join("L");
const poly = (list) => `M${pts(list)}Z`;
const line = (list) => `M${pts(list)}`;
const rect = (x, y, w, h) => poly([[x, y], [x + w, y], [x + w, y + h], [x, y + h]]);
const circle = (cx, cy, r, steps = 18) =>
  poly(Array.from({ length: steps }, (_, i) => [cx + r * Math.cos((2 * Math.PI * i) / steps), cy + r * Math.sin((2 * Math.PI * i) / steps)]));
/** An irregular blob around a centre, for woods, rocks and fields. */
const blob = (cx, cy, rx, ry, wobble = 0.25, steps = 22) =>
  poly(
    Array.from({ length: steps }, (_, i) => {
      const a = (2 * Math.PI * i) / steps;
      const k = 1 + (rand() - 0.5) * 2 * wobble;
      return [cx + rx * k * Math.cos(a), cy + ry * k * Math.sin(a)];
    }),
  );
/** A smooth curve through points (Catmull-Rom as cubic Béziers). */
function curve(list) {
  let d = `M${n(list[0][0])} ${n(list[0][1])}`;
  for (let i = 0; i < list.length - 1; i++) {
    const p0 = list[Math.max(0, i - 1)];
    const p1 = list[i];
    const p2 = list[i + 1];
    const p3 = list[Math.min(list.length - 1, i + 2)];
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += `C${n(c1[0])} ${n(c1[1])} ${n(c2[0])} ${n(c2[1])} ${n(p2[0])} ${n(p2[1])}`;
  }
  return d;
}
/** A band of a given width along a polyline, as one closed outline. */
function band(list, width) {
  const left = [];
  const right = [];
  for (let i = 0; i < list.length; i++) {
    const a = list[Math.max(0, i - 1)];
    const b = list[Math.min(list.length - 1, i + 1)];
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const len = Math.hypot(dx, dy) || 1;
    const ox = (-dy / len) * (width / 2);
    const oy = (dx / len) * (width / 2);
    left.push([list[i][0] + ox, list[i][1] + oy]);
    right.unshift([list[i][0] - ox, list[i][1] - oy]);
  }
  return poly([...left, ...right]);
}

const esc = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");
const el = (tag, attrs, inner = "") => {
  const a = Object.entries(attrs)
    .filter(([, v]) => v !== undefined && v !== null)
    .map(([k, v]) => ` ${k}="${esc(String(v))}"`)
    .join("");
  return inner === "" ? `<${tag}${a}/>` : `<${tag}${a}>${inner}</${tag}>`;
};
const path = (cls, d, extra = {}) => el("path", { class: cls, d, ...extra });

// ---------------------------------------------------------------------------------------------
// Layout, in drawing units.

const boundary = [
  [6, 14], [48, 8], [120, 10], [190, 6], [262, 9], [331, 12], [333, 70], [329, 140], [332, 205], [328, 262],
  [250, 266], [170, 264], [92, 267], [8, 262], [4, 190], [7, 120], [3, 60],
];

// The old canal: west to east across the north of the town.
const canal = [[-4, 102], [30, 98], [62, 92], [96, 95], [128, 90], [165, 88], [200, 92], [236, 86], [270, 90], [305, 84], [342, 88]];
// The rail line along the north, with a yard of three tracks.
const rail = [[-4, 32], [80, 30], [160, 28], [240, 30], [342, 27]];
const yardTracks = [
  [[52, 36], [90, 38], [140, 38], [176, 34]],
  [[60, 42], [95, 44], [138, 44], [170, 40]],
];
// Roads.
const highway = [[-4, 242], [60, 240], [130, 244], [200, 239], [270, 243], [342, 240]];
const mainRoad = [[166, 244], [166, 200], [165, 156], [166, 104], [164, 70], [166, 30], [168, 6]];
const minorRoads = [
  [[166, 156], [120, 158], [80, 156], [40, 160], [8, 158]],
  [[166, 116], [210, 118], [232, 120], [232, 200], [318, 202]],
  [[232, 160], [318, 160]],
  [[120, 158], [118, 205], [70, 214], [40, 212]],
  [[166, 70], [228, 64], [296, 60], [322, 58]],
  [[80, 240], [80, 214]],
];
const paths = [
  [[30, 128], [52, 140], [70, 138], [96, 150], [118, 158]],
  [[240, 96], [262, 108], [288, 112], [318, 118]],
  [[18, 60], [40, 72], [60, 82], [90, 86]],
  [[196, 205], [210, 222], [226, 236]],
];
const bridges = [[166, 90], [80, 94]];

// Buildings: footprints on the ground floor.
const admin = [146, 122, 40, 14];
const buildings = [
  { r: admin, id: "admin" },
  { r: [238, 128, 62, 9] },
  { r: [238, 142, 62, 9] },
  { r: [238, 170, 62, 9] },
  { r: [238, 184, 50, 9] },
  { r: [44, 166, 26, 9] },
  { r: [76, 166, 26, 9] },
  { r: [44, 182, 9, 24] },
  { r: [94, 182, 9, 22] },
  { r: [60, 192, 26, 9] },
  { r: [104, 96, 9, 7] },
  { r: [156, 224, 7, 6] },
  { r: [170, 224, 7, 6] },
  { r: [72, 222, 18, 10] },
  { r: [290, 50, 24, 8] },
  { r: [196, 48, 16, 10] },
  { r: [214, 48, 9, 10] },
  { r: [130, 60, 20, 12] },
  { r: [22, 214, 12, 10] },
  { r: [292, 214, 18, 14] },
];
const silos = [[252, 40], [262, 40], [272, 40], [252, 50], [262, 50], [272, 50]];
const woods = [
  { c: [20, 200], r: [22, 52], dense: true },
  { c: [18, 126], r: [16, 22], dense: false },
  { c: [312, 104], r: [24, 16], dense: true },
  { c: [300, 250], r: [30, 10], dense: false },
  { c: [120, 258], r: [40, 7], dense: false },
  { c: [200, 182], r: [14, 18], dense: false },
  { c: [312, 140], r: [14, 14], dense: false },
];
const rocks = [
  { c: [34, 40], r: [18, 12] },
  { c: [58, 56], r: [10, 7] },
];
const pavements = [
  [140, 114, 52, 30],
  [232, 124, 74, 74],
  [66, 218, 30, 18],
  [246, 34, 34, 24],
  [186, 44, 42, 18],
];
const dirt = [
  { c: [130, 206], r: [22, 12] },
  { c: [286, 62], r: [20, 10] },
];

// Hazard areas: the minefield in the north-east woods and the sniper's field of fire in the west.
const minefield = [
  [292, 118], [304, 112], [318, 114], [326, 124], [318, 134], [300, 132],
];
const minefield2 = [
  [10, 236], [26, 232], [34, 244], [20, 252], [8, 248],
];
const sniperZone = [
  [40, 104], [96, 108], [136, 124], [140, 170], [110, 214], [56, 222], [28, 190], [30, 140],
];

// Quest areas on the ground floor.
const quests = [
  { cls: "va-quest va-quest-visit", d: circle(166, 129, 4), q: "qz_admin_records" },
  { cls: "va-quest va-quest-place", d: rect(296, 52, 6, 4), q: "qz_crane_beacon" },
  { cls: "va-quest va-quest-shoot", d: circle(70, 180, 6), q: "qz_blocks_cleanup" },
  { cls: "va-quest va-quest-flare", d: circle(262, 45, 5), q: "qz_silo_flare" },
  { cls: "va-quest va-quest-big", d: blob(130, 206, 16, 9, 0.1), q: "qz_sand_pit" },
  { cls: "va-quest va-quest-visit", d: circle(106, 99, 3), q: "qz_pump_valve" },
  { cls: "va-quest va-quest-place", d: rect(240, 186, 6, 5), q: "qz_warehouse_crate" },
];

// ---------------------------------------------------------------------------------------------
// The style sheet: base classes, the three themes and the rules the map view relies on. Night
// values are written as fallbacks into every use, so the drawing also renders on its own.

const STYLE = `
.va-map{--va-map-inactive-floor-opacity:0.35}
.va-map[data-theme="day"]{--va-map-ground:#A9C28B;--va-map-ground-alt:#C6C3B6;--va-map-out-of-bounds:#2F3A2B;--va-map-vegetation:#7A9C62;--va-map-vegetation-dense:#4F7343;--va-map-water:#4893C4;--va-map-water-edge:#2C6C9A;--va-map-rock:#5C5F5A;--va-map-contour:rgba(36,52,26,0.20);--va-map-road-major:#D5C7A3;--va-map-road-minor:#CBBC97;--va-map-road-casing:#6B5836;--va-map-path:#BE9D6C;--va-map-dirt:#B88A58;--va-map-danger:#B0683A;--va-map-danger-edge:#C81E1E;--va-map-danger-opacity:0.55;--va-map-rail:#2E2C27;--va-map-building:#F8EED0;--va-map-building-outline:#3A3328;--va-map-building-interior:#ECDFBC;--va-map-wall:#3A3328;--va-map-fence:#5E5240;--va-map-stairs:#B8741F;--va-map-door:#A4401A;--va-map-hatch:rgba(58,51,40,0.22);--va-map-frame:#1F2A1A;--va-map-measure:#5B2A86}
.va-map[data-theme="plain"]{--va-map-ground:#0D0C08;--va-map-ground-alt:#3A3418;--va-map-out-of-bounds:#050504;--va-map-vegetation:#3E3A1E;--va-map-vegetation-dense:#4C4622;--va-map-water:#2F4A55;--va-map-water-edge:#5C8394;--va-map-rock:#4A4630;--va-map-contour:rgba(242,194,48,0.14);--va-map-road-major:#0D0C08;--va-map-road-minor:#0D0C08;--va-map-road-casing:#9A832E;--va-map-path:#6B5D26;--va-map-dirt:#3A3418;--va-map-danger:#D0603A;--va-map-danger-edge:#D0603A;--va-map-danger-opacity:0;--va-map-rail:#A88F3A;--va-map-building:#0D0C08;--va-map-building-outline:#F2C230;--va-map-building-interior:#0D0C08;--va-map-wall:#D9AE2B;--va-map-fence:#7A6A2A;--va-map-stairs:#FFE08A;--va-map-door:#FFF1B8;--va-map-hatch:rgba(242,194,48,0.14);--va-map-frame:#F2C230;--va-map-measure:#FFE08A}
.va-map .va-boundary{fill:var(--va-map-ground,#0E1412);stroke:var(--va-map-frame,#D3E3DA);stroke-opacity:.35;stroke-width:.6}
.va-map .va-ground{fill:var(--va-map-ground,#0E1412)}
.va-map .va-pavement{fill:var(--va-map-ground-alt,#111915)}
.va-map .va-vegetation{fill:var(--va-map-vegetation,#13201A)}
.va-map .va-vegetation-dense{fill:var(--va-map-vegetation-dense,#162A20)}
.va-map .va-water{fill:var(--va-map-water,#0E2230);stroke:var(--va-map-water-edge,#1C3A4C);stroke-width:.7}
.va-map .va-rock{fill:var(--va-map-rock,#252D2A)}
.va-map .va-contour{fill:none;stroke:var(--va-map-contour,rgba(165,210,190,0.10));stroke-width:.5}
.va-map .va-dirt{fill:var(--va-map-dirt,#3A4842);opacity:.55}
.va-map .va-road-casing{fill:none;stroke:var(--va-map-road-casing,#0A0E0D);stroke-linecap:round;stroke-linejoin:round}
.va-map .va-road-major{fill:none;stroke:var(--va-map-road-major,#2F3A35);stroke-linecap:round;stroke-linejoin:round}
.va-map .va-road-minor{fill:none;stroke:var(--va-map-road-minor,#26302C);stroke-linecap:round;stroke-linejoin:round}
.va-map .va-w-small{stroke-width:1.5}.va-map .va-w-medium{stroke-width:2.4}.va-map .va-w-large{stroke-width:3.6}
.va-map .va-w-casing-small{stroke-width:2.2}.va-map .va-w-casing-medium{stroke-width:3.3}.va-map .va-w-casing-large{stroke-width:4.6}
.va-map .va-path{fill:none;stroke:var(--va-map-path,#3A4842);stroke-width:.8;stroke-dasharray:2.2 1.2;stroke-linecap:round}
.va-map .va-rail{fill:none;stroke:var(--va-map-rail,#4A5650);stroke-width:1.1}
.va-map .va-rail-ties{fill:none;stroke:var(--va-map-rail,#4A5650);stroke-width:2.2;stroke-dasharray:.35 1.4;opacity:.8}
.va-map .va-gbuilding,.va-map .va-building{fill:var(--va-map-building,#1E2825);stroke:var(--va-map-building-outline,#4A5B54);stroke-width:.5}
.va-map .va-building-interior{fill:var(--va-map-building-interior,#263230)}
.va-map .va-hatched{fill:url(#va-hatch)}
.va-map .va-wall{fill:none;stroke:var(--va-map-wall,#5F7069);stroke-width:.6}
.va-map .va-iwall{fill:none;stroke:var(--va-map-wall,#5F7069);stroke-width:.35}
.va-map .va-fence{fill:none;stroke:var(--va-map-fence,#56645E);stroke-width:.4;stroke-dasharray:1.2 .6}
.va-map .va-stairs{fill:var(--va-map-stairs,#E6B530);stroke:var(--va-map-building-outline,#4A5B54);stroke-width:.15}
.va-map .va-door{fill:var(--va-map-door,#FFD96E)}
.va-map .va-bridge{fill:var(--va-map-road-major,#2F3A35);stroke:var(--va-map-road-casing,#0A0E0D);stroke-width:.5}
.va-map .va-silo{fill:var(--va-map-building,#1E2825);stroke:var(--va-map-building-outline,#4A5B54);stroke-width:.5}
.va-map .va-hazard{fill:var(--va-map-danger,#EA151E);fill-opacity:var(--va-map-danger-opacity,.14);stroke:var(--va-map-danger-edge,#EA151E);stroke-width:.5;stroke-dasharray:1.5 1}
.va-map .va-quest{fill:#FFE3A3;fill-opacity:.14;stroke:#FFE3A3;stroke-width:.6;stroke-dasharray:1.4 .8}
.va-map .va-quest-shoot{stroke:#EE796A;fill:#EE796A}
.va-map .va-quest-flare{stroke:#FF7A1A;fill:#FF7A1A}
.va-map .va-quest-big{fill-opacity:.08}
.va-map .va-hatch-bg{fill:var(--va-map-building,#1E2825)}
.va-map .va-hatch-line{stroke:var(--va-map-hatch,rgba(201,214,207,0.07));stroke-width:1.6}
.va-map > g[data-floor]:not([data-floor="ground"]){display:none}
.va-map > g[data-floor].va-floor-active,.va-map > g[data-floor].va-floor-inactive{display:inline}
.va-map > g[data-floor].va-floor-hidden{display:none}
.va-map > g.va-floor-inactive{opacity:var(--va-map-inactive-floor-opacity,.35)}
.va-map.va-insets-off .va-insets{display:none}
.va-map .va-inset.is-collapsed .va-inset-panel,.va-map .va-inset.is-collapsed .va-inset-frame,.va-map .va-inset.is-collapsed .va-inset-band{display:none}
.va-map .va-inset-frame{fill:var(--va-map-out-of-bounds,#0A0B09);stroke:var(--va-map-frame,#D3E3DA);stroke-opacity:.45;stroke-width:.5}
.va-map .va-inset-band{fill:var(--va-map-frame,#D3E3DA);fill-opacity:.1}
.va-map .va-inset-bg{fill:var(--va-map-ground,#0E1412)}
.va-map .va-inset-nodraw{fill:url(#va-hatch)}
.va-map .va-inset-src{fill:none;stroke:var(--va-map-frame,#D3E3DA);stroke-width:.5;stroke-dasharray:3 3;stroke-opacity:.6}
.va-map .va-inset-edge{fill:none}
.va-map .va-inset-player{stroke:var(--va-map-measure,#FFD96E);stroke-width:2.5;stroke-opacity:1}
.va-map[data-theme="plain"] .va-vegetation,.va-map[data-theme="plain"] .va-vegetation-dense,.va-map[data-theme="plain"] .va-pavement{fill:none;stroke:var(--va-map-vegetation,#3E3A1E);stroke-width:.5}
.va-map[data-theme="plain"] .va-water{fill:url(#va-water-hatch)}
.va-map[data-theme="plain"] .va-gbuilding,.va-map[data-theme="plain"] .va-building{fill:none}
.va-map[data-theme="day"] .va-rail-ties{opacity:1}
`;

// The restyling layer of this drawing: the ground and buildings get the town's own tones.
const RESTYLE = `
.va-map{--va-map-ground:#1B2119;--va-map-building:#272829}
.va-map[data-theme="day"]{--va-map-ground:#74875A;--va-map-building:#57595A}
.va-map[data-theme="plain"]{--va-map-ground:#0D0C08;--va-map-building:#0D0C08}
.va-map .va-gbuilding{stroke-width:.6}
`;

// ---------------------------------------------------------------------------------------------
// The drawing.

const defs = el(
  "defs",
  {},
  el(
    "pattern",
    { id: "va-hatch", width: 6, height: 6, patternUnits: "userSpaceOnUse", patternTransform: "rotate(45)" },
    el("rect", { class: "va-hatch-bg", width: 6, height: 6 }) + el("line", { class: "va-hatch-line", x1: 0, y1: 0, x2: 0, y2: 6 }),
  ) +
    el(
      "pattern",
      { id: "va-water-hatch", width: 5, height: 5, patternUnits: "userSpaceOnUse", patternTransform: "rotate(-30)" },
      el("line", { x1: 0, y1: 0, x2: 0, y2: 5, stroke: "#5C8394", "stroke-width": 1 }),
    ) +
    el("clipPath", { id: "va-gclip" }, path("", poly(boundary))),
);

let ground = "";
ground += path("va-ground va-boundary", poly(boundary));
ground += `<g clip-path="url(#va-gclip)">`;
for (const p of pavements) ground += path("va-pavement", rect(...p));
for (const d of dirt) ground += path("va-dirt", blob(...d.c, ...d.r, 0.3));
for (const w of woods) ground += path(w.dense ? "va-vegetation-dense" : "va-vegetation", blob(...w.c, ...w.r, 0.22, 26));
// Scattered trees.
for (let i = 0; i < 140; i++) {
  const w = woods[i % woods.length];
  const a = rand() * Math.PI * 2;
  const k = Math.sqrt(rand()) * 0.9;
  const x = w.c[0] + Math.cos(a) * w.r[0] * k;
  const y = w.c[1] + Math.sin(a) * w.r[1] * k;
  ground += path("va-vegetation-dense", circle(x, y, 0.9 + rand() * 1.3, 8));
}
for (const r of rocks) ground += path("va-rock", blob(...r.c, ...r.r, 0.35));
// Hill contours in the western quarry.
for (let i = 1; i <= 5; i++) ground += path("va-contour", curve(Array.from({ length: 9 }, (_, j) => {
  const a = (j / 8) * Math.PI * 1.6 + 0.3;
  return [40 + Math.cos(a) * (8 + i * 6), 50 + Math.sin(a) * (5 + i * 4)];
})));
ground += path("va-water", band(canal, 7));
ground += path("va-hazard", poly(minefield));
// Rail: ties under the line, and the yard.
for (const t of [rail, ...yardTracks]) {
  ground += path("va-rail-ties", line(t));
  ground += path("va-rail", line(t));
}
// Roads: casings first, then surfaces.
ground += path("va-road-casing va-w-casing-large", line(highway));
ground += path("va-road-casing va-w-casing-medium", line(mainRoad));
for (const r of minorRoads) ground += path("va-road-casing va-w-casing-small", line(r));
ground += path("va-road-major va-w-large", line(highway));
ground += path("va-road-major va-w-medium", line(mainRoad));
for (const r of minorRoads) ground += path("va-road-minor va-w-small", line(r));
for (const p of paths) ground += path("va-path", curve(p));
for (const [x, y] of bridges) ground += path("va-bridge", rect(x - 2.4, y - 6, 4.8, 12));
// Walls and fences.
ground += path("va-wall", rect(138, 112, 56, 34));
ground += path("va-fence", rect(230, 122, 78, 78));
ground += path("va-fence", rect(244, 32, 38, 28));
// Buildings.
for (const b of buildings) {
  ground += path("va-gbuilding", rect(...b.r), b.id === "admin" ? { id: "b-admin" } : {});
}
for (const [x, y] of silos) ground += path("va-silo va-building", circle(x, y, 4.2, 20));
ground += path("va-stairs", rect(180, 126, 3, 5));
ground += path("va-door", rect(165, 135.6, 2.4, 0.8));
ground += "</g>";
// Quest areas.
ground += el("g", { class: "va-quests" }, quests.map((q) => path(q.cls, q.d, { "data-quest": q.q })).join(""));

// The administration block's upper floors.
function upperFloor(level) {
  const [x, y, w, h] = admin;
  let g = path("va-building", rect(x, y, w, h));
  g += path("va-building-interior", rect(x + 0.8, y + 0.8, w - 1.6, h - 1.6));
  // A corridor along the building and rooms on both sides.
  g += path("va-iwall", line([[x + 0.8, y + 6], [x + w - 0.8, y + 6]]));
  g += path("va-iwall", line([[x + 0.8, y + 8.2], [x + w - 0.8, y + 8.2]]));
  for (let i = 1; i < 6; i++) {
    const rx = x + (w / 6) * i;
    g += path("va-iwall", line([[rx, y + 0.8], [rx, y + 6]]));
    g += path("va-iwall", line([[rx, y + 8.2], [rx, y + h - 0.8]]));
  }
  g += path("va-stairs", rect(x + w - 6, y + 9, 3, 4));
  if (level === 3) g += path("va-hatched va-building", rect(x + 2, y + 9, 9, 4));
  return g;
}

const floorGroups =
  el("g", { id: "ground", "data-floor": "ground" }, ground) +
  el("g", { id: "floor-2nd", "data-floor": "floor-2nd" }, upperFloor(2)) +
  el("g", { id: "floor-3rd", "data-floor": "floor-3rd" }, upperFloor(3)) +
  el("g", { id: "underground", "data-floor": "underground", "data-drawn": "false" }, "");

const svg =
  `<svg xmlns="http://www.w3.org/2000/svg" class="va-map" viewBox="0 0 ${W} ${H}">` +
  `<style>${STYLE.trim()}</style>` +
  defs +
  floorGroups +
  `<style>${RESTYLE.trim()}</style>` +
  `</svg>\n`;

// ---------------------------------------------------------------------------------------------
// The definition's drawing parts.

const L3 = (en, tr, ru) => ({ en, tr, ru });
const labelAt = (ax, ay, names, floors) => {
  const [x, y] = toMap(ax, ay);
  const label = { text: names.en, x, y, game: toGame(ax, ay), names };
  if (floors) label.floors = floors;
  return label;
};
const labels = [
  labelAt(110, 22, L3("North Rail Yard", "Kuzey Demiryolu Sahası", "Северная сортировка")),
  labelAt(262, 30, L3("Grain Silos", "Tahıl Siloları", "Зерновые силосы")),
  labelAt(130, 84, L3("Old Canal", "Eski Kanal", "Старый канал")),
  labelAt(166, 108, L3("Administration", "İdare Binası", "Администрация")),
  labelAt(270, 122, L3("Warehouse Row", "Depolar Sırası", "Складской ряд")),
  labelAt(74, 160, L3("Workers' Blocks", "İşçi Blokları", "Рабочие корпуса")),
  labelAt(300, 68, L3("Crane Yard", "Vinç Sahası", "Крановый двор")),
  labelAt(20, 178, L3("Pine Ridge", "Çam Sırtı", "Сосновый гребень")),
  labelAt(166, 252, L3("Southern Checkpoint", "Güney Kontrol Noktası", "Южный КПП")),
  labelAt(40, 34, L3("Quarry", "Taş Ocağı", "Карьер")),
  labelAt(130, 214, L3("Sand Pit", "Kum Çukuru", "Песчаный карьер")),
  labelAt(81, 228, L3("Fuel Depot", "Yakıt Deposu", "Топливный склад")),
  labelAt(166, 129, L3("Records Office", "Arşiv Odası", "Архив"), ["floor-2nd", "floor-3rd"]),
];

// The building inset: the administration block's two upper floors, enlarged below the map.
const [ax0, ay0, aw, ah] = admin;
const src = [ax0 - 2, ay0 - 2, aw + 4, ah + 4];
const scale = 2.3;
const pw = src[2] * scale;
const ph = src[3] * scale;
const frame = [W / 2 - pw - 8, H + 4, 2 * pw + 16, ph + 18];
const title = [frame[0], frame[1], frame[2], 9];
const panel2 = [frame[0] + 4, frame[1] + 12, pw, ph];
const panel3 = [frame[0] + 12 + pw, frame[1] + 12, pw, ph];
const extent = [0, 0, W, round(frame[1] + frame[3] + 4, 2)];
const panelPoint = (p, x, y) => [round(p[0] + (x - src[0]) * scale, 2), round(p[1] + (y - src[1]) * scale, 2)];
const rooms = [];
for (const [floor, p, base] of [["floor-2nd", panel2, 200], ["floor-3rd", panel3, 300]]) {
  for (let i = 0; i < 6; i++) {
    const [rx, ry] = panelPoint(p, ax0 + (aw / 6) * (i + 0.5), ay0 + 3.4);
    rooms.push({ floor, t: String(base + i + 1), x: rx, y: ry });
  }
}
const insets = {
  version: 2,
  extent,
  groups: [
    {
      id: "b1",
      side: "bottom",
      label: L3("Administration", "İdare Binası", "Администрация"),
      importance: 1,
      color: "#D8B76A",
      d: rect(...admin),
      source: src,
      scale,
      frame,
      title,
      leader: [[ax0 + aw / 2, ay0 + ah], [frame[0] + frame[2] / 2, frame[1]]],
      rooms,
      panels: [
        { floor: "floor-2nd", drawn: true, rect: panel2 },
        { floor: "floor-3rd", drawn: true, rect: panel3 },
      ],
    },
  ],
};

const zones = {
  version: 2,
  items: [
    { id: "zone:sniper", kind: "sniper", floor: null, n: 1, d: poly(sniperZone) },
    { id: "zone:minefield:1", kind: "minefield", floor: null, n: 1, d: poly(minefield) },
    { id: "zone:minefield:2", kind: "minefield", floor: null, n: 1, d: poly(minefield2) },
  ],
};

const floorName = {
  "floor-2nd": L3("2nd Floor", "2. Kat", "2-й этаж"),
  "floor-3rd": L3("3rd Floor", "3. Kat", "3-й этаж"),
  underground: L3("Underground", "Yeraltı", "Подземный"),
};
const layers = ["floor-2nd", "floor-3rd", "underground"].map((id) => ({
  id,
  svgGroup: id,
  upstreamGroup: null,
  drawn: id !== "underground",
  name: floorName[id],
}));

def.labels = labels;
def.source = {
  summary: "Drawn by the Velgan Atlas team; generated by tools/make_customs_map.mjs.",
  transform: { repo: "velgan-atlas", path: "resources/maps/customs/map.json" },
  drawing: { author: "Velgan Atlas", kind: "vector", file: "map.svg", style: "velgan-atlas-5" },
};
def.svg = { file: "map.svg", viewBox: `0 0 ${W} ${H}`, baseGroup: "ground", layers, insets, zones };

// ---------------------------------------------------------------------------------------------
// Markers, placed in drawing units with a height, written in game coordinates.

const markers = [];
const groups = [];
const at = (ax, ay, y) => {
  const [gx, gz] = toGame(ax, ay);
  return { x: gx, y, z: gz };
};
const add = (id, kind, name, ax, ay, y = 1, extra = {}) => markers.push({ id, kind, name, ...at(ax, ay, y), ...extra });
const hex = (i) => (0x9e3779b1 * (i + 1)).toString(16).padStart(8, "0").repeat(5).slice(0, 40);

// Extracts; two of them 3 m apart at the checkpoint.
const threeMetres = 3 * A;
add(`extract:${hex(1)}`, "extract-pmc", L3("Checkpoint Gate", "Kontrol Kapısı", "Ворота КПП"), 160, 232, 1, { meta: { faction: "pmc" } });
add(`extract:${hex(2)}`, "extract-scav", L3("Checkpoint Booth", "Kontrol Kulübesi", "Будка КПП"), 160 + threeMetres, 232, 1, { meta: { faction: "scav" } });
add(`extract:${hex(3)}`, "extract-shared", L3("Canal Lock", "Kanal Savağı", "Шлюз канала"), 30, 98, 1, { meta: { faction: "shared" } });
add(`extract:${hex(4)}`, "extract-vehicle", L3("Highway Truck", "Otoyol Kamyonu", "Грузовик на трассе"), 318, 238, 1, {
  meta: { faction: "pmc", requirements: L3("Paid: 7,000 ₽", "Ücretli: 7.000 ₽", "Платно: 7 000 ₽"), paid: 7000 },
});
add(`extract:${hex(5)}`, "extract-paid", L3("Smugglers' Boat", "Kaçakçı Teknesi", "Лодка контрабандистов"), 322, 86, 1, {
  meta: { faction: "pmc", requirements: L3("Paid: 5,000 ₽", "Ücretli: 5.000 ₽", "Платно: 5 000 ₽") },
});
add(`extract:${hex(6)}`, "extract-conditional", L3("Yard Signal Box", "Saha Sinyal Kulübesi", "Сигнальная будка"), 20, 30, 1, {
  meta: { faction: "pmc", requirements: L3("Flare", "İşaret fişeği", "Сигнальная ракета"), flare: true },
});
add(`extract:${hex(7)}`, "extract-onetime", L3("Roof Ladder", "Çatı Merdiveni", "Лестница на крышу"), 183, 125, 7, {
  floor: "floor-3rd",
  meta: { faction: "pmc" },
});
add(`extract:${hex(8)}`, "extract-pmc", L3("Silo Catwalk", "Silo İskelesi", "Мостик силоса"), 272, 36, 4, { floor: "floor-2nd", meta: { faction: "pmc" } });
add("transit:1", "transit", L3("Rail Tunnel", "Demiryolu Tüneli", "Железнодорожный тоннель"), 330, 28, 1, {
  meta: { requirements: L3("To: Factory", "Hedef: Fabrika", "Куда: Завод"), toMap: "Factory" },
});

// Spawns in groups.
const spawnSpots = {
  "spawn-pmc": [
    [[40, 236], [46, 238], [52, 236]],
    [[300, 228], [306, 230]],
    [[20, 66], [26, 70], [24, 76]],
    [[318, 176], [322, 184]],
  ],
  "spawn-scav": [
    [[180, 150], [186, 154], [192, 150]],
    [[100, 200], [106, 196]],
    [[252, 62], [258, 64]],
    [[210, 100], [216, 104], [222, 100], [228, 104], [214, 96]],
  ],
};
let spawnId = 0;
for (const [kind, clusters] of Object.entries(spawnSpots)) {
  clusters.forEach((spots, gi) => {
    const members = [];
    for (const [x, y] of spots) {
      const id = `spawn:${++spawnId}`;
      members.push(id);
      add(id, kind, kind === "spawn-pmc" ? L3("PMC spawn", "PMC doğma noktası", "Спавн ЧВК") : L3("Scav spawn", "Scav doğma noktası", "Спавн Диких"), x, y, 1, {
        meta: { zone: gi % 2 ? L3("East", "Doğu", "Восток") : L3("West", "Batı", "Запад") },
      });
    }
    const cx = spots.reduce((s, p) => s + p[0], 0) / spots.length;
    const cy = spots.reduce((s, p) => s + p[1], 0) / spots.length;
    groups.push({ id: `group:${kind}:${gi + 1}`, kind, ...at(cx, cy, 1), count: spots.length, members });
  });
}
add("sniper:47", "spawn-sniper", L3("Silo Roof Sniper", "Silo Çatısı Keskin Nişancı", "Снайпер на силосе"), 262, 50, 18);
add("sniper:12", "spawn-sniper", L3("Ridge Sniper", "Sırt Keskin Nişancısı", "Снайпер на гребне"), 24, 150, 6, { floor: "floor-3rd" });
add("wiki:spawn-boss:vornikov:1", "spawn-boss", L3("Vornikov", "Vornikov", "Ворников"), 164, 130, 4, {
  floor: "floor-2nd",
  meta: {
    chance: 0.35,
    zone: L3("Administration", "İdare Binası", "Администрация"),
    escorts: [{ mob: "guardA", name: L3("Guard", "Muhafız", "Охранник"), count: 2 }],
    mob: "bossVornikov",
  },
});
add("wiki:spawn-cultist:1", "spawn-cultist", L3("Cultists", "Tarikatçılar", "Культисты"), 30, 200, 1, { meta: { chance: 0.2 } });
add("wiki:spawn-raider:1", "spawn-raider", L3("Raiders", "Baskıncılar", "Рейдеры"), 268, 150, 1, { meta: { chance: 0.4 } });

// Misc, loot and containers.
add("lock:1", "lock", L3("Records Room", "Arşiv Odası", "Комната архива"), 156, 126, 4, { floor: "floor-2nd", meta: { key: L3("Records key", "Arşiv anahtarı", "Ключ от архива"), lockType: "door" } });
add("lock:2", "lock", L3("Warehouse 3 Door", "3. Depo Kapısı", "Дверь склада 3"), 246, 174, 1, { meta: { lockType: "door" } });
add("switch:1", "switch", L3("Canal Gate Lever", "Kanal Kapısı Kolu", "Рычаг шлюза"), 82, 90, 1, { meta: { switchType: "Open" } });
add("switch:2", "switch-power", L3("Yard Power", "Saha Elektriği", "Питание сортировки"), 134, 44, 1);
add("hazard:1", "hazard", L3("Collapsed Floor", "Çökmüş Zemin", "Провал пола"), 188, 54, 1, { meta: { note: "Watch your step" } });
add("weapon:0", "stationary-weapon", L3("Checkpoint Gun", "Kontrol Noktası Silahı", "Пулемёт КПП"), 176, 222, 1, { meta: { weapon: "mg1" } });
add("stairs:1", "stairs", L3("Admin Stairs", "İdare Merdiveni", "Лестница администрации"), 181.5, 128.5, 1);
add("keyspawn:1", "key", L3("Desk Drawer Key", "Masa Çekmecesi Anahtarı", "Ключ от ящика стола"), 176, 132, 7.2, { floor: "floor-3rd", meta: { keys: ["Records key"] } });
add("keyspawn:2", "key", L3("Pump House Key", "Pompa Evi Anahtarı", "Ключ насосной"), 108, 99, 1);
for (let i = 0; i < 12; i++) {
  add(`loose:${i + 1}`, "loose-loot", L3("Loose loot", "Yerdeki ganimet", "Лут"), 240 + (i % 6) * 9, 156 + Math.floor(i / 6) * 8, 1, { meta: { items: 3 + (i % 4) } });
}
const containerKinds = [
  "container", "container-strongbox", "container-jacket", "container-weapon", "container-medical", "container-medbag",
  "container-tech", "container-computer", "container-ammo", "container-grenade", "container-supply", "container-drawer",
  "container-cash", "container-body", "container-sportsbag",
];
const containerNames = {
  container: L3("Wooden crate", "Ahşap sandık", "Деревянный ящик"),
  "container-strongbox": L3("Strongbox", "Kasa", "Сейф"),
  "container-jacket": L3("Jacket", "Ceket", "Куртка"),
  "container-weapon": L3("Weapon box", "Silah sandığı", "Оружейный ящик"),
  "container-medical": L3("Medcase", "İlk yardım kutusu", "Медкейс"),
  "container-medbag": L3("Medbag", "Sağlık çantası", "Медсумка"),
  "container-tech": L3("Toolbox", "Alet kutusu", "Ящик с инструментами"),
  "container-computer": L3("Computer", "Bilgisayar", "Компьютер"),
  "container-ammo": L3("Ammo box", "Cephane sandığı", "Ящик с патронами"),
  "container-grenade": L3("Grenade box", "El bombası sandığı", "Ящик с гранатами"),
  "container-supply": L3("Supply crate", "İkmal sandığı", "Ящик снабжения"),
  "container-drawer": L3("Drawer", "Çekmece", "Ящик стола"),
  "container-cash": L3("Cash register", "Yazar kasa", "Кассовый аппарат"),
  "container-body": L3("Dead body", "Ceset", "Тело"),
  "container-sportsbag": L3("Sports bag", "Spor çantası", "Спортивная сумка"),
};
containerKinds.forEach((kind, i) => {
  add(`container:${i + 1}`, kind, containerNames[kind], 50 + (i % 5) * 12, 170 + Math.floor(i / 5) * 12, 1);
  add(`container:${i + 101}`, kind, containerNames[kind], 242 + (i % 5) * 11, 133 + Math.floor(i / 5) * 14, 1);
});
add("stash:1", "stash", L3("Buried cache", "Gömülü zula", "Закладка"), 300, 100, 0.5);
add("stash:2", "stash", L3("Hollow tree cache", "Kovuk zula", "Тайник в дупле"), 14, 210, 0.5);
add("qi:records:1", "quest-item", L3("Shipping ledger", "Sevkiyat defteri", "Журнал отгрузок"), 150, 126, 7, { floor: "floor-3rd", meta: { objective: L3("Find the ledger", "Defteri bul", "Найти журнал") } });
add("qz:silo:1", "quest-zone", L3("Mark the silos", "Siloları işaretle", "Отметить силосы"), 262, 45, 1);

const markersDoc = {
  schemaVersion: 2,
  source: "velgan-atlas",
  upstream: "",
  mapId: "customs",
  gameMode: "regular",
  fetchedAt: "2026-12-04T16:34:19.000Z",
  markers,
  groups,
  zones: [{ id: "zone:minefield:1", kind: "minefield", floor: null, y: 1, points: minefield.map(([x, y]) => toGame(x, y)) }],
};

writeFileSync(resolve(folder, "map.svg"), svg);
writeFileSync(resolve(folder, "markers.json"), JSON.stringify(markersDoc, null, 2) + "\n");
writeFileSync(resolve(folder, "map.json"), JSON.stringify(def, null, 2) + "\n");
console.log(`map.svg ${svg.length} bytes, ${markers.length} markers, ${groups.length} groups, ${labels.length} labels`);
