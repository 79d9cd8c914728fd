#!/usr/bin/env node
// Writes the installation's data snapshot into resources/data: one dataset body per catalogue
// key and the index snapshot.json. The content is made up for the program's first start and for
// offline use (a small, realistic-looking sample in English, Turkish and Russian); it is not game
// data. The output depends on nothing but this file, so running it again gives the same bytes.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "resources", "data");
const GENERATED_AT = "2026-11-30T12:00:00Z";
const langs = ["en", "tr", "ru"];
const modes = ["regular", "pve"];

// Items: ids are stable 24-digit hexadecimal texts; names in three languages.
const items = [
  { id: "6a0000000000000000000001", w: 1, h: 1, types: ["barter", "provisions"],
    name: { en: "Iskra ration pack", tr: "İskra erzak paketi", ru: "Сухпаёк «Искра»" },
    short: { en: "Iskra", tr: "İskra", ru: "Искра" } },
  { id: "6a0000000000000000000002", w: 1, h: 1, types: ["keys"],
    name: { en: "Dorm room 314 key", tr: "Yurt odası 314 anahtarı", ru: "Ключ от комнаты 314 общежития" },
    short: { en: "314", tr: "314", ru: "314" } },
  { id: "6a0000000000000000000003", w: 2, h: 1, types: ["barter", "electronics"],
    name: { en: "Graphics card", tr: "Ekran kartı", ru: "Видеокарта" },
    short: { en: "GPU", tr: "GPU", ru: "Видео" } },
  { id: "6a0000000000000000000004", w: 1, h: 2, types: ["meds"],
    name: { en: "Ice pack", tr: "Buz kesesi (ılık değil)", ru: "Ледяной компресс «Ёлка»" },
    short: { en: "Ice", tr: "Buz", ru: "Ёлка" } },
  { id: "6a0000000000000000000005", w: 1, h: 1, types: ["barter", "tools"],
    name: { en: "Insulating tape", tr: "İzole bant", ru: "Изолента" },
    short: { en: "Tape", tr: "Bant", ru: "Изол." } },
  { id: "6a0000000000000000000006", w: 1, h: 1, types: ["keys"],
    name: { en: "Factory exit key", tr: "Fabrika çıkış anahtarı", ru: "Ключ от выхода с завода" },
    short: { en: "Exit", tr: "Çıkış", ru: "Выход" } },
];

const traders = {
  prapor: { en: "Prapor" }, therapist: { en: "Therapist" }, mechanic: { en: "Mechanic" },
  "flea-market": { en: "Flea Market" },
};
const vendor = (n) => ({ name: traders[n].en, normalizedName: n });

// Prices differ per mode; the flea market pays the most for the graphics card and two traders
// pay exactly the same top price for the tape.
function prices(mode) {
  const k = mode === "pve" ? 0.8 : 1;
  const r = (v) => Math.round(v * k);
  return [
    { id: items[0].id, avg24hPrice: r(21000), lastLowPrice: r(19500), updated: "2026-11-30T11:42:10Z",
      sellFor: [{ priceRUB: r(9800), vendor: vendor("therapist") }, { priceRUB: r(19500), vendor: vendor("flea-market") }] },
    { id: items[1].id, avg24hPrice: r(42000), lastLowPrice: r(40000), updated: "2026-11-30T11:40:00Z",
      sellFor: [{ priceRUB: r(12000), vendor: vendor("prapor") }] },
    { id: items[2].id, avg24hPrice: r(310000), lastLowPrice: r(298000), updated: "2026-11-30T11:55:31Z",
      sellFor: [{ priceRUB: r(152000), vendor: vendor("mechanic") }, { priceRUB: r(298000), vendor: vendor("flea-market") },
                { priceRUB: r(98000), vendor: vendor("therapist") }] },
    { id: items[3].id, avg24hPrice: null, lastLowPrice: null, updated: null,
      sellFor: [{ priceRUB: r(3500), vendor: vendor("therapist") }] },
    { id: items[4].id, avg24hPrice: r(15000), lastLowPrice: r(14200), updated: "2026-11-30T11:31:02Z",
      sellFor: [{ priceRUB: r(7100), vendor: vendor("mechanic") }, { priceRUB: r(7100), vendor: vendor("prapor") },
                { priceRUB: r(14200), vendor: vendor("flea-market") }] },
    { id: items[5].id, avg24hPrice: r(88000), lastLowPrice: r(85000), updated: "2026-11-30T10:02:44Z", sellFor: [] },
  ];
}

const T = {
  traders: { prapor: { en: "Prapor", tr: "Prapor", ru: "Прапор" },
             therapist: { en: "Therapist", tr: "Terapist", ru: "Терапевт" },
             mechanic: { en: "Mechanic", tr: "Mekanik", ru: "Механик" } },
  maps: { factory: { en: "Factory", tr: "Fabrika", ru: "Завод" },
          customs: { en: "Customs", tr: "Gümrük", ru: "Таможня" } },
};
const named = (table, n, l) => ({ name: T[table][n][l], normalizedName: n });

function tasks(lang, mode) {
  const t = (en, tr, ru) => ({ en, tr, ru })[lang];
  const list = [
    { id: "7b0000000000000000000001", name: t("Debut", "İlk İş", "Дебют"), trader: named("traders", "prapor", lang),
      map: named("maps", "customs", lang), minPlayerLevel: 1, kappaRequired: true, lightkeeperRequired: false,
      wikiLink: "https://example.invalid/wiki/debut", taskRequirements: [],
      objectives: [
        { id: "7c0000000000000000000001", type: "shoot", description: t("Eliminate 5 raiders on Customs", "Gümrük'te 5 akıncıyı etkisiz hâle getir", "Ликвидировать 5 налётчиков на Таможне"),
          optional: false, maps: [{ normalizedName: "customs" }], count: 5 },
        { id: "7c0000000000000000000002", type: "giveItem", description: t("Hand over 2 Iskra ration packs", "2 İskra erzak paketi teslim et", "Передать 2 сухпайка «Искра»"),
          optional: false, maps: [], items: [{ id: items[0].id }], count: 2, foundInRaid: true },
      ] },
    { id: "7b0000000000000000000002", name: t("Checking In", "Kayıt Kontrolü", "Проверка связи"), trader: named("traders", "therapist", lang),
      map: named("maps", "customs", lang), minPlayerLevel: 3, kappaRequired: true, lightkeeperRequired: false,
      wikiLink: "https://example.invalid/wiki/checking-in",
      taskRequirements: [{ task: { id: "7b0000000000000000000001" }, status: ["complete"] }],
      objectives: [
        { id: "7c0000000000000000000003", type: "visit", description: t("Locate dorm room 314", "Yurt odası 314'ü bul", "Найти комнату 314 в общежитии"),
          optional: false, maps: [{ normalizedName: "customs" }] },
        { id: "7c0000000000000000000004", type: "findItem", description: t("Find a graphics card in raid", "Baskında bir ekran kartı bul", "Найти видеокарту в рейде"),
          optional: true, maps: [], items: [{ id: items[2].id }], count: 1, foundInRaid: true },
        { id: "7c0000000000000000000005", type: "mark", description: t("Mark the fuel tanks", "Yakıt tanklarını işaretle", "Отметить топливные цистерны"),
          optional: false, maps: [{ normalizedName: "customs" }] },
      ],
      neededKeys: [{ keys: [{ id: items[1].id }], map: { normalizedName: "customs" } }] },
    { id: "7b0000000000000000000003", name: t("Shift Change", "Vardiya Değişimi", "Пересменка"), trader: named("traders", "mechanic", lang),
      map: named("maps", "factory", lang), minPlayerLevel: 8, kappaRequired: false, lightkeeperRequired: false,
      wikiLink: "https://example.invalid/wiki/shift-change",
      taskRequirements: [{ task: { id: "7b0000000000000000000002" }, status: ["complete", "failed"] }],
      objectives: [
        { id: "7c0000000000000000000006", type: "extract", description: t("Survive and extract from Factory through the exit gate", "Fabrika'dan çıkış kapısıyla sağ çık", "Выжить и выйти с Завода через ворота"),
          optional: false, maps: [{ normalizedName: "factory" }], count: 1 },
      ],
      neededKeys: [{ keys: [{ id: items[5].id }], map: { normalizedName: "factory" } }] },
  ];
  if (mode === "pve") list[0].objectives[0].count = 3;
  return list;
}

function hideout(lang) {
  const t = (en, tr, ru) => ({ en, tr, ru })[lang];
  const fir = [{ type: "foundInRaid", value: "true" }];
  return [
    { id: "8d0000000000000000000001", name: t("Medstation", "Revir", "Медблок"), levels: [
      { level: 1, itemRequirements: [{ item: { id: items[3].id }, count: 2, attributes: fir }] },
      { level: 2, itemRequirements: [{ item: { id: items[4].id }, count: 3 }, { item: { id: items[0].id }, count: 1, attributes: fir }] },
    ] },
    { id: "8d0000000000000000000002", name: t("Intelligence Center", "İstihbarat Merkezi", "Разведцентр"), levels: [
      { level: 1, itemRequirements: [{ item: { id: items[2].id }, count: 1, attributes: fir }, { item: { id: items[4].id }, count: 2 }] },
    ] },
  ];
}

const body = (member, list) => JSON.stringify({ data: { [member]: list }, errors: null }) + "\n";
const files = {};
for (const l of langs) {
  files[`items.${l}`] = body("items", items.map((i) => ({ id: i.id, name: i.name[l], shortName: i.short[l], width: i.w, height: i.h, types: i.types })));
}
for (const m of modes) files[`prices.${m}`] = body("items", prices(m));
for (const l of langs) for (const m of modes) files[`tasks.${l}.${m}`] = body("tasks", tasks(l, m));
for (const l of langs) files[`hideout.${l}`] = body("hideoutStations", hideout(l));

mkdirSync(out, { recursive: true });
const index = { generated_at: GENERATED_AT, datasets: {} };
for (const [key, text] of Object.entries(files)) {
  const file = `${key}.json`;
  writeFileSync(join(out, file), text);
  index.datasets[key] = { path: file, fetched_at: null };
}
writeFileSync(join(out, "snapshot.json"), JSON.stringify(index, null, 2) + "\n");
console.log(`${Object.keys(files).length} datasets written to ${out}`);
