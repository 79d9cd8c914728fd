// The nine-step setup wizard of the first start. Nothing but the interface language, a started
// sign-in and the minimap test reaches the native side before "Finish"; the wizard counts as done
// exactly when its final save succeeds.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Loadable } from "../shared/hooks";
import type { DetectedFolders, PublicConfig } from "../shared/parsers";
import { isSupportedLanguage, languageCode, type SupportedLanguage } from "../i18n";
import type { SettingsDocument } from "../viewHooks/parsers";
import type { InterfaceLanguage } from "../viewHooks/language";
import { RadioGroup } from "./controls";
import {
  asPrivacyGroup,
  GameLanguageField,
  GameReminder,
  LANGUAGE_OPTIONS,
  LogsFolderField,
  PrivacyFields,
  ScreenshotsFolderField,
  type PrivacyGroup,
} from "./fields";
import { normalizeFolders } from "./folders";
import { AccountStep, OverlayTestStep, RiskStep } from "./steps";

export const WIZARD_STEPS = [
  { id: "language", title: "wizard.language.title" },
  { id: "screenshots", title: "wizard.screenshots.title" },
  { id: "logs", title: "wizard.logs.title" },
  { id: "game", title: "wizard.reminder.title" },
  { id: "gameLanguage", title: "wizard.gameLanguage.title" },
  { id: "risk", title: "wizard.risk.title" },
  { id: "privacy", title: "wizard.privacy.title" },
  { id: "account", title: "wizard.account.title" },
  { id: "overlay", title: "wizard.overlay.title" },
] as const;

/** The text of a failure: an error object's message, else the value as text. */
export const failureMessage = (err: unknown): string => (err instanceof Error ? err.message : String(err));

const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

export interface SetupWizardProps {
  settings: SettingsDocument;
  /** The detected folders; undefined while the detection is outstanding. */
  detected: DetectedFolders | undefined;
  config: Loadable<PublicConfig>;
  onFinish: (s: SettingsDocument) => Promise<void>;
  language: InterfaceLanguage;
}

export function SetupWizard({ settings, detected, config, onFinish, language }: SetupWizardProps) {
  const { t } = useTranslation();
  const titleId = useId();
  const headingId = useId();
  const [index, setIndex] = useState(0);
  const [screenshots, setScreenshots] = useState<string | null>(() => textOrNull(settings.screenshots_dir));
  const [logs, setLogs] = useState<string | null>(() => textOrNull(settings.logs_dir));
  const [gameLanguage, setGameLanguage] = useState<SupportedLanguage>(() =>
    isSupportedLanguage(settings.game_language) ? settings.game_language : "en",
  );
  // A first run always proposes the Discord status as on.
  const [privacy, setPrivacy] = useState<PrivacyGroup>(() => ({ ...asPrivacyGroup(settings.privacy), discord_presence: true }));
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const moved = useRef(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const latest = useRef(settings);
  latest.current = settings;

  useEffect(() => {
    if (moved.current) heading.current?.focus();
  }, [index]);

  const step = WIZARD_STEPS[index];
  const last = index === WIZARD_STEPS.length - 1;
  const go = (next: number) => {
    moved.current = true;
    setError(null);
    setIndex(Math.max(0, Math.min(WIZARD_STEPS.length - 1, next)));
  };

  const finish = async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setError(null);
    const stored = latest.current;
    const doc: SettingsDocument = {
      ...stored,
      screenshots_dir: normalizeFolders(screenshots, detected?.screenshots_dir ?? null),
      logs_dir: normalizeFolders(logs, detected?.logs_candidates[0] ?? null),
      language: languageCode(language.language),
      game_language: gameLanguage,
      privacy,
      first_run_done: true,
    };
    try {
      await onFinish(doc);
    } catch (err) {
      setError(t("wizard.saveError", { error: failureMessage(err) }));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  let body: ReactNode;
  switch (step.id) {
    case "language":
      body = (
        <>
          <p>{t("wizard.language.body")}</p>
          <RadioGroup
            name="language"
            legend={t("wizard.language.legend")}
            value={languageCode(language.language)}
            options={LANGUAGE_OPTIONS(t)}
            onChange={language.choose}
          />
        </>
      );
      break;
    case "screenshots":
      body = (
        <>
          <p>{t("wizard.screenshots.body")}</p>
          <p className="va-note" data-help="screenshot-key">
            {t("wizard.screenshots.key")}
          </p>
          <ScreenshotsFolderField value={screenshots} onChange={setScreenshots} detected={detected} label={t("wizard.folder")} />
        </>
      );
      break;
    case "logs":
      body = (
        <>
          <p>{t("wizard.logs.body")}</p>
          <LogsFolderField value={logs} onChange={setLogs} detected={detected} label={t("wizard.folder")} />
        </>
      );
      break;
    case "game":
      body = <GameReminder />;
      break;
    case "gameLanguage":
      body = (
        <>
          <p>{t("wizard.gameLanguage.body")}</p>
          <GameLanguageField legend={t("wizard.gameLanguage.legend")} value={gameLanguage} onChange={setGameLanguage} />
        </>
      );
      break;
    case "risk":
      body = <RiskStep />;
      break;
    case "privacy":
      body = (
        <>
          <p>{t("wizard.privacy.body")}</p>
          <PrivacyFields value={privacy} onChange={setPrivacy} config={config} />
        </>
      );
      break;
    case "account":
      body = <AccountStep config={config} />;
      break;
    case "overlay":
      body = <OverlayTestStep />;
      break;
  }

  const n = index + 1;
  const total = WIZARD_STEPS.length;
  return (
    <section className="va-wizard va-card" role="region" aria-labelledby={titleId}>
      <header className="va-wizard__head">
        <h1 id={titleId} className="va-wizard__title">
          {t("wizard.title")}
        </h1>
        <span className="va-wizard__count">{t("wizard.step", { n, total })}</span>
      </header>
      <progress className="va-progress va-wizard__progress" max={total} value={n} aria-label={t("wizard.step", { n, total })} />
      <section className="va-wizard__step" data-step={step.id} aria-labelledby={headingId}>
        <h2 id={headingId} ref={heading} tabIndex={-1} className="va-wizard__heading">
          {t(step.title)}
        </h2>
        {body}
      </section>
      {error && (
        <p className="va-error" role="alert">
          {error}
        </p>
      )}
      <footer className="va-wizard__foot">
        <button type="button" className="va-btn" data-action="back" disabled={index === 0 || saving} onClick={() => go(index - 1)}>
          {t("wizard.back")}
        </button>
        <span className="va-spacer" />
        {step.id === "account" && (
          <button type="button" className="va-btn va-btn--ghost" data-action="skip" onClick={() => go(index + 1)}>
            {t("wizard.skip")}
          </button>
        )}
        {last ? (
          <button
            type="button"
            className="va-btn va-btn--primary"
            data-action="finish"
            aria-disabled={saving}
            onClick={() => void finish()}
          >
            {t("wizard.finish")}
          </button>
        ) : (
          <button type="button" className="va-btn va-btn--primary" data-action="next" disabled={saving} onClick={() => go(index + 1)}>
            {t("wizard.next")}
          </button>
        )}
      </footer>
    </section>
  );
}
