// Our drawings of the fifty marker icons, each the inner content of a 24 by 24 SVG. Every icon
// follows the same rules: the kind's shape is filled with currentColor (the view sets the kind's
// colour) and stroked dark; dark details sit on top; behind the shape lies a copy with the class
// `vai-cut` (text shapes add `vai-cut-t`), white with a wide stroke, which the view restyles into
// a thin dark edge unless the user asks for the white sticker outline. Three kinds are drawn
// without that copy: the dead body's chalk outline, the loose-loot dot and the area-name text.

const DARK = "#0C0D0A";

/** The white sticker copy behind a shape. */
const cutPath = (d: string) =>
  `<path class="vai-cut" d="${d}" fill="#fff" stroke="#fff" stroke-width="4.5" stroke-linejoin="round"/>`;

/** The kind's coloured shape. */
const shapePath = (d: string, width = 1.2) =>
  `<path d="${d}" fill="currentColor" stroke="${DARK}" stroke-width="${width}" stroke-linejoin="round"/>`;

/** Dark detail lines. */
const line = (d: string, width = 1.6) =>
  `<path d="${d}" fill="none" stroke="${DARK}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>`;

/** Dark filled details. */
const solid = (d: string) => `<path d="${d}" fill="${DARK}"/>`;

const withCut = (shape: string, glyph = "") => cutPath(shape) + shapePath(shape) + glyph;

// Shapes, all on the 24-unit grid.
const S = {
  plate: "M5.5 4.5h13a3 3 0 0 1 3 3v9a3 3 0 0 1-3 3h-13a3 3 0 0 1-3-3v-9a3 3 0 0 1 3-3z",
  badge: "M12 2.6a9.4 9.4 0 1 1 0 18.8a9.4 9.4 0 1 1 0-18.8z",
  hexagon: "M7.2 3.4h9.6l4.8 8.6-4.8 8.6H7.2L2.4 12z",
  chevron: "M12 3.2l8.2 16.6-8.2-4.4-8.2 4.4z",
  head: "M12 3.2a6.2 6.2 0 0 1 6.2 6.2v1.8a6.2 6.2 0 0 1-2 4.6l3.6 5H4.2l3.6-5a6.2 6.2 0 0 1-2-4.6V9.4A6.2 6.2 0 0 1 12 3.2z",
  target: "M12 3.4a8.6 8.6 0 1 1 0 17.2a8.6 8.6 0 1 1 0-17.2z",
  skull:
    "M12 2.8c-4.8 0-8.2 3.2-8.2 7.5 0 2.6 1.2 4.5 3 5.7v3.4c0 .7.5 1.2 1.2 1.2h8c.7 0 1.2-.5 1.2-1.2V16c1.8-1.2 3-3.1 3-5.7 0-4.3-3.4-7.5-8.2-7.5z",
  knife: "M3.4 20.6l2.8-2.9-.9-.9L16.4 4.2c1.6-.9 3.6-.6 4 1.2.4 1.6-.5 3-1.7 3.9L8.2 18.8l-1-1-2.8 2.8z",
  shield: "M12 2.6l8 3v6c0 5-3.5 8.4-8 9.9-4.5-1.5-8-4.9-8-9.9v-6z",
  sign: "M4.2 3.2h15.6c.7 0 1.2.5 1.2 1.2v9c0 .7-.5 1.2-1.2 1.2h-6.3v6.2h-3v-6.2H4.2c-.7 0-1.2-.5-1.2-1.2v-9c0-.7.5-1.2 1.2-1.2z",
  diamond: "M12 2.2l9.8 9.8-9.8 9.8L2.2 12z",
  lever: "M8 3.5h8a4.5 4.5 0 0 1 4.5 4.5v8a4.5 4.5 0 0 1-4.5 4.5H8A4.5 4.5 0 0 1 3.5 16V8A4.5 4.5 0 0 1 8 3.5z",
  pill: "M8 6.5h8a5.5 5.5 0 0 1 0 11H8a5.5 5.5 0 0 1 0-11z",
  frame: "M5 3.2h14c1 0 1.8.8 1.8 1.8v14c0 1-.8 1.8-1.8 1.8H5c-1 0-1.8-.8-1.8-1.8V5c0-1 .8-1.8 1.8-1.8z",
  container: "M5 4.8h14c.9 0 1.6.7 1.6 1.6v11.2c0 .9-.7 1.6-1.6 1.6H5c-.9 0-1.6-.7-1.6-1.6V6.4c0-.9.7-1.6 1.6-1.6z",
  stash: "M2.8 19.2C4.2 11 7.6 5.4 12 5.4s7.8 5.6 9.2 13.8z",
  triangle: "M12 2.6l10 17.8H2z",
  mountedGun: "M8.2 3h7.6l5.2 5.2v7.6L15.8 21H8.2L3 15.8V8.2z",
  steps: "M2.8 20.4v-4.3h4.3v-4.3h4.3V7.5h4.3V3.2h5.5v17.2z",
  arrow: "M12 2.4l7.4 18-7.4-4-7.4 4z",
  circle: "M12 3.4a8.6 8.6 0 1 1 0 17.2a8.6 8.6 0 1 1 0-17.2z",
  square: "M4.2 4.2h15.6v15.6H4.2z",
  tri: "M12 2.8l9.6 17.4H2.4z",
  dia: "M12 2.2l9.8 9.8-9.8 9.8L2.2 12z",
};

// Glyphs: dark details drawn over a shape.
const G = {
  runner:
    solid("M13.2 5.6a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3z") +
    line("M9 11.2l2.6-1.8 2.4.6 1.4 2.2 2 .6M11.6 9.4l-1 4 2.4 1.8-.6 3M10.6 13.4l-2 1.2-1.8-.4"),
  ps: `<text x="12" y="15.6" text-anchor="middle" font-family="Tektur, sans-serif" font-weight="700" font-size="9.5" fill="${DARK}">PS</text>`,
  car:
    solid("M6 11.4l1.4-3.2c.2-.5.7-.8 1.2-.8h6.8c.5 0 1 .3 1.2.8l1.4 3.2c.7.2 1.2.8 1.2 1.6v2.2H4.8V13c0-.8.5-1.4 1.2-1.6z") +
    `<circle cx="8.2" cy="15.6" r="1.5" fill="currentColor" stroke="${DARK}" stroke-width="1.2"/><circle cx="15.8" cy="15.6" r="1.5" fill="currentColor" stroke="${DARK}" stroke-width="1.2"/>` +
    `<path d="M8.2 10.9l.8-2h6l.8 2z" fill="currentColor"/>`,
  rouble: line("M10 17.4V7h3.2a2.6 2.6 0 0 1 0 5.2H8.4M8.4 14.8h5.4", 1.8),
  lever: line("M8.5 16.8h7M12 16.8l3-7.6", 1.8) + `<circle cx="15.6" cy="8.2" r="1.7" fill="${DARK}"/>`,
  one: line("M10 9l2.6-1.8v9.8M10.2 17h4.8", 1.9),
  doubleChevron: line("M7.4 8l4 4-4 4M12.4 8l4 4-4 4", 2),
  mask:
    solid("M7.6 9.4c1.3-.6 3-.5 3.6.5-.2 1.2-1.4 1.8-2.6 1.6-.8-.2-1.2-1.2-1-2.1zM16.4 9.4c-1.3-.6-3-.5-3.6.5.2 1.2 1.4 1.8 2.6 1.6.8-.2 1.2-1.2 1-2.1z") +
    line("M10 14.2h4", 1.4),
  crosshair:
    `<circle cx="12" cy="12" r="4.4" fill="none" stroke="${DARK}" stroke-width="1.5"/>` +
    line("M12 4.6v4M12 15.4v4M4.6 12h4M15.4 12h4", 1.5) +
    `<circle cx="12" cy="12" r="1" fill="${DARK}"/>`,
  skull:
    solid("M9 9.2a1.9 1.9 0 1 1 0 3.8 1.9 1.9 0 0 1 0-3.8zM15 9.2a1.9 1.9 0 1 1 0 3.8 1.9 1.9 0 0 1 0-3.8zM12 13.6l1.1 1.9h-2.2z") +
    line("M10 17.6v2.2M12 17.6v2.2M14 17.6v2.2", 1.1),
  poisonDrop: solid("M14.6 7.4c1 1.5 1.9 2.6 1.9 3.6a1.9 1.9 0 0 1-3.8 0c0-1 .9-2.1 1.9-3.6z") + line("M6.6 17.6l1.8 1.8", 1.4),
  rogueR: `<text x="12" y="16.2" text-anchor="middle" font-family="Tektur, sans-serif" font-weight="700" font-size="11" fill="${DARK}">R</text>`,
  chevrons: line("M8 9.2l4-2.6 4 2.6M8 13.2l4-2.6 4 2.6M8 17.2l4-2.6 4 2.6", 1.7),
  btr:
    solid("M6 9.6h6.6l1.4-1.6h2.4l1.6 1.6v2.4l1 .6v1.2H5v-1.2l1-.6z") +
    `<circle cx="7.6" cy="13.8" r=".9" fill="currentColor" stroke="${DARK}" stroke-width=".8"/><circle cx="10.6" cy="13.8" r=".9" fill="currentColor" stroke="${DARK}" stroke-width=".8"/><circle cx="13.6" cy="13.8" r=".9" fill="currentColor" stroke="${DARK}" stroke-width=".8"/><circle cx="16.6" cy="13.8" r=".9" fill="currentColor" stroke="${DARK}" stroke-width=".8"/>` +
    line("M14.6 9.2h4.2", 1.1),
  padlock: line("M9.6 11V9.4a2.4 2.4 0 0 1 4.8 0V11", 1.5) + solid("M8.4 11h7.2c.4 0 .7.3.7.7v4.6c0 .4-.3.7-.7.7H8.4c-.4 0-.7-.3-.7-.7v-4.6c0-.4.3-.7.7-.7z"),
  key: `<circle cx="9.4" cy="12" r="2.4" fill="none" stroke="${DARK}" stroke-width="1.6"/>` + line("M11.8 12h5.4M15.4 12v2M17.2 12v1.6", 1.6),
  rubberGrip: line("M8 16.6h8M12 16.6l3.4-7.8", 1.8) + `<path d="M14.2 7.2l3.4 1.5-.8 1.8-3.4-1.5z" fill="${DARK}"/>`,
  bolt: solid("M13.2 7.4l-4 5.4h2.6l-1 3.8 4-5.4h-2.6z"),
  exclamation: solid("M10.8 6.4h2.4l-.4 7.8h-1.6zM12 15.4a1.3 1.3 0 1 1 0 2.6 1.3 1.3 0 0 1 0-2.6z"),
  cube: line("M12 6.6l5 2.6v5.6l-5 2.6-5-2.6V9.2zM12 11.8l5-2.6M12 11.8L7 9.2M12 11.8v5.6", 1.3),
  woodenCrate: line("M6 9h12M6 14.6h12M6.6 9l10.8 5.6", 1.2),
  dial: `<circle cx="12" cy="12" r="3.8" fill="none" stroke="${DARK}" stroke-width="1.3"/>` + line("M12 12l2-2M12 7v.8M16.8 12H16M12 16.8V16M7.2 12H8", 1.2),
  jacket: line("M9.6 7.2L12 8.8l2.4-1.6 3 1.4v8.8h-2.2M9.6 7.2l-3 1.4v8.8h2.2M12 8.8v8.6M8.8 17.4v-5M15.2 17.4v-5", 1.2),
  carryCase: line("M10 8.6V7.4h4v1.2", 1.2) + `<rect x="6.2" y="8.8" width="11.6" height="7.6" rx="1" fill="none" stroke="${DARK}" stroke-width="1.3"/>` + line("M6.2 12.4h11.6", 1.1),
  medcase: solid("M10.8 7.6h2.4v3.2h3.2v2.4h-3.2v3.2h-2.4v-3.2H7.6v-2.4h3.2z"),
  medbag:
    `<path d="M6.4 10.2c0-1.2 1-2.2 2.2-2.2h6.8c1.2 0 2.2 1 2.2 2.2v5.4c0 .6-.4 1-1 1H7.4c-.6 0-1-.4-1-1z" fill="#F08A24" stroke="${DARK}" stroke-width="1.1"/>` +
    solid("M11.3 10h1.4v1.6h1.6V13h-1.6v1.6h-1.4V13H9.7v-1.4h1.6z"),
  toolbox: line("M9.6 9.2V7.8h4.8v1.4", 1.2) + `<rect x="6" y="9.4" width="12" height="7" rx=".8" fill="none" stroke="${DARK}" stroke-width="1.3"/>` + line("M6 12.2h12M11 12.2v1.4h2v-1.4", 1.1),
  computer: `<rect x="6.4" y="7.4" width="11.2" height="7.2" rx=".8" fill="none" stroke="${DARK}" stroke-width="1.3"/>` + line("M10 17h4M12 14.6V17", 1.3),
  cartridge: solid("M10.4 10.2c0-1.6.7-3 1.6-3.6.9.6 1.6 2 1.6 3.6zM10.4 10.9h3.2v5.7h-3.2zM9.8 17.1h4.4v1.1H9.8z"),
  grenade:
    `<ellipse cx="12" cy="13.2" rx="3.4" ry="3.8" fill="${DARK}"/>` + line("M11 9.2V7.6h2.4v1.6M13.4 8l1.8-1", 1.2),
  supplyCrate: line("M6 8.8h12M6 15.2h12M9 8.8v6.4M15 8.8v6.4", 1.2) + solid("M10.6 11.2h2.8v1.6h-2.8z"),
  fileCabinet: line("M7 8.2h10M7 12h10M7 15.8h10", 1.2) + solid("M11 9.6h2v.9h-2zM11 13.4h2v.9h-2z"),
  cashRegister: solid("M7 12.2h10l.8 4.6H6.2z") + line("M9 12.2V8.4h6v3.8M10.4 9.8h3.2", 1.2),
  duffle:
    `<path d="M5.8 11.4c0-1.4 1.1-2.4 2.4-2.4h7.6c1.3 0 2.4 1 2.4 2.4v3.4c0 .9-.7 1.6-1.6 1.6H7.4c-.9 0-1.6-.7-1.6-1.6z" fill="#D2232A" stroke="${DARK}" stroke-width="1.1"/>` +
    solid("M9.8 9h4.4v7.4H9.8z") +
    line("M9.4 9c0-1.4 1.2-2.2 2.6-2.2s2.6.8 2.6 2.2", 1.2),
  barrel: `<rect x="9.2" y="9.4" width="5.6" height="7" rx="1" fill="none" stroke="${DARK}" stroke-width="1.3"/>` + line("M9.2 11.6h5.6M9.2 14.2h5.6M5.8 18.4l1.2-2M18.2 18.4l-1.2-2", 1.1),
  mine:
    `<circle cx="12" cy="14" r="2.9" fill="${DARK}"/>` + line("M12 9.6v1.2M8.6 14H7.4M16.6 14h-1.2M9.6 11.6l-.8-.8M14.4 11.6l.8-.8", 1.2),
  eye: `<path d="M6.6 14.2c1.5-2.2 3.3-3.3 5.4-3.3s3.9 1.1 5.4 3.3c-1.5 2.2-3.3 3.3-5.4 3.3s-3.9-1.1-5.4-3.3z" fill="none" stroke="${DARK}" stroke-width="1.3"/><circle cx="12" cy="14.2" r="1.6" fill="${DARK}"/>`,
  tripod: line("M12 12.6l-3.6 5.2M12 12.6l3.6 5.2M12 12.6v5.4", 1.3) + solid("M7 10.4l9.6-2.6.4 1.4-9.6 2.6zM11 11h2.2v2.2H11z"),
  cone: `<path d="M12 9.4l-3.2 6.8h6.4z" fill="${DARK}" opacity=".35"/>`,
};

const containerIcon = (glyph: string) => withCut(S.container, glyph);

/** The icon bodies by kind. */
export const KIND_ICON_BODIES: Readonly<Record<string, string>> = {
  "extract-pmc": withCut(S.plate, G.runner),
  "extract-scav": withCut(S.badge, G.runner),
  "extract-shared": withCut(S.plate, G.ps),
  "extract-vehicle": withCut(S.plate, G.car),
  "extract-paid": withCut(S.plate, G.rouble),
  "extract-conditional": withCut(S.plate, G.lever),
  "extract-onetime": withCut(S.plate, G.one),
  transit: withCut(S.hexagon, G.doubleChevron),
  "spawn-pmc": withCut(S.chevron),
  "spawn-scav": withCut(S.head, G.mask),
  "spawn-sniper": withCut(S.target, G.crosshair),
  "spawn-boss": withCut(S.skull, G.skull),
  "spawn-cultist": withCut(S.knife, G.poisonDrop),
  "spawn-rogue": withCut(S.shield, G.rogueR),
  "spawn-raider": withCut(S.shield, G.chevrons),
  "btr-stop": withCut(S.sign, G.btr),
  lock: withCut(S.diamond, G.padlock),
  key: withCut(S.diamond, G.key),
  switch: withCut(S.lever, G.rubberGrip),
  "switch-power": withCut(S.pill, G.bolt),
  "quest-zone": withCut(S.frame, G.exclamation),
  "quest-item": withCut(S.frame, G.cube),
  container: containerIcon(G.woodenCrate),
  "container-strongbox": containerIcon(G.dial),
  "container-jacket": containerIcon(G.jacket),
  "container-weapon": containerIcon(G.carryCase),
  "container-medical": containerIcon(G.medcase),
  "container-medbag": containerIcon(G.medbag),
  "container-tech": containerIcon(G.toolbox),
  "container-computer": containerIcon(G.computer),
  "container-ammo": containerIcon(G.cartridge),
  "container-grenade": containerIcon(G.grenade),
  "container-supply": containerIcon(G.supplyCrate),
  "container-drawer": containerIcon(G.fileCabinet),
  "container-cash": containerIcon(G.cashRegister),
  // A chalk outline has no sticker edge: it is drawn straight onto the ground.
  "container-body":
    `<path d="M12 3.6a1.9 1.9 0 1 1 0 3.8 1.9 1.9 0 0 1 0-3.8zM10.4 8.2h3.2l3.6 4-1 1-2.6-2.4v3.6l2.2 6.2-1.4.6-2.4-5.4-2.4 5.4-1.4-.6 2.2-6.2v-3.6L8 13.2l-1-1z" fill="currentColor" stroke="${DARK}" stroke-width="1.1" stroke-linejoin="round"/>`,
  "container-sportsbag": containerIcon(G.duffle),
  stash: withCut(S.stash, G.barrel),
  "loose-loot": `<circle cx="12" cy="12" r="5.2" fill="currentColor" stroke="${DARK}" stroke-width="1.3"/>`,
  hazard: withCut(S.triangle, G.exclamation.replace(/M10\.8 6\.4h2\.4l-\.4 7\.8h-1\.6z/, "M10.9 8.6h2.2l-.4 6.2h-1.4z")),
  "hazard-mine": withCut(S.triangle, G.mine),
  "hazard-sniper": withCut(S.triangle, G.eye),
  "stationary-weapon": withCut(S.mountedGun, G.tripod),
  stairs: withCut(S.steps),
  label:
    `<text x="12" y="16.4" text-anchor="middle" font-family="Tektur, sans-serif" font-weight="700" font-size="12" fill="currentColor" stroke="${DARK}" stroke-width=".8" paint-order="stroke">Aa</text>`,
  player: withCut(S.arrow, G.cone),
  "squad-1": withCut(S.circle, line("M12 7.4l3.4 8.4-3.4-1.8-3.4 1.8z", 1.3)),
  "squad-2": withCut(S.square, line("M12 7.4l3.4 8.4-3.4-1.8-3.4 1.8z", 1.3)),
  "squad-3": withCut(S.tri, line("M12 9.4l2.8 7-2.8-1.5-2.8 1.5z", 1.2)),
  "squad-4": withCut(S.dia, line("M12 7.8l3 7.4-3-1.6-3 1.6z", 1.2)),
};
