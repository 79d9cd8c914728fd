// The folder, game-language, text-recognition, reminder and privacy fields of the setup wizard,
// which the settings view reuses.
import { useEffect, useId, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { openDialog } from "../shell";
import { invokeGuarded } from "../shared/invoke";
import { isJsonObject, parseStringList, type DetectedFolders, type PublicConfig } from "../shared/parsers";
import type { Loadable } from "../shared/hooks";
import { SUPPORTED_LANGUAGES, type SupportedLanguage } from "../i18n";
import { RadioGroup, SwitchRow } from "./controls";
import { isOneDrivePath, samePath } from "./folders";

export interface FolderFieldProps {
  name: string;
  label: ReactNode;
  /** The value shown in the field; null shows an empty field. */
  value: string | null;
  onChange: (value: string | null) => void;
  /** The detected folder that "automatic" stands for, when one is known. */
  autoPath: string | null;
  help?: ReactNode;
  note?: ReactNode;
  /** Shown instead of the plain hint when the value is not the automatic folder. */
  differs?: ReactNode;
  children?: ReactNode;
}

/** A folder path with a picker button and, when it is not the automatic folder, a way back. */
export function FolderField({ name, label, value, onChange, autoPath, help, note, differs, children }: FolderFieldProps) {
  const { t } = useTranslation();
  const id = useId();
  const choose = () => {
    openDialog({ directory: true, title: t("wizard.pickTitle"), defaultPath: value ?? undefined }).then(
      (picked) => {
        if (typeof picked === "string") onChange(picked);
      },
      () => undefined, // a picker that fails changes nothing, like a cancelled one
    );
  };
  const offAuto = autoPath !== null && value !== null && !samePath(value, autoPath);
  return (
    <div className="va-folder">
      <label className="va-folder__label" htmlFor={id}>
        {label}
      </label>
      <div className="va-folder__row">
        <input
          id={id}
          className="va-input va-folder__input"
          type="text"
          name={name}
          spellCheck={false}
          autoComplete="off"
          value={value ?? ""}
          onChange={(e) => onChange(e.target.value)}
        />
        <button type="button" className="va-btn" data-action="choose-folder" onClick={choose}>
          {t("wizard.choose")}
        </button>
      </div>
      {help && (
        <p className="va-note" data-help={name}>
          {help}
        </p>
      )}
      {note && <p className="va-note">{note}</p>}
      {offAuto && (
        <div className="va-folder__auto">
          {differs ? (
            <p className="va-warn" role="alert">
              {differs}
            </p>
          ) : (
            <p className="va-note">{t("wizard.autoHint", { path: autoPath })}</p>
          )}
          <button
            type="button"
            className={differs ? "va-btn va-btn--primary" : "va-btn"}
            data-action="back-to-auto"
            onClick={() => onChange(null)}
          >
            {t("wizard.backToAuto")}
          </button>
        </div>
      )}
      {children}
    </div>
  );
}

export interface DetectedFolderFieldProps {
  /** The stored value; null means the automatic folder. */
  value: string | null;
  onChange: (value: string | null) => void;
  /** The detected folders; undefined while the detection is outstanding. */
  detected: DetectedFolders | undefined;
  label: ReactNode;
}

/** The note under a folder field: not found, found automatically, or nothing. */
function useFolderNote(value: string | null, shown: string | null, auto: string | null, answered: boolean) {
  const { t } = useTranslation();
  if (shown === null) return answered ? t("wizard.notDetected") : undefined;
  if (value === null && auto !== null) return t("wizard.detected");
  return undefined;
}

export function ScreenshotsFolderField({ value, onChange, detected, label }: DetectedFolderFieldProps) {
  const { t } = useTranslation();
  const auto = detected?.screenshots_dir ?? null;
  const shown = value ?? auto;
  const note = useFolderNote(value, shown, auto, detected !== undefined);
  const isAuto = shown !== null && auto !== null && samePath(shown, auto);
  const oneDrive = shown !== null && (isAuto ? detected?.screenshots_onedrive === true : isOneDrivePath(shown));
  return (
    <FolderField
      name="screenshots_dir"
      label={label}
      value={shown}
      onChange={onChange}
      autoPath={auto}
      help={t("wizard.screenshots.help")}
      note={note}
      differs={auto !== null ? t("wizard.screenshots.differs", { path: auto }) : undefined}
    >
      {isAuto && detected?.screenshots_exists === false && <p className="va-note">{t("wizard.screenshots.missing")}</p>}
      {oneDrive && (
        <p className="va-warn" role="note">
          {t("wizard.onedrive")}
        </p>
      )}
    </FolderField>
  );
}

export function LogsFolderField({ value, onChange, detected, label }: DetectedFolderFieldProps) {
  const { t } = useTranslation();
  const selectId = useId();
  const candidates = detected?.logs_candidates ?? [];
  const auto = candidates[0] ?? null;
  const shown = value ?? auto;
  const note = useFolderNote(value, shown, auto, detected !== undefined);
  const entries = shown !== null && !candidates.includes(shown) ? [shown, ...candidates] : candidates;
  return (
    <FolderField name="logs_dir" label={label} value={shown} onChange={onChange} autoPath={auto} note={note}>
      {candidates.length > 1 && (
        <div className="va-folder__pick">
          <label htmlFor={selectId}>{t("wizard.logs.pick")}</label>
          <select
            id={selectId}
            className="va-select"
            name="logs_candidates"
            value={shown ?? ""}
            onChange={(e) => onChange(e.target.value)}
          >
            {entries.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        </div>
      )}
    </FolderField>
  );
}

const LANGUAGE_OPTIONS = (t: (k: string) => string) =>
  SUPPORTED_LANGUAGES.map((code) => ({ value: code, label: t(`lang.${code}`), lang: code }));

export { LANGUAGE_OPTIONS };

export interface GameLanguageFieldProps {
  legend: ReactNode;
  value: SupportedLanguage;
  onChange: (value: SupportedLanguage) => void;
}

/** The language the game is played in, with the state of text recognition for it. */
export function GameLanguageField({ legend, value, onChange }: GameLanguageFieldProps) {
  const { t } = useTranslation();
  return (
    <div className="va-gamelang">
      <RadioGroup name="game_language" legend={legend} value={value} options={LANGUAGE_OPTIONS(t)} onChange={onChange} />
      <OcrStatus language={value} />
    </div>
  );
}

/** The text-recognition data package of each game language. */
export const OCR_PACKAGES: Readonly<Record<SupportedLanguage, string>> = Object.freeze({
  en: "tesseract-ocr-eng",
  tr: "tesseract-ocr-tur",
  ru: "tesseract-ocr-rus",
});

/** Whether a list of installed recognizer language tags covers a language. */
export function ocrInstalled(list: readonly string[], language: SupportedLanguage): boolean {
  return list.some((tag) => tag.trim().toLowerCase().split(/[-_]/, 1)[0] === language);
}

/**
 * Whether text recognition is installed for a language. The native core has no command that
 * lists the installed languages, so the call is refused and the state shows as unknown, with the
 * installation help; a core that answers with a list makes it exact.
 */
export function OcrStatus({ language }: { language: SupportedLanguage }) {
  const { t } = useTranslation();
  const [list, setList] = useState<Loadable<string[]>>(undefined);
  useEffect(() => {
    let current = true;
    invokeGuarded("ocr_languages").then(
      (reply) => {
        if (current) setList(parseStringList(reply));
      },
      () => {
        if (current) setList(null);
      },
    );
    return () => {
      current = false;
    };
  }, []);
  if (list === undefined) return null;
  const state = list === null ? "unknown" : ocrInstalled(list, language) ? "installed" : "missing";
  return (
    <div className="va-ocr" data-state={state}>
      {state === "installed" && <p className="va-ok">✓ {t("ocr.installed")}</p>}
      {state === "missing" && <p className="va-warn">⚠ {t("ocr.missing")}</p>}
      {state === "unknown" && <p className="va-note">{t("ocr.unknown")}</p>}
      {state !== "installed" && (
        <>
          <p className="va-note">{t("ocr.howTo")}</p>
          <details className="va-details">
            <summary>{t("ocr.advanced")}</summary>
            <p className="va-note">{t("ocr.advancedBody")}</p>
            <code className="va-code" data-command="ocr-install">
              sudo apt-get install {OCR_PACKAGES[language]}
            </code>
          </details>
        </>
      )}
    </div>
  );
}

/** The two game settings the program depends on. */
export function GameReminder() {
  const { t } = useTranslation();
  return (
    <ul className="va-reminder">
      <li>{t("wizard.reminder.mode")}</li>
      <li>{t("wizard.reminder.key")}</li>
    </ul>
  );
}

/** The privacy group of the settings document as the switches edit it. */
export type PrivacyGroup = Record<string, unknown> & {
  telemetry?: unknown;
  discord_presence?: unknown;
  discord_hide_map?: unknown;
};

export const asPrivacyGroup = (v: unknown): PrivacyGroup => (isJsonObject(v) ? (v as PrivacyGroup) : {});

export interface PrivacyFieldsProps {
  value: PrivacyGroup;
  onChange: (value: PrivacyGroup) => void;
  config: Loadable<PublicConfig>;
}

/** Usage statistics, the Discord status and whether it names the map. */
export function PrivacyFields({ value, onChange, config }: PrivacyFieldsProps) {
  const { t } = useTranslation();
  const presence = value.discord_presence === true;
  const set = (key: string) => (on: boolean) => onChange({ ...value, [key]: on });
  return (
    <div className="va-fields va-privacy">
      <SwitchRow
        name="telemetry"
        label={t("settings.privacy.telemetry")}
        hint={t("settings.privacy.telemetryHint")}
        checked={value.telemetry === true}
        onChange={set("telemetry")}
      >
        {config?.telemetry_configured !== true && <p className="va-note">{t("settings.privacy.telemetryUnconfigured")}</p>}
      </SwitchRow>
      <SwitchRow
        name="discord_presence"
        label={t("settings.privacy.discord")}
        hint={t("settings.privacy.discordHint")}
        checked={presence}
        onChange={set("discord_presence")}
      >
        {config?.discord_configured !== true && <p className="va-note">{t("settings.privacy.discordUnconfigured")}</p>}
      </SwitchRow>
      <SwitchRow
        name="discord_hide_map"
        label={t("settings.privacy.hideMap")}
        hint={t("settings.privacy.hideMapHint")}
        checked={value.discord_hide_map === true}
        disabled={!presence}
        onChange={set("discord_hide_map")}
      />
    </div>
  );
}
