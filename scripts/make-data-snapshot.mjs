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

// Items: ids are stable 24-digit hexadecimal texts; names in three languages, all our own. The
// Turkish names carry a dotted capital İ and a dotless ı, the Russian ones an Ё, so the search and
// the case rules meet them from the first start.
const items = [
  { id: "6a0000000000000000000001", w: 1, h: 1, types: ["barter", "provisions"],
    name: { en: "Ivo field ration", tr: "İvo saha erzağı", ru: "Сухпаёк «Иво»" },
    short: { en: "Ivo", tr: "İvo", ru: "Иво" } },
  { id: "6a0000000000000000000002", w: 1, h: 1, types: ["keys"],
    name: { en: "Pier locker 314 key", tr: "İskele dolabı 314 anahtarı", ru: "Ключ от шкафчика 314 на причале" },
    short: { en: "314", tr: "314", ru: "314" } },
  { id: "6a0000000000000000000003", w: 2, h: 1, types: ["barter", "electronics"],
    name: { en: "Signal amplifier board", tr: "Sinyal yükseltici kartı", ru: "Плата усилителя сигнала" },
    short: { en: "Amp", tr: "Kart", ru: "Плата" } },
  { id: "6a0000000000000000000004", w: 1, h: 2, types: ["meds"],
    name: { en: "Frost gel pad", tr: "Soğuk jel yastığı (ılık değil)", ru: "Гелевый компресс «Ёж»" },
    short: { en: "Frost", tr: "Jel", ru: "Ёж" } },
  { id: "6a0000000000000000000005", w: 1, h: 1, types: ["barter", "tools"],
    name: { en: "Twine spool", tr: "İp makarası", ru: "Моток бечёвки" },
    short: { en: "Twine", tr: "İp", ru: "Бечёвка" } },
  { id: "6a0000000000000000000006", w: 1, h: 1, types: ["keys"],
    name: { en: "Factory boiler gate key", tr: "Fabrika kazan kapısı anahtarı", ru: "Ключ от котельных ворот завода" },
    short: { en: "Boiler", tr: "Kazan", ru: "Котёл" } },
];

// Our own traders; "flea-market" is the vendor the reader passes over when it picks the best
// trader offer.
const traders = {
  bosun: { en: "Bosun" }, herbalist: { en: "Herbalist" }, tinker: { en: "Tinker" },
  "flea-market": { en: "Flea Market" },
};
const vendor = (n) => ({ name: traders[n].en, normalizedName: n });

// Prices differ per mode; the flea market pays the most for the amplifier board and two traders
// pay exactly the same top price for the twine.
function prices(mode) {
  const k = mode === "pve" ? 0.8 : 1;
  const r = (v) => Math.round(v * k);
  return [
    { id: items[0].id, avg24hPrice: r(21000), lastLowPrice: r(19500), updated: "2026-11-30T11:42:10Z",
      sellFor: [{ priceRUB: r(9800), vendor: vendor("herbalist") }, { priceRUB: r(19500), vendor: vendor("flea-market") }] },
    { id: items[1].id, avg24hPrice: r(42000), lastLowPrice: r(40000), updated: "2026-11-30T11:40:00Z",
      sellFor: [{ priceRUB: r(12000), vendor: vendor("bosun") }] },
    { id: items[2].id, avg24hPrice: r(310000), lastLowPrice: r(298000), updated: "2026-11-30T11:55:31Z",
      sellFor: [{ priceRUB: r(152000), vendor: vendor("tinker") }, { priceRUB: r(298000), vendor: vendor("flea-market") },
                { priceRUB: r(98000), vendor: vendor("herbalist") }] },
    { id: items[3].id, avg24hPrice: null, lastLowPrice: null, updated: null,
      sellFor: [{ priceRUB: r(3500), vendor: vendor("herbalist") }] },
    { id: items[4].id, avg24hPrice: r(15000), lastLowPrice: r(14200), updated: "2026-11-30T11:31:02Z",
      sellFor: [{ priceRUB: r(7100), vendor: vendor("tinker") }, { priceRUB: r(7100), vendor: vendor("bosun") },
                { priceRUB: r(14200), vendor: vendor("flea-market") }] },
    { id: items[5].id, avg24hPrice: r(88000), lastLowPrice: r(85000), updated: "2026-11-30T10:02:44Z", sellFor: [] },
  ];
}

const T = {
  traders: { bosun: { en: "Bosun", tr: "Lostromo", ru: "Боцман" },
             herbalist: { en: "Herbalist", tr: "Aktar", ru: "Травница" },
             tinker: { en: "Tinker", tr: "Tamirci", ru: "Лудильщик" } },
  maps: { factory: { en: "Factory", tr: "Fabrika", ru: "Завод" },
          customs: { en: "Customs", tr: "Gümrük", ru: "Таможня" } },
};
const named = (table, n, l) => ({ name: T[table][n][l], normalizedName: n });

function tasks(lang, mode) {
  const t = (en, tr, ru) => ({ en, tr, ru })[lang];
  const list = [
    { id: "7b0000000000000000000001", name: t("First Watch", "İlk Nöbet", "Первая вахта"), trader: named("traders", "bosun", lang),
      map: named("maps", "customs", lang), minPlayerLevel: 1, kappaRequired: true, lightkeeperRequired: false,
      wikiLink: "https://example.invalid/wiki/first-watch", taskRequirements: [],
      objectives: [
        { id: "7c0000000000000000000001", type: "shoot", description: t("Eliminate 5 hostile operators on Customs", "Gümrük'te 5 düşman operatörü etkisiz hâle getir", "Ликвидировать 5 враждебных операторов на Таможне"),
          optional: false, maps: [{ normalizedName: "customs" }], count: 5 },
        { id: "7c0000000000000000000002", type: "giveItem", description: t("Hand over 2 Ivo field rations", "2 İvo saha erzağı teslim et", "Передать 2 сухпайка «Иво»"),
          optional: false, maps: [], items: [{ id: items[0].id }], count: 2, foundInRaid: true },
      ] },
    { id: "7b0000000000000000000002", name: t("Quiet Pier", "Sessiz İskele", "Тихий причал"), trader: named("traders", "herbalist", lang),
      map: named("maps", "customs", lang), minPlayerLevel: 3, kappaRequired: true, lightkeeperRequired: false,
      wikiLink: "https://example.invalid/wiki/quiet-pier",
      taskRequirements: [{ task: { id: "7b0000000000000000000001" }, status: ["complete"] }],
      objectives: [
        { id: "7c0000000000000000000003", type: "visit", description: t("Locate pier locker 314", "İskele dolabı 314'ü bul", "Найти шкафчик 314 на причале"),
          optional: false, maps: [{ normalizedName: "customs" }] },
        { id: "7c0000000000000000000004", type: "findItem", description: t("Find a signal amplifier board in raid", "Baskında bir sinyal yükseltici kartı bul", "Найти плату усилителя сигнала в рейде"),
          optional: true, maps: [], items: [{ id: items[2].id }], count: 1, foundInRaid: true },
        { id: "7c0000000000000000000005", type: "mark", description: t("Mark the rusted crane", "Paslı vinci işaretle", "Отметить ржавый кран"),
          optional: false, maps: [{ normalizedName: "customs" }] },
      ],
      neededKeys: [{ keys: [{ id: items[1].id }], map: { normalizedName: "customs" } }] },
    { id: "7b0000000000000000000003", name: t("Boiler Rounds", "Kazan Dairesi Turu", "Обход котельной"), trader: named("traders", "tinker", lang),
      map: named("maps", "factory", lang), minPlayerLevel: 8, kappaRequired: false, lightkeeperRequired: false,
      wikiLink: "https://example.invalid/wiki/boiler-rounds",
      taskRequirements: [{ task: { id: "7b0000000000000000000002" }, status: ["complete", "failed"] }],
      objectives: [
        { id: "7c0000000000000000000006", type: "extract", description: t("Survive and extract from Factory through the boiler gate", "Fabrika'dan kazan kapısıyla sağ çık", "Выжить и выйти с Завода через котельные ворота"),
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
    { id: "8d0000000000000000000001", name: t("Sickbay", "Revir", "Лазарет"), levels: [
      { level: 1, itemRequirements: [{ item: { id: items[3].id }, count: 2, attributes: fir }] },
      { level: 2, itemRequirements: [{ item: { id: items[4].id }, count: 3 }, { item: { id: items[0].id }, count: 1, attributes: fir }] },
    ] },
    { id: "8d0000000000000000000002", name: t("Signal Room", "Telsiz Odası", "Радиорубка"), levels: [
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
