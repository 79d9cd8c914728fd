// The interface texts of every page: the three locale documents, the starting-language detection
// and the one translation instance bound to React. The native core embeds the same documents and
// reads their `native` section for its own notifications.
import i18next, { type i18n as I18n, type TFunction } from "i18next";
import { initReactI18next } from "react-i18next";
import en from "../locales/en.json";
import tr from "../locales/tr.json";
import ru from "../locales/ru.json";

export const SUPPORTED_LANGUAGES = ["en", "tr", "ru"] as const;
export type SupportedLanguage = (typeof SUPPORTED_LANGUAGES)[number];

/** The English document as shipped; the account view reads which error codes have a text. */
export const englishDocument: typeof en = en;

/**
 * The text for a word that comes from data (a map id, a requirement status) under a section of
 * the documents, for example "maps", else the fallback. The word counts only when the section's
 * English table has it as an own key: handed to the translator as it is, "constructor" would
 * find an inherited member of the document's objects, and a word with "." or ":" in it would
 * reach into another table.
 */
export function dataWordText(t: TFunction, section: string, word: string, fallback: string): string {
  let table: unknown = en;
  for (const part of section.split(".")) {
    table = typeof table === "object" && table !== null && Object.hasOwn(table, part) ? (table as Record<string, unknown>)[part] : undefined;
  }
  const known = typeof table === "object" && table !== null && Object.hasOwn(table, word);
  return known ? t(`${section}.${word}`, { defaultValue: fallback }) : fallback;
}

/** Whether a text is one of the supported language codes exactly. */
export function isSupportedLanguage(value: unknown): value is SupportedLanguage {
  return typeof value === "string" && (SUPPORTED_LANGUAGES as readonly string[]).includes(value);
}

/** The system's preferred languages as the web view reports them, in order. */
export function preferredLanguages(nav: Pick<Navigator, "languages" | "language"> | undefined = globalThis.navigator): string[] {
  if (!nav) return [];
  if (Array.isArray(nav.languages) && nav.languages.length > 0) return [...nav.languages];
  if (typeof nav.language === "string" && nav.language !== "") return [nav.language];
  return [];
}

/**
 * Picks the starting language from the preferred languages: the first entry that is Russian or
 * Turkish decides, and anything else means English.
 */
export function detectLanguage(preferred: readonly string[] = preferredLanguages()): SupportedLanguage {
  for (const entry of preferred) {
    if (typeof entry !== "string") continue;
    const tag = entry.trim().toLowerCase();
    for (const code of ["ru", "tr"] as const) {
      if (tag === code || tag.startsWith(`${code}-`) || tag.startsWith(`${code}_`)) return code;
    }
  }
  return "en";
}

/**
 * The language code a view uses for data requests and formats: the first supported code the
 * current language begins with, else English.
 */
export function languageCode(language: string | undefined = i18n.resolvedLanguage ?? i18n.language): SupportedLanguage {
  const lower = (language ?? "").toLowerCase();
  return SUPPORTED_LANGUAGES.find((code) => lower.startsWith(code)) ?? "en";
}

const deepCopy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

/** Makes a translation instance over copies of the documents, ready before it returns. */
export function createTranslator(language: SupportedLanguage = detectLanguage()): I18n {
  const instance = i18next.createInstance();
  instance.use(initReactI18next);
  // The resources are copies so that nothing the library does can touch the exported English
  // document. Values are inserted as plain text; React escapes them when it renders.
  void instance.init({
    resources: {
      en: { translation: deepCopy(en) },
      tr: { translation: deepCopy(tr) },
      ru: { translation: deepCopy(ru) },
    },
    lng: language,
    fallbackLng: "en",
    supportedLngs: [...SUPPORTED_LANGUAGES],
    ns: ["translation"],
    defaultNS: "translation",
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
    showSupportNotice: false,
  });
  return instance;
}

/** The pages' shared translation instance, set up synchronously before the first render. */
export const i18n: I18n = createTranslator();

export default i18n;
