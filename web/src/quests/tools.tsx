// The quest progress tools of the quests view's toolbar: reading quest history from the game's old
// logs, saving and restoring progress files with a preview, and resetting a game mode after a
// prestige. Each tool reports through the view's notice and reloads the view's progress.
import { useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { openDialog, saveDialog } from "../shell";
import { errorCode, invokeGuarded } from "../shared/invoke";
import { ModalDialog } from "../widgets/ModalDialog";
import type { GameMode } from "./logic";
import {
  invalidPreview,
  parseExportSummary,
  parseImportPreview,
  parseImportSummary,
  type ImportPreview,
  type PrestigeSummary,
} from "./parsers";

export type Notice = (ok: boolean, text: string) => void;

/** A failure text followed by "Error code: …" when the failure carries a code. */
export function withCode(t: TFunction, text: string, err: unknown): string {
  const code = errorCode(err);
  return code ? `${text} ${t("common.errorCode", { code })}` : text;
}

export const modeLabel = (t: TFunction, mode: GameMode): string => t(mode === "pve" ? "status.pve" : "status.pvp");

/** Reads quest history from the game's old log folders. */
export function HistoryImport({ onNotice, onImported }: { onNotice: Notice; onImported: () => void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    onNotice(true, t("quests.import.busy"));
    invokeGuarded("quest_import_history")
      .then((reply) => {
        const s = parseImportSummary(reply);
        if (!s) throw "invalid_data";
        let text = t("quests.import.done", {
          sessions: s.sessions_scanned,
          found: s.events_found,
          added: s.events_added,
          regular: s.regular,
          pve: s.pve,
        });
        if (s.unknown_mode_sessions > 0) text += ` ${t("quests.import.unknown", { n: s.unknown_mode_sessions })}`;
        onNotice(true, text);
        onImported();
      })
      .catch((err: unknown) => {
        if (errorCode(err) === "quest_parser_disabled") onNotice(false, t("quests.import.disabled"));
        else onNotice(false, withCode(t, t("quests.import.failed"), err));
      })
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  };
  return (
    <button type="button" className="va-btn" data-action="import-history" aria-disabled={busy} onClick={run}>
      {t("quests.import.button")}
    </button>
  );
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

/** "velgan-atlas-progress-YYYY-MM-DD.json" on the local date. */
export function progressFileName(now: Date = new Date()): string {
  return `velgan-atlas-progress-${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}.json`;
}

/** Saving the progress to a file and importing one after a preview. */
export function ProgressBackup({ onNotice, onImported }: { onNotice: Notice; onImported: () => void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [dialog, setDialog] = useState<{ path: string; preview: ImportPreview } | null>(null);
  const filters = [{ name: t("quests.backup.filter"), extensions: ["json"] }];

  const start = (op: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    op().finally(() => {
      running.current = false;
      setBusy(false);
    });
  };

  const exportProgress = () =>
    start(async () => {
      let path: string | null;
      try {
        path = await Promise.resolve().then(() =>
          saveDialog({ title: t("quests.backup.saveTitle"), defaultPath: progressFileName(), filters }),
        );
      } catch {
        onNotice(false, t("quests.backup.dialogFailed"));
        return;
      }
      if (typeof path !== "string") return;
      try {
        const s = parseExportSummary(await invokeGuarded("progress_export", { path }));
        onNotice(true, t("quests.backup.exported", { events: s?.events ?? 0, counters: s?.counters ?? 0 }));
      } catch (err) {
        onNotice(false, withCode(t, t("quests.backup.exportFailed"), err));
      }
    });

  const importProgress = () =>
    start(async () => {
      let picked: string | string[] | null;
      try {
        picked = await Promise.resolve().then(() =>
          openDialog({ title: t("quests.backup.openTitle"), multiple: false, directory: false, filters }),
        );
      } catch {
        onNotice(false, t("quests.backup.dialogFailed"));
        return;
      }
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (typeof path !== "string") return;
      let preview: ImportPreview;
      try {
        preview = parseImportPreview(await invokeGuarded("progress_import_preview", { path })) ?? invalidPreview("invalid_data");
      } catch (err) {
        preview = invalidPreview(errorCode(err));
      }
      setDialog({ path, preview });
    });

  const [applying, setApplying] = useState(false);
  const apply = () => {
    if (!dialog || applying) return;
    setApplying(true);
    invokeGuarded("progress_import_apply", { path: dialog.path })
      .then(
        (reply) => {
          onNotice(true, t("quests.backup.imported", { added: parseImportSummary(reply)?.events_added ?? 0 }));
          onImported();
        },
        (err: unknown) => onNotice(false, withCode(t, t("quests.backup.importFailed"), err)),
      )
      .finally(() => {
        setApplying(false);
        setDialog(null);
      });
  };

  return (
    <>
      <button type="button" className="va-btn" data-action="export-progress" aria-disabled={busy} onClick={exportProgress}>
        {t("quests.backup.export")}
      </button>
      <button type="button" className="va-btn" data-action="import-progress" aria-disabled={busy} onClick={importProgress}>
        {t("quests.backup.import")}
      </button>
      {dialog && (
        <ImportPreviewDialog
          preview={dialog.preview}
          busy={applying}
          onConfirm={apply}
          onClose={() => !applying && setDialog(null)}
        />
      )}
    </>
  );
}

const PREVIEW_CODES = ["wrong_format", "unsupported_version", "invalid_json", "invalid_entry", "too_large", "read_failed"];

/** The error line of a progress file that cannot be imported. */
export function previewErrorText(t: TFunction, code: string | null): string {
  if (code === "invalid_path") return t("quests.backup.invalid.read_failed");
  if (code !== null && PREVIEW_CODES.includes(code)) return t(`quests.backup.invalid.${code}`);
  return withCode(t, t("quests.backup.invalid.other"), code);
}

export function ImportPreviewDialog({
  preview,
  busy,
  onConfirm,
  onClose,
}: {
  preview: ImportPreview;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const title = useId();
  return (
    <ModalDialog labelledBy={title} onClose={onClose} className="va-import-preview">
      <h2 id={title}>{t("quests.backup.previewTitle")}</h2>
      {preview.valid ? (
        <>
          <p>
            {t("quests.backup.previewCounts", {
              total: preview.events_total,
              fresh: preview.events_new,
              counters: preview.counters,
            })}
          </p>
          {preview.modes.length > 0 && (
            <p data-line="modes">{t("quests.backup.previewModes", { modes: preview.modes.map((m) => modeLabel(t, m)).join(", ") })}</p>
          )}
          <p className="va-note">{t("quests.backup.previewNote")}</p>
          <div className="va-actions">
            <span className="va-spacer" />
            <button type="button" className="va-btn" data-action="cancel" onClick={onClose}>
              {t("common.cancel")}
            </button>
            <button type="button" className="va-btn va-btn--primary" data-action="confirm-import" aria-disabled={busy} onClick={onConfirm}>
              {busy ? t("quests.backup.applying") : t("quests.backup.confirm")}
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="va-error" role="alert">
            {previewErrorText(t, preview.error)}
          </p>
          <div className="va-actions">
            <span className="va-spacer" />
            <button type="button" className="va-btn" data-action="close" onClick={onClose}>
              {t("common.close")}
            </button>
          </div>
        </>
      )}
    </ModalDialog>
  );
}

/** The local time to the minute, as a date-time field writes it ("2025-03-07T09:05"). */
export function localMinute(now: Date): string {
  return `${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}T${twoDigits(now.getHours())}:${twoDigits(now.getMinutes())}`;
}

/** Resetting a game mode's quests by hand after a prestige. */
export function PrestigeReset({ mode, onNotice, onDone }: { mode: GameMode; onNotice: Notice; onDone: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState<string | null>(null);
  const [value, setValue] = useState("");
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const title = useId();
  const field = useId();
  const label = modeLabel(t, mode);

  const show = () => {
    const now = localMinute(new Date());
    setOpen(now);
    setValue(now);
  };
  const confirm = () => {
    const chosen = new Date(value).getTime();
    if (!Number.isFinite(chosen) || running.current) return;
    running.current = true;
    setBusy(true);
    invokeGuarded("quest_wipe", { mode, at_ms: Math.min(chosen, Date.now()), prestige: true })
      .then(
        () => {
          setOpen(null);
          onNotice(true, t("quests.prestige.done", { mode: label }));
          onDone();
        },
        (err: unknown) => onNotice(false, withCode(t, t("quests.prestige.failed"), err)),
      )
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  };

  return (
    <>
      <button type="button" className="va-btn" data-action="prestige-reset" onClick={show}>
        {t("quests.prestige.button")}
      </button>
      {open !== null && (
        <ModalDialog labelledBy={title} onClose={() => !running.current && setOpen(null)} className="va-prestige">
          <h2 id={title}>{t("quests.prestige.title", { mode: label })}</h2>
          <p>{t("quests.prestige.body", { mode: label })}</p>
          <label className="va-prestige__when" htmlFor={field}>
            {t("quests.prestige.when")}
          </label>
          <input
            id={field}
            className="va-input"
            type="datetime-local"
            name="prestige_at"
            max={open}
            value={value}
            onChange={(e) => setValue(e.target.value)}
          />
          <p className="va-note">{t("quests.prestige.note")}</p>
          <p className="va-note">{t("quests.prestige.limits")}</p>
          <div className="va-actions">
            <span className="va-spacer" />
            <button type="button" className="va-btn" data-action="cancel" onClick={() => !running.current && setOpen(null)}>
              {t("common.cancel")}
            </button>
            <button type="button" className="va-btn va-btn--danger" data-action="confirm-prestige" aria-disabled={busy} onClick={confirm}>
              {t("quests.prestige.confirm")}
            </button>
          </div>
        </ModalDialog>
      )}
    </>
  );
}

const shortDateTime = (ms: number, locale?: string): string => {
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: "short", timeStyle: "short" }).format(ms);
  } catch {
    return new Intl.DateTimeFormat(undefined, { dateStyle: "short", timeStyle: "short" }).format(ms);
  }
};

/** The text of a prestige that the native side applied, with the latest time of the modes it reset. */
export function prestigeAppliedText(t: TFunction, report: PrestigeSummary): string {
  const at = Math.max(...report.applied.map((m) => report[m].last_at_ms ?? 0));
  return t("quests.prestige.applied", { at: shortDateTime(at) });
}

/** How many prestiges the game's logs show for the view's mode, and the last one. */
export function PrestigeLine({ report, mode, lang }: { report: PrestigeSummary | null; mode: GameMode; lang: string }) {
  const { t } = useTranslation();
  const r = report?.[mode];
  if (!r || r.count === 0 || r.last_at_ms === null) return null;
  return (
    <p className="va-note va-prestige-line">
      {t("quests.prestige.line", { n: r.count, at: shortDateTime(r.last_at_ms, lang) })} {t("quests.prestige.limits")}
    </p>
  );
}
