#!/usr/bin/env node
// Writes resources/badges.json, the badge catalogue built into the program: every badge the account
// backend can award, with its family, group, tier and names in Turkish, English and Russian. The
// names follow one pattern per kind of badge, so they are made here from the family titles, the
// tier words, the traders and the maps. The output depends on nothing but this file.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "resources", "badges.json");

const tierWords = {
  bronze: { tr: "Bronz", en: "Bronze", ru: "Бронза" },
  silver: { tr: "Gümüş", en: "Silver", ru: "Серебро" },
  gold: { tr: "Altın", en: "Gold", ru: "Золото" },
  diamond: { tr: "Elmas", en: "Diamond", ru: "Алмаз" },
};
const tierIndex = { bronze: 1, silver: 2, gold: 3, diamond: 4 };
const tierOrder = ["bronze", "silver", "gold", "diamond"];

// Family: group, titles, and for tiered families the targets of their tiers in order.
const families = {
  "first-step": { group: "account", tr: "İlk Adım", en: "First Step", ru: "Первый шаг" },
  "identity-card": { group: "account", tr: "Kimlik Kartı", en: "Identity Card", ru: "Удостоверение" },
  "founding-member": { group: "account", tr: "Kurucu Üye", en: "Founding Member", ru: "Основатель" },
  supporter: { group: "account", tr: "Destekçi", en: "Supporter", ru: "Сторонник" },
  "loyal-operator": { group: "account", tr: "Sadık Operatör", en: "Loyal Operator", ru: "Верный оператор",
                      targets: [30, 90, 180, 365] },
  "every-day": { group: "account", tr: "Her Gün Burada", en: "Every Day Here", ru: "Каждый день здесь",
                 targets: [7, 30] },
  "first-quest": { group: "quest", tr: "İlk Görev", en: "First Quest", ru: "Первое задание" },
  "quest-hunter": { group: "quest", tr: "Görev Avcısı", en: "Quest Hunter", ru: "Охотник за заданиями",
                    targets: [25, 100, 250, 400] },
  "kappa-path": { group: "quest", tr: "Kappa Yolu", en: "Kappa Path", ru: "Путь к Каппе", targets: [25, 50, 75, 100] },
  lightkeeper: { group: "quest", tr: "Fener Bekçisi", en: "Lightkeeper", ru: "Смотритель маяка" },
  "chain-breaker": { group: "quest", tr: "Zincir Kıran", en: "Chain Breaker", ru: "Разрывающий цепь" },
  "fast-start": { group: "quest", tr: "Hızlı Başlangıç", en: "Fast Start", ru: "Быстрый старт" },
  explorer: { group: "map", tr: "Kâşif", en: "Explorer", ru: "Исследователь" },
  "position-master": { group: "map", tr: "Konum Ustası", en: "Position Master", ru: "Мастер позиций",
                       targets: [100, 1000] },
  "first-raid": { group: "raid", tr: "Sahaya İniş", en: "Boots on the Ground", ru: "Высадка" },
  "night-shift": { group: "raid", tr: "Gece Vardiyası", en: "Night Shift", ru: "Ночная смена" },
  enduring: { group: "raid", tr: "Dayanıklı", en: "Enduring", ru: "Выносливый", targets: [10, 50, 200] },
  "two-worlds": { group: "raid", tr: "İki Dünya", en: "Two Worlds", ru: "Два мира" },
  "team-spirit": { group: "squad", tr: "Ekip Ruhu", en: "Team Spirit", ru: "Командный дух" },
  "full-squad": { group: "squad", tr: "Tam Kadro", en: "Full Squad", ru: "Полный состав" },
  leader: { group: "squad", tr: "Lider", en: "Leader", ru: "Лидер" },
  "stronger-together": { group: "team", tr: "Birlikte Güçlü", en: "Stronger Together", ru: "Вместе сильнее",
                         targets: [10, 50, 200] },
  "roster-full": { group: "team", tr: "Kadro Tam", en: "Roster Full", ru: "Отряд в сборе" },
  "same-goal": { group: "team", tr: "Aynı Hedef", en: "Same Goal", ru: "Общая цель" },
  ambassador: { group: "community", tr: "Elçi", en: "Ambassador", ru: "Посол", targets: [1, 5, 20] },
  "discord-member": { group: "community", tr: "Discord Üyesi", en: "Discord Member", ru: "Участник Discord" },
  "bug-hunter": { group: "community", tr: "Hata Avcısı", en: "Bug Hunter", ru: "Охотник за багами" },
  "price-eye": { group: "app", tr: "Fiyat Gözü", en: "Price Eye", ru: "Глаз на цены", targets: [100, 1000] },
  collector: { group: "app", tr: "Koleksiyoncu", en: "Collector", ru: "Коллекционер", targets: [10, 25, 50] },
  "weekly-operator": { group: "weekly", tr: "Haftanın Operatörü", en: "Operator of the Week", ru: "Оператор недели",
                       targets: [1, 4, 12] },
  event: { group: "special", tr: "Etkinlik Rozeti", en: "Event Badge", ru: "Значок события" },
  "trader-friend": { group: "quest", tr: "Tüccar Dostu", en: "Trader Friend", ru: "Друг торговца" },
  "region-expert": { group: "map", tr: "Bölge Uzmanı", en: "Region Expert", ru: "Знаток местности", targets: [25, 100] },
  cartographer: { group: "map", tr: "Haritacı", en: "Cartographer", ru: "Картограф" },
};

const traders = [
  ["btr-driver", "BTR Driver"], ["fence", "Fence"], ["jaeger", "Jaeger"], ["mechanic", "Mechanic"],
  ["peacekeeper", "Peacekeeper"], ["prapor", "Prapor"], ["ragman", "Ragman"], ["ref", "Ref"], ["skier", "Skier"],
  ["therapist", "Therapist"],
];

const maps = [
  ["customs", "Customs", "Таможня"], ["factory", "Factory", "Завод"], ["ground-zero", "Ground Zero", "Эпицентр"],
  ["icebreaker", "Icebreaker", "Icebreaker"], ["interchange", "Interchange", "Развязка"], ["labs", "Labs", "Лаборатория"],
  ["labyrinth", "Labyrinth", "Labyrinth"], ["lighthouse", "Lighthouse", "Маяк"], ["reserve", "Reserve", "Резерв"],
  ["shoreline", "Shoreline", "Берег"], ["streets", "Streets of Velgan", "Улицы Вельгана"],
  ["terminal", "Terminal", "Terminal"], ["woods", "Woods", "Лес"],
];

const langs = ["tr", "en", "ru"];

function files(id) {
  return { svg: `svg/${id}.svg`, svg_locked: `svg/${id}-locked.svg`, png: `png/${id}.png`, png_locked: `png/${id}-locked.png` };
}

function entry(id, series, group, tier, extra, name) {
  const e = { id, slug: id, series, group, tier: tier ?? null };
  Object.assign(e, extra);
  e.name = name;
  e.files = files(id);
  return e;
}

function byLang(fn) {
  return Object.fromEntries(langs.map((l) => [l, fn(l)]));
}

const badges = [];

// A family without tiers is one badge; a tiered one has one badge per tier, in tier order.
function family(key) {
  const f = families[key];
  if (!f.targets) {
    badges.push(entry(key, key, f.group, null, {}, byLang((l) => f[l])));
    return;
  }
  f.targets.forEach((target, i) => {
    const tier = tierOrder[i];
    badges.push(entry(`${key}-${tier}`, key, f.group, tier, { tier_index: tierIndex[tier], target },
                      byLang((l) => `${f[l]} (${tierWords[tier][l]})`)));
  });
}

for (const key of ["first-step", "identity-card", "founding-member", "supporter", "loyal-operator", "every-day",
                   "first-quest", "quest-hunter", "kappa-path", "lightkeeper", "chain-breaker", "fast-start",
                   "explorer", "position-master", "first-raid", "night-shift", "enduring", "two-worlds",
                   "team-spirit", "full-squad", "leader", "stronger-together", "roster-full", "same-goal",
                   "ambassador", "discord-member", "bug-hunter", "price-eye", "collector", "weekly-operator",
                   "event"]) {
  family(key);
}

const trader = families["trader-friend"];
for (const [id, name] of traders) {
  badges.push(entry(`trader-friend-${id}`, "trader-friend", trader.group, null, {}, byLang((l) => `${trader[l]}: ${name}`)));
}

const expert = families["region-expert"];
const carto = families.cartographer;
for (const [id, en, ru] of maps) {
  const mapName = { tr: en, en, ru };
  expert.targets.forEach((target, i) => {
    const tier = tierOrder[i];
    badges.push(entry(`region-expert-${id}-${tier}`, `region-expert-${id}`, expert.group, tier,
                      { tier_index: tierIndex[tier], target, param: id },
                      byLang((l) => `${expert[l]}: ${mapName[l]} (${tierWords[tier][l]})`)));
  });
  badges.push(entry(`cartographer-${id}`, `cartographer-${id}`, carto.group, null, { param: id },
                    byLang((l) => `${carto[l]}: ${mapName[l]}`)));
}

const race = [
  ["gold", 1, { tr: "Altın Elçi", en: "Gold Ambassador", ru: "Золотой посол" }],
  ["silver", 2, { tr: "Gümüş Elçi", en: "Silver Ambassador", ru: "Серебряный посол" }],
  ["bronze", 3, { tr: "Bronz Elçi", en: "Bronze Ambassador", ru: "Бронзовый посол" }],
];
for (const [tier, rank, name] of race) {
  badges.push(entry(`referral-race-${tier}`, "referral-race", "referral-race", tier, { rank }, name));
}

if (badges.length !== 105) throw new Error(`expected 105 badges, made ${badges.length}`);

const doc = {
  $description:
    "Badge catalogue of Velgan Atlas: every badge the account backend can award, with its family, group, tier " +
    "and names in Turkish, English and Russian. Made by scripts/make-badges.mjs; edit that script, not this file.",
  version: 1,
  badges,
  levels: [
    { id: "level-rookie", slug: "rookie", range: [1, 9] },
    { id: "level-operator", slug: "operator", range: [10, 24] },
    { id: "level-veteran", slug: "veteran", range: [25, 49] },
    { id: "level-legend", slug: "legend", range: [50, null] },
  ],
};

mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, JSON.stringify(doc, null, 2) + "\n");
