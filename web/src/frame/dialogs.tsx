// The crash prompt after an unexpected end of the program, and the About dialog.
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import notices from "virtual:va-notices";
import { getVersion, invoke } from "../shell";
import { invokeGuarded } from "../shared/invoke";
import type { Loadable } from "../shared/hooks";
import type { PublicConfig } from "../shared/parsers";
import { ModalDialog } from "../widgets/ModalDialog";

export interface CrashPromptState {
  open: boolean;
  /** Closes the prompt and forgets the crash. */
  later: () => void;
  /** Closes the prompt, forgets the crash and opens the diagnostics. */
  review: () => void;
}

/**
 * Asks once per page life whether the program ended unexpectedly last time; only a reply of
 * exactly true opens the prompt.
 */
export function useCrashPrompt(enabled: boolean, onReview: () => void): CrashPromptState {
  const [open, setOpen] = useState(false);
  const asked = useRef(false);
  const review = useRef(onReview);
  review.current = onReview;
  useEffect(() => {
    if (!enabled || asked.current) return;
    asked.current = true;
    invokeGuarded("diag_pending_crash").then(
      (reply) => reply === true && setOpen(true),
      () => undefined,
    );
  }, [enabled]);
  const close = useCallback(() => {
    setOpen(false);
    // When this fails the prompt simply shows again at the next start.
    invokeGuarded("diag_clear_crash").catch(() => undefined);
  }, []);
  return {
    open,
    later: close,
    review: useCallback(() => {
      close();
      review.current();
    }, [close]),
  };
}

export function CrashPrompt({ prompt, config }: { prompt: CrashPromptState; config: Loadable<PublicConfig> }) {
  const { t } = useTranslation();
  const title = useId();
  const body = useId();
  return (
    <ModalDialog labelledBy={title} describedBy={body} onClose={prompt.later} className="va-crash">
      <h2 id={title}>{t("diag.crash.title")}</h2>
      <p id={body}>{t(config?.diag_configured ? "diag.crash.bodySend" : "diag.crash.bodyCopy")}</p>
      <div className="va-actions">
        <span className="va-spacer" />
        <button type="button" className="va-btn" data-action="crash-later" onClick={prompt.later}>
          {t("diag.crash.later")}
        </button>
        <button type="button" className="va-btn va-btn--primary" data-action="crash-review" data-autofocus onClick={prompt.review}>
          {t("diag.crash.review")}
        </button>
      </div>
    </ModalDialog>
  );
}

/** The program's version, the log file's path and the notices of the components it is built on. */
export function AboutDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const title = useId();
  const [version, setVersion] = useState<string | null>(null);
  const [logPath, setLogPath] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    Promise.resolve()
      .then(() => getVersion())
      .then((v) => current && typeof v === "string" && setVersion(v), () => undefined);
    try {
      invoke("diag_log_path").then((p) => current && typeof p === "string" && setLogPath(p), () => undefined);
    } catch {
      // Without the native bridge there is no log to point at.
    }
    return () => {
      current = false;
    };
  }, []);
  return (
    <ModalDialog labelledBy={title} onClose={onClose} className="va-dialog--wide va-about">
      <h2 id={title}>
        {t("app.name")} {version !== null && <small className="va-about__version">{t("about.version", { version })}</small>}
      </h2>
      <p>{t("about.disclaimer")}</p>
      {logPath !== null && (
        <p className="va-about__log">
          {t("about.diagLog")} <code>{logPath}</code>
        </p>
      )}
      <h3>{t("about.notices")}</h3>
      <pre className="va-code va-about__notices" tabIndex={0} aria-label={t("about.notices")}>
        {notices}
      </pre>
      <div className="va-actions">
        <span className="va-spacer" />
        <button type="button" className="va-btn va-btn--primary" data-action="close" data-autofocus onClick={onClose}>
          {t("about.close")}
        </button>
      </div>
    </ModalDialog>
  );
}
