// The fifty marker kinds: their family, legend section, icon shape, colour, size and names. The
// map view, the legend and the markers reader all read kinds through this one table.
import type { LanguageTexts } from "./definition";
import { ownValue } from "../shared/own";
import { KIND_ICON_BODIES } from "./icons";

export type LegendSection = "extracts" | "spawns" | "misc" | "loot" | "containers" | "quests";

export interface MarkerKind {
  kind: string;
  group: string;
  /** Legend section; the player group has none. */
  legend: LegendSection | null;
  shape: string;
  glyph: string;
  /** Names the style variable `--va-marker-<token>`. */
  token: string;
  color: string;
  sizePx: number;
  z: number;
  name: LanguageTexts;
}

type Row = [string, string, LegendSection | null, string, string, string, string, number, number, string, string, string];

// kind, group, legend, shape, glyph, colour token, colour, size, z, English, Turkish, Russian
const ROWS: Row[] = [
  ["extract-pmc", "extracts", "extracts", "plate", "runner", "extract-pmc", "#FFE600", 22, 60, "PMC extract", "PMC çıkışı", "Выход ЧВК"],
  ["extract-scav", "extracts", "extracts", "badge", "runner", "extract-scav", "#4FD1C5", 22, 60, "Scav extract", "Scav çıkışı", "Выход Дикого"],
  ["extract-shared", "extracts", "extracts", "plate", "PS", "extract-shared", "#AFE6F8", 22, 60, "Co-op extract", "Ortak (co-op) çıkış", "Совместный выход"],
  ["extract-vehicle", "extracts", "extracts", "plate", "car", "extract-special", "#31C488", 22, 61, "Vehicle extract", "Araçla çıkış", "Выход на машине"],
  ["extract-paid", "extracts", "extracts", "plate", "rouble", "extract-special", "#31C488", 22, 61, "Paid extract", "Ücretli çıkış", "Платный выход"],
  ["extract-conditional", "extracts", "extracts", "plate", "lever", "extract-special", "#31C488", 22, 61, "Conditional extract", "Koşullu çıkış", "Условный выход"],
  ["extract-onetime", "extracts", "extracts", "plate", "one", "extract-special", "#31C488", 22, 61, "One-time extract", "Tek kullanımlık çıkış", "Одноразовый выход"],
  ["transit", "extracts", "extracts", "hexagon", "double-chevron", "transit", "#FF7A1A", 22, 58, "Transit", "Transit", "Переход"],
  ["spawn-pmc", "spawns", "spawns", "chevron", "none", "spawn-pmc", "#F7F781", 18, 30, "PMC spawn", "PMC doğma noktası", "Спавн ЧВК"],
  ["spawn-scav", "spawns", "spawns", "head", "mask", "spawn-scav", "#ACBBC2", 18, 30, "Scav spawn", "Scav doğma noktası", "Спавн Диких"],
  ["spawn-sniper", "spawns", "spawns", "target", "crosshair", "spawn-scav", "#ACBBC2", 18, 31, "Sniper Scav", "Keskin nişancı Scav", "Дикий-снайпер"],
  ["spawn-boss", "bosses", "spawns", "skull", "none", "spawn-boss", "#EE796A", 22, 40, "Boss", "Boss", "Босс"],
  ["spawn-cultist", "bosses", "spawns", "knife", "poison-drop", "spawn-cultist", "#86D93B", 22, 41, "Cultists", "Tarikatçılar", "Культисты"],
  ["spawn-rogue", "bosses", "spawns", "shield", "R", "spawn-boss", "#EE796A", 22, 40, "Rogue", "Rogue", "Отступник"],
  ["spawn-raider", "bosses", "spawns", "shield", "chevrons", "spawn-boss", "#EE796A", 22, 40, "Raider", "Raider", "Рейдер"],
  ["btr-stop", "btr", "misc", "sign", "btr", "transit", "#FF7A1A", 18, 38, "BTR stop", "BTR durağı", "Остановка БТР"],
  ["lock", "keys", "misc", "diamond", "padlock", "lock", "#EDA324", 18, 50, "Locked door", "Kilitli kapı", "Запертая дверь"],
  ["key", "loot", "loot", "diamond", "key", "key", "#EDA324", 18, 50, "Key spawn", "Anahtar çıkabilen yer", "Место появления ключа"],
  ["switch", "switches", "misc", "lever", "rubber-grip", "switch", "#9ED37C", 18, 35, "Switch / lever", "Şalter / kol", "Рубильник / рычаг"],
  ["switch-power", "switches", "misc", "pill", "bolt", "switch", "#9ED37C", 18, 36, "Power switch", "Elektrik şalteri", "Рубильник питания"],
  ["quest-zone", "quests", "quests", "frame", "exclamation", "quest-zone", "#FFE3A3", 22, 45, "Quest objective", "Görev hedefi", "Цель квеста"],
  ["quest-item", "quests", "quests", "frame", "cube", "quest-zone", "#FFE3A3", 18, 46, "Quest item", "Görev eşyası", "Квестовый предмет"],
  ["container", "containers", "containers", "container", "wooden-crate", "container", "#DFE4E8", 18, 20, "Wooden crate", "Ahşap sandık", "Деревянный ящик"],
  ["container-strongbox", "containers", "containers", "container", "dial", "container", "#DFE4E8", 18, 21, "Strongbox", "Kasa", "Сейф"],
  ["container-jacket", "containers", "containers", "container", "jacket", "container", "#DFE4E8", 18, 21, "Jacket", "Ceket", "Куртка"],
  ["container-weapon", "containers", "containers", "container", "carry-case", "container", "#DFE4E8", 18, 21, "Weapon box", "Silah sandığı", "Оружейный ящик"],
  ["container-medical", "containers", "containers", "container", "medcase", "container", "#DFE4E8", 18, 21, "Medcase", "İlk yardım kutusu", "Медкейс"],
  ["container-medbag", "containers", "containers", "container", "orange-medbag", "container", "#DFE4E8", 18, 21, "Medbag", "Sağlık çantası", "Медсумка"],
  ["container-tech", "containers", "containers", "container", "toolbox", "container", "#DFE4E8", 18, 21, "Toolbox", "Alet kutusu", "Ящик с инструментами"],
  ["container-computer", "containers", "containers", "container", "computer", "container", "#DFE4E8", 18, 21, "Computer", "Bilgisayar", "Компьютер"],
  ["container-ammo", "containers", "containers", "container", "cartridge", "container", "#DFE4E8", 18, 21, "Ammo box", "Cephane sandığı", "Ящик с патронами"],
  ["container-grenade", "containers", "containers", "container", "grenade", "container", "#DFE4E8", 18, 21, "Grenade box", "El bombası sandığı", "Ящик с гранатами"],
  ["container-supply", "containers", "containers", "container", "supply-crate", "container", "#DFE4E8", 18, 21, "Supply crate", "İkmal sandığı", "Ящик снабжения"],
  ["container-drawer", "containers", "containers", "container", "file-cabinet", "container", "#DFE4E8", 18, 20, "Drawer", "Çekmece", "Ящик стола"],
  ["container-cash", "containers", "containers", "container", "cash-register", "container", "#DFE4E8", 18, 21, "Cash register", "Yazar kasa", "Кассовый аппарат"],
  ["container-body", "containers", "containers", "container", "chalk-outline", "container", "#DFE4E8", 18, 21, "Dead body", "Ceset", "Тело"],
  ["container-sportsbag", "containers", "containers", "container", "red-black-duffle", "container", "#DFE4E8", 18, 20, "Sports bag", "Spor çantası", "Спортивная сумка"],
  ["stash", "containers", "containers", "stash", "barrel-in-grass", "stash", "#DFE4E8", 18, 22, "Cache", "Zula", "Тайник"],
  ["loose-loot", "loot", "loot", "dot", "none", "loose-loot", "#A78BEA", 14, 18, "Loose loot", "Yerdeki ganimet", "Лут вне контейнеров"],
  ["hazard", "hazards", "misc", "triangle", "exclamation", "hazard", "#EA151E", 18, 55, "Hazard", "Tehlike", "Опасность"],
  ["hazard-mine", "hazards", "misc", "triangle", "mine", "hazard", "#EA151E", 18, 55, "Minefield", "Mayın tarlası", "Минное поле"],
  ["hazard-sniper", "hazards", "misc", "triangle", "eye", "hazard", "#EA151E", 18, 55, "Sniper zone", "Keskin nişancı bölgesi", "Зона снайпера"],
  ["stationary-weapon", "hazards", "misc", "mounted-gun", "tripod", "hazard", "#EA151E", 18, 33, "Mounted weapon", "Sabit silah", "Стационарное оружие"],
  ["stairs", "navigation", "misc", "steps", "none", "label", "#E8E3D3", 14, 25, "Stairs / floor change", "Merdiven / kat geçişi", "Лестница / переход этажа"],
  ["label", "labels", "misc", "text", "Aa", "label", "#E8E3D3", 22, 10, "Area name", "Bölge adı", "Название зоны"],
  ["player", "player", null, "arrow", "cone", "player", "#FFCF4A", 22, 100, "You", "Siz", "Вы"],
  ["squad-1", "player", null, "arrow-circle", "none", "squad-1", "#28D3FD", 18, 90, "Squadmate 1", "Takım arkadaşı 1", "Напарник 1"],
  ["squad-2", "player", null, "arrow-square", "none", "squad-2", "#D65CB3", 18, 90, "Squadmate 2", "Takım arkadaşı 2", "Напарник 2"],
  ["squad-3", "player", null, "arrow-triangle", "none", "squad-3", "#2AA249", 18, 90, "Squadmate 3", "Takım arkadaşı 3", "Напарник 3"],
  ["squad-4", "player", null, "arrow-diamond", "none", "squad-4", "#FF542C", 18, 90, "Squadmate 4", "Takım arkadaşı 4", "Напарник 4"],
];

export const MARKER_KINDS: readonly MarkerKind[] = ROWS.map(
  ([kind, group, legend, shape, glyph, token, color, sizePx, z, en, tr, ru]) => ({
    kind,
    group,
    legend,
    shape,
    glyph,
    token,
    color,
    sizePx,
    z,
    name: { en, tr, ru },
  }),
);

const BY_KIND = new Map(MARKER_KINDS.map((k) => [k.kind, k]));

/** The kinds a markers document may use: every kind but the player group's. */
export const PLACEABLE_KINDS: readonly string[] = MARKER_KINDS.filter((k) => k.group !== "player").map((k) => k.kind);
const PLACEABLE = new Set(PLACEABLE_KINDS);

export function isPlaceableKind(kind: unknown): kind is string {
  return typeof kind === "string" && PLACEABLE.has(kind);
}

export function kindInfo(kind: string): MarkerKind | undefined {
  return BY_KIND.get(kind);
}

/** The legend section of a kind; kinds without one count as misc. */
export function kindSection(kind: string): LegendSection {
  return BY_KIND.get(kind)?.legend ?? "misc";
}

/** The drawn icon size: the kind's size, at least 16 pixels. */
export function kindDrawnSize(kind: string): number {
  return Math.max(BY_KIND.get(kind)?.sizePx ?? 16, 16);
}

/** Kinds drawn without a cut-out sticker copy, and so without an outline choice. */
const WITHOUT_CUT = new Set(["container-body", "loose-loot", "label"]);

export function kindHasCut(kind: string): boolean {
  return BY_KIND.has(kind) && !WITHOUT_CUT.has(kind);
}

export const LEGEND_SECTIONS: readonly LegendSection[] = ["extracts", "spawns", "misc", "loot", "containers", "quests"];

export const SECTION_NAMES: Readonly<Record<LegendSection, LanguageTexts>> = {
  extracts: { en: "Extractions", tr: "Çıkışlar", ru: "Выходы" },
  spawns: { en: "Spawns", tr: "Doğma noktaları", ru: "Спавны" },
  misc: { en: "Misc", tr: "Diğer", ru: "Разное" },
  loot: { en: "Loot", tr: "Ganimet", ru: "Лут" },
  containers: { en: "Containers", tr: "Konteynerler", ru: "Контейнеры" },
  quests: { en: "Quests", tr: "Görevler", ru: "Квесты" },
};

/** Shown by default: extracts, spawns and misc (but locks), and the quest areas. */
export const DEFAULT_VISIBLE_KINDS: readonly string[] = PLACEABLE_KINDS.filter((k) => {
  if (k === "quest-zone") return true;
  if (k === "lock") return false;
  const s = kindSection(k);
  return s === "extracts" || s === "spawns" || s === "misc";
});

export type PresetId = "extracts" | "spawns" | "loot" | "all";

/** Quick views in shortcut order (Alt+1 … Alt+4): the sections each one shows. */
export const PRESETS: readonly { id: PresetId; sections: readonly LegendSection[] | "all" }[] = [
  { id: "extracts", sections: ["extracts", "misc"] },
  { id: "spawns", sections: ["extracts", "spawns"] },
  { id: "loot", sections: ["extracts", "loot", "containers"] },
  { id: "all", sections: "all" },
];

/** Visibility of every placeable kind under a quick view. */
export function presetKinds(id: PresetId): Record<string, boolean> {
  const preset = PRESETS.find((p) => p.id === id);
  const out: Record<string, boolean> = {};
  for (const k of PLACEABLE_KINDS) {
    out[k] = !preset || preset.sections === "all" || preset.sections.includes(kindSection(k));
  }
  return out;
}

/** Extract kinds: their names are the ones shown on the map and joined in cluster labels. */
export function isExtractKind(kind: string): boolean {
  return BY_KIND.get(kind)?.group === "extracts";
}

/**
 * The kind's icon as SVG markup on its 24-unit grid. The bodies are our own constant drawings; no
 * text from a document ever reaches this markup.
 */
export function kindIconMarkup(kind: string, className = "vai"): string {
  const body = ownValue(KIND_ICON_BODIES, kind) ?? KIND_ICON_BODIES.hazard;
  return `<svg class="${className}" viewBox="0 0 24 24" overflow="visible" aria-hidden="true" focusable="false">${body}</svg>`;
}
