// Which interface language the main window shows, and how a choice is stored: the stored language
// once the first run is done, the system's preferred language during the first run, and a choice
// applied at once and then saved.
import { useCallback, useEffect, useRef, useSyncExternalStore } from "react";
import type { i18n as I18n } from "i18next";
import sharedI18n, { detectLanguage, isSupportedLanguage, type SupportedLanguage } from "../i18n";
import type { SettingsDocument } from "./parsers";

export interface InterfaceLanguage {
  language: string;
  choose: (language: SupportedLanguage) => void;
}

export function useInterfaceLanguage(
  settings: SettingsDocument | null,
  save: (s: SettingsDocument) => Promise<void>,
  i18n: I18n = sharedI18n,
  root: HTMLElement | null = typeof document === "undefined" ? null : document.documentElement,
): InterfaceLanguage {
  const language = useSyncExternalStore(
    useCallback(
      (notify: () => void) => {
        i18n.on("languageChanged", notify);
        return () => i18n.off("languageChanged", notify);
      },
      [i18n],
    ),
    () => i18n.language,
  );
  const appliedStored = useRef<string | null>(null);
  const detectedApplied = useRef(false);

  useEffect(() => {
    if (!settings) return;
    if (settings.first_run_done) {
      // Only a change of the stored value switches; a stored language we do not have is ignored.
      if (settings.language === appliedStored.current) return;
      appliedStored.current = settings.language;
      if (isSupportedLanguage(settings.language)) void i18n.changeLanguage(settings.language);
    } else if (!detectedApplied.current) {
      detectedApplied.current = true;
      void i18n.changeLanguage(detectLanguage());
    }
  }, [settings, i18n]);

  useEffect(() => {
    if (root) root.lang = language;
  }, [root, language]);

  const latest = useRef(settings);
  latest.current = settings;
  const choose = useCallback(
    (next: SupportedLanguage) => {
      void i18n.changeLanguage(next);
      const s = latest.current;
      if (!s || s.language === next) return;
      appliedStored.current = next;
      save({ ...s, language: next }).catch((err: unknown) => console.error("dil kaydedilemedi:", err));
    },
    [i18n, save],
  );

  return { language, choose };
}
