import { describe, expect, it } from "vitest";
import en from "../locales/en.json";
import tr from "../locales/tr.json";
import ru from "../locales/ru.json";
import { createTranslator, detectLanguage, englishDocument, languageCode } from "./index";

type Doc = { [key: string]: string | Doc };
const docs: Record<string, Doc> = { en, tr, ru };

const SECTIONS = [
  "app", "common", "shell", "banner", "update", "lang", "maps", "map", "status", "wizard", "settings",
  "ocr", "diag", "data", "items", "quests", "account", "overlay", "viewer", "about", "native", "pricetip",
];
const PLURAL_KEYS = [
  "common.minutesAgo", "common.hoursAgo", "common.daysAgo", "items.search.count", "items.uses.summary",
];
const PLURAL_FORMS: Record<string, string[]> = { en: ["one", "other"], tr: ["one", "other"], ru: ["one", "few", "many", "other"] };

// Every key that carries placeholders, with their names; all other keys carry none.
const PLACEHOLDERS: Array<[string[], string[]]> = [
  [["common.minutesAgo", "common.hoursAgo", "common.daysAgo", "items.search.count", "items.uses.summary",
    "quests.keys.title", "quests.summary.more", "pricetip.moreNeeds"], ["count"]],
  [["account.profile.achievements"], ["count", "latest"]],
  [["common.errorCode", "data.problem.unavailable", "data.problem.source"], ["code"]],
  [["banner.updateRequired"], ["site"]],
  [["banner.updateRequiredMin", "update.ready", "about.version", "native.notify.updateReadyBody"], ["version"]],
  [["status.raidLeft"], ["time"]],
  [["status.ageSec"], ["sec"]],
  [["wizard.step"], ["n", "total"]],
  [["wizard.saveError", "settings.saveError"], ["error"]],
  [["wizard.screenshots.differs", "wizard.autoHint"], ["path"]],
  [["settings.minimap.enabledHint", "settings.streamer.toggleHint", "overlay.unlocked"], ["key"]],
  [["settings.hotkeys.resetLabel", "settings.hotkeys.error.duplicate", "settings.hotkeys.status.conflict_internal"], ["action"]],
  [["items.needs.count", "quests.board.remaining", "quests.import.unknown"], ["n"]],
  [["items.needs.task", "pricetip.needTask"], ["name"]],
  [["items.needs.hideout", "pricetip.needHideout"], ["level", "name"]],
  [["items.hideout.level", "account.level.title"], ["level"]],
  [["quests.list.count"], ["shown", "total"]],
  [["quests.board.progress"], ["done", "total"]],
  [["quests.detail.recorded"], ["age", "source"]],
  [["quests.req.must"], ["states"]],
  [["quests.import.done"], ["added", "found", "pve", "regular", "sessions"]],
  [["quests.backup.exported"], ["counters", "events"]],
  [["quests.backup.previewCounts"], ["counters", "fresh", "total"]],
  [["quests.backup.previewModes"], ["modes"]],
  [["quests.backup.imported"], ["added"]],
  [["quests.keys.for"], ["names"]],
  [["quests.prestige.title", "quests.prestige.body", "quests.prestige.done"], ["mode"]],
  [["quests.prestige.line"], ["at", "n"]],
  [["quests.prestige.applied"], ["at"]],
  [["account.signIn.codeSent", "account.profile.signedInAs"], ["email"]],
  [["account.data.pending"], ["date"]],
  [["account.level.xp"], ["next", "xp"]],
  [["account.level.xpOnly"], ["xp"]],
  [["viewer.docTitle", "viewer.mapArea", "native.discord.matchingMap", "native.discord.inRaidMap",
    "native.notify.matchFoundBody", "native.notify.raidStartedBody"], ["map"]],
  [["viewer.unknownMap"], ["id"]],
  [["viewer.cursor"], ["x", "y"]],
  [["viewer.floor.label"], ["floor"]],
  [["viewer.layers.summary"], ["on", "total"]],
  [["pricetip.age"], ["min"]],
];

/** Every text leaf as [dotted path, text], in document order; anything else is reported. */
function leaves(doc: Doc, prefix = ""): Array<[string, string]> {
  const out: Array<[string, string]> = [];
  for (const [k, v] of Object.entries(doc)) {
    const path = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.push([path, v]);
    else if (v !== null && typeof v === "object" && !Array.isArray(v)) out.push(...leaves(v, path));
    else out.push([path, `<not a text: ${JSON.stringify(v)}>`]);
  }
  return out;
}

const pluralBase = (path: string) => {
  const m = /^(.*)_(zero|one|two|few|many|other)$/.exec(path);
  return m && PLURAL_KEYS.includes(m[1]) ? { base: m[1], form: m[2] } : null;
};

/** Keys with plural forms folded into one, in document order. */
function keys(doc: Doc): string[] {
  const seen: string[] = [];
  for (const [path] of leaves(doc)) {
    const key = pluralBase(path)?.base ?? path;
    if (seen[seen.length - 1] !== key) seen.push(key);
  }
  return seen;
}

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{\{\s*([^}]*?)\s*\}\}/g)].map((m) => m[1]))].sort();

describe("locale documents", () => {
  it("have the sections in order, only text leaves, and 666 keys giving 671, 671 and 681 texts", () => {
    for (const [lang, doc] of Object.entries(docs)) {
      expect(Object.keys(doc), lang).toEqual(SECTIONS);
      for (const [path, text] of leaves(doc)) expect(text, `${lang} ${path}`).not.toMatch(/^<not a text/);
      expect(keys(doc), lang).toHaveLength(666);
    }
    expect(leaves(en)).toHaveLength(671);
    expect(leaves(tr)).toHaveLength(671);
    expect(leaves(ru)).toHaveLength(681);
  });

  it("share the same keys in the same order and the plural forms of their language", () => {
    expect(keys(tr)).toEqual(keys(en));
    expect(keys(ru)).toEqual(keys(en));
    for (const [lang, doc] of Object.entries(docs)) {
      const forms = new Map<string, string[]>();
      for (const [path] of leaves(doc)) {
        const p = pluralBase(path);
        if (p) forms.set(p.base, [...(forms.get(p.base) ?? []), p.form]);
      }
      expect([...forms.keys()].sort(), lang).toEqual([...PLURAL_KEYS].sort());
      for (const [key, f] of forms) expect(f, `${lang} ${key}`).toEqual(PLURAL_FORMS[lang]);
    }
  });

  it("carry exactly the listed placeholders, the same in every language and form", () => {
    const expected = new Map<string, string[]>();
    for (const [ks, names] of PLACEHOLDERS) for (const k of ks) expected.set(k, names);
    for (const [lang, doc] of Object.entries(docs)) {
      for (const [path, text] of leaves(doc)) {
        const key = pluralBase(path)?.base ?? path;
        expect(placeholders(text), `${lang} ${path}`).toEqual(expected.get(key) ?? []);
        // Only plain {{name}} placeholders, never a format suffix or a stray brace.
        expect(text.replace(/\{\{[a-z][A-Za-z]*\}\}/g, ""), `${lang} ${path}`).not.toMatch(/\{\{|\}\}/);
      }
    }
  });

  it("keep the fixed texts", () => {
    for (const doc of [en, tr, ru]) {
      expect(doc.app.name).toBe("Velgan Atlas");
      expect(doc.lang).toEqual({ en: "English", tr: "Türkçe", ru: "Русский" });
      expect([doc.status.pve, doc.status.pvp]).toEqual(["PvE", "PvP"]);
    }
    expect(Object.values(en.maps)).toEqual([
      "Customs", "Factory", "Ground Zero", "Icebreaker", "Interchange", "Labs", "Labyrinth", "Lighthouse",
      "Reserve", "Shoreline", "Streets of Velgan", "Terminal", "Woods",
    ]);
    expect([en.common.justNow, tr.common.justNow, ru.common.justNow]).toEqual(["just now", "az önce", "только что"]);
    expect([tr.common.minutesAgo_one, tr.common.minutesAgo_other]).toEqual(["{{count}} dk önce", "{{count}} dk önce"]);
    expect([ru.common.minutesAgo_one, ru.common.minutesAgo_few, ru.common.minutesAgo_many, ru.common.minutesAgo_other]).toEqual([
      "{{count}} минуту назад", "{{count}} минуты назад", "{{count}} минут назад", "{{count}} минуты назад",
    ]);
    expect(en.common.errorCode).toBe("Error code: {{code}}.");
    expect(en.viewer.docTitle).toBe("{{map}} · Velgan Atlas");
    expect(en.native.notify.matchFoundBody).toBe("Map: {{map}}.");
  });
});

describe("language detection", () => {
  it.each<[string[], string]>([
    [["de-DE", "tr-TR", "ru-RU"], "tr"],
    [["RU"], "ru"],
    [[" ru_RU "], "ru"],
    [["tr_TR"], "tr"],
    [["trk"], "en"],
    [["rus", "en-US"], "en"],
    [[], "en"],
  ])("%j gives %s", (list, lang) => {
    expect(detectLanguage(list)).toBe(lang);
  });

  it("maps a current language to the code a view asks data in", () => {
    expect(languageCode("ru-RU")).toBe("ru");
    expect(languageCode("tr")).toBe("tr");
    expect(languageCode("de")).toBe("en");
  });
});

describe("translation instance", () => {
  it("chooses the plural form of the language by count", () => {
    const t = createTranslator("ru").t;
    expect(t("common.minutesAgo", { count: 21 })).toBe("21 минуту назад");
    expect(t("common.minutesAgo", { count: 12 })).toBe("12 минут назад");
    expect(t("common.minutesAgo", { count: 23 })).toBe("23 минуты назад");
    expect(t("common.minutesAgo", { count: 1.5 })).toBe("1.5 минуты назад");
    const trT = createTranslator("tr").t;
    expect([1, 2, 21].map((count) => trT("common.hoursAgo", { count }))).toEqual(["1 saat önce", "2 saat önce", "21 saat önce"]);
    const enT = createTranslator("en").t;
    expect(enT("items.search.count", { count: 1 })).toBe("1 result");
    expect(enT("items.search.count", { count: 0 })).toBe("0 results");
  });

  it("falls back to English, then to the default text, then to the key", () => {
    const i = createTranslator("ru");
    i.addResource("en", "translation", "test.onlyEnglish", "only in English");
    expect(i.t("test.onlyEnglish")).toBe("only in English");
    expect(i.t("maps.nowhere", { defaultValue: "Nowhere" })).toBe("Nowhere");
    expect(i.t("no.such.key")).toBe("no.such.key");
    expect(i.t("maps.customs", { lng: "en" })).toBe("Customs");
    // Changing the language of one instance never changes the exported document.
    expect(englishDocument.maps.customs).toBe("Customs");
    expect(i.getResource("en", "translation", "test.onlyEnglish")).toBe("only in English");
    expect((englishDocument as unknown as Doc).test).toBeUndefined();
  });

  it("inserts values as plain text", () => {
    const t = createTranslator("en").t;
    expect(t("common.errorCode", { code: "<b>&x</b>" })).toBe("Error code: <b>&x</b>.");
  });
});
