// The diagnostics group of the settings view: versions, the folder watchers, the freshness of
// every game dataset and the last lines of the program's own log, with the redacted report to copy
// or, after reviewing it, to send. The report is built and redacted natively; the page only shows
// it and hands it back unchanged.
import { useEffect, useId, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { getShellVersion, getVersion } from "../shell";
import { errorCode, invokeGuarded } from "../shared/invoke";
import type { Loadable, StateSnapshot } from "../shared/hooks";
import type { PublicConfig } from "../shared/parsers";
import { datasetLabel, relativeAge } from "../viewHooks/datasets";
import { isDiagReport, parseDataStatus, type DatasetStatus, type DiagReport, type Freshness, type SettingsDocument } from "../viewHooks/parsers";
import { useNow } from "../viewHooks/settings";
import { ModalDialog } from "../widgets/ModalDialog";

export const DIAG_CLOCK_MS = 30_000;
export const DIAG_LINES = 200;

type Load<T> = { kind: "loading" } | { kind: "error" } | { kind: "ok"; value: T };
type Message = { ok: boolean; text: string } | null;

/** The report as pretty-printed JSON, exactly what is copied and what the preview shows. */
export const reportText = (report: DiagReport): string => JSON.stringify(report, null, 2);

/** The data table's state cell. */
export function FreshnessState({ freshness }: { freshness: Freshness }) {
  const { t } = useTranslation();
  if (freshness === "fresh") return <span className="va-ok">✓ {t("diag.states.fresh")}</span>;
  if (freshness === "none") return <span className="va-note">{t("diag.states.none")}</span>;
  return <span className="va-stale">⚠ {t(`diag.states.${freshness}`)}</span>;
}

export interface DiagnosticsPanelProps {
  state: StateSnapshot | null;
  settings: SettingsDocument;
  config: Loadable<PublicConfig>;
  onOpenFolders: () => void;
}

export function DiagnosticsPanel({ state, settings, config, onOpenFolders }: DiagnosticsPanelProps) {
  const { t } = useTranslation();
  const now = useNow(DIAG_CLOCK_MS);
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [shellVersion, setShellVersion] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [data, setData] = useState<Load<DatasetStatus[]>>({ kind: "loading" });
  const [report, setReport] = useState<Load<DiagReport>>({ kind: "loading" });
  const [preview, setPreview] = useState<DiagReport | null>(null);
  const [sending, setSending] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const previewTitle = useId();
  const previewBody = useId();

  useEffect(() => {
    let current = true;
    const text = (v: unknown) => (typeof v === "string" ? v : null);
    Promise.resolve()
      .then(() => getVersion())
      .then((v) => current && setAppVersion(text(v)), () => undefined);
    Promise.resolve()
      .then(() => getShellVersion())
      .then((v) => current && setShellVersion(text(v)), () => undefined);
    return () => {
      current = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    setData({ kind: "loading" });
    setReport({ kind: "loading" });
    invokeGuarded("data_status").then(
      (reply) => {
        if (!current) return;
        const list = parseDataStatus(reply);
        setData(list ? { kind: "ok", value: list } : { kind: "error" });
      },
      () => current && setData({ kind: "error" }),
    );
    invokeGuarded("diag_report").then(
      (reply) => current && setReport(isDiagReport(reply) ? { kind: "ok", value: reply } : { kind: "error" }),
      () => current && setReport({ kind: "error" }),
    );
    return () => {
      current = false;
    };
  }, [reload]);

  const refresh = () => {
    setMessage(null);
    setReload((n) => n + 1);
  };
  const loaded = report.kind === "ok" ? report.value : null;

  const copy = () => {
    if (!loaded) return;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(reportText(loaded)))
      .then(
        () => setMessage({ ok: true, text: t("diag.copied") }),
        () => setMessage({ ok: false, text: t("diag.copyFailed") }),
      );
  };

  const send = () => {
    // The previewed report is a snapshot: a refresh while the preview is open does not change it.
    const chosen = preview;
    if (!chosen) return;
    setPreview(null);
    setSending(true);
    setMessage({ ok: true, text: t("diag.sending") });
    invokeGuarded("diag_report_send", { report: chosen })
      .then(
        () => setMessage({ ok: true, text: t("diag.sent") }),
        (err: unknown) => {
          const code = errorCode(err);
          if (code === "no_endpoint") setMessage({ ok: false, text: t("diag.noEndpoint") });
          else setMessage({ ok: false, text: code ? `${t("diag.sendFailed")} (${code})` : t("diag.sendFailed") });
        },
      )
      .finally(() => setSending(false));
  };

  const reportOs = loaded && typeof loaded.os === "string" ? loaded.os : null;
  const watchers = state !== null;
  const watcher = (on: boolean | undefined): ReactNode => {
    if (!watchers) return "—";
    return on ? <span className="va-ok">✓ {t("diag.watching")}</span> : <span className="va-bad">⚠ {t("diag.notWatching")}</span>;
  };
  const mode = (v: unknown) => (v === null || v === undefined ? t("diag.auto") : t("diag.custom"));

  return (
    <div className="va-diag">
      <p className="va-note">{t("diag.intro")}</p>

      <section className="va-subsection" data-section="versions">
        <h3>{t("diag.versions")}</h3>
        <dl className="va-kv">
          <dt>{t("app.name")}</dt>
          <dd data-value="app-version">{appVersion ?? loaded?.app_version ?? "—"}</dd>
          <dt>{t("diag.shellVersion")}</dt>
          <dd data-value="shell-version">{shellVersion ?? "—"}</dd>
          <dt>{t("diag.os")}</dt>
          <dd>{reportOs ?? "—"}</dd>
          <dt>{t("diag.build")}</dt>
          <dd>{config ? t(config.dev_build ? "diag.devBuild" : "diag.releaseBuild") : "—"}</dd>
        </dl>
      </section>

      <section className="va-subsection" data-section="folders">
        <h3>{t("diag.folders")}</h3>
        <dl className="va-kv">
          <dt>{t("diag.screenshots")}</dt>
          <dd>
            {mode(settings.screenshots_dir)} · {watcher(state?.screenshots_watching)}
          </dd>
          <dt>{t("diag.logs")}</dt>
          <dd>
            {mode(settings.logs_dir)} · {watcher(state?.logs_watching)}
          </dd>
        </dl>
        {state && (!state.screenshots_watching || !state.logs_watching) && (
          <div className="va-actions">
            <button type="button" className="va-btn" data-action="open-folders" onClick={onOpenFolders}>
              {t("diag.openFolders")}
            </button>
          </div>
        )}
      </section>

      <section className="va-subsection" data-section="data" aria-busy={data.kind === "loading"}>
        <h3>{t("diag.data")}</h3>
        {data.kind === "loading" && <p className="va-note">{t("common.loading")}</p>}
        {data.kind === "error" && (
          <div className="va-error" role="alert">
            <p>{t("diag.dataError")}</p>
            <button type="button" className="va-btn" data-action="retry" onClick={refresh}>
              {t("common.retry")}
            </button>
          </div>
        )}
        {data.kind === "ok" && data.value.length === 0 && <p className="va-note">{t("diag.dataEmpty")}</p>}
        {data.kind === "ok" && data.value.length > 0 && (
          <div className="va-table-wrap" tabIndex={0} role="region" aria-label={t("diag.data")}>
            <table className="va-table">
              <thead>
                <tr>
                  <th scope="col">{t("diag.dataset")}</th>
                  <th scope="col">{t("diag.source")}</th>
                  <th scope="col">{t("diag.fetched")}</th>
                  <th scope="col">{t("diag.state")}</th>
                  <th scope="col">{t("diag.lastError")}</th>
                </tr>
              </thead>
              <tbody>
                {data.value.map((s) => (
                  <tr key={s.key} data-key={s.key}>
                    <th scope="row">{datasetLabel(s.key, t)}</th>
                    <td>{s.source ? t(`diag.sources.${s.source}`) : "—"}</td>
                    <td>{s.fetched_at_ms !== null ? relativeAge(now - s.fetched_at_ms, t) : "—"}</td>
                    <td>
                      <FreshnessState freshness={s.freshness} />
                    </td>
                    <td>{s.last_error !== null ? <code>{s.last_error}</code> : "—"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>

      <section className="va-subsection" data-section="lines" aria-busy={report.kind === "loading"}>
        <h3>{t("diag.lines")}</h3>
        <p className="va-note">{t("diag.linesHint")}</p>
        {report.kind === "loading" && <p className="va-note">{t("common.loading")}</p>}
        {report.kind === "error" && (
          <div className="va-error" role="alert">
            <p>{t("diag.reportError")}</p>
            <button type="button" className="va-btn" data-action="retry" onClick={refresh}>
              {t("common.retry")}
            </button>
          </div>
        )}
        {loaded && loaded.last_lines.length === 0 && <p className="va-note">{t("diag.linesEmpty")}</p>}
        {loaded && loaded.last_lines.length > 0 && (
          <pre className="va-code" tabIndex={0} aria-label={t("diag.lines")} data-lines={Math.min(loaded.last_lines.length, DIAG_LINES)}>
            {loaded.last_lines.slice(-DIAG_LINES).join("\n")}
          </pre>
        )}
      </section>

      <div className="va-actions">
        <button type="button" className="va-btn" data-action="refresh" onClick={refresh}>
          {t("diag.refresh")}
        </button>
        <span className="va-spacer" />
        <button type="button" className="va-btn" data-action="copy" disabled={!loaded} onClick={copy}>
          {t("diag.copy")}
        </button>
        {config?.diag_configured === true && (
          <button
            type="button"
            className="va-btn va-btn--primary"
            data-action="send"
            disabled={!loaded}
            aria-disabled={sending}
            onClick={() => !sending && loaded && setPreview(loaded)}
          >
            {t("diag.send")}
          </button>
        )}
      </div>
      <p className="va-live" role="status" aria-live="polite">
        {message?.ok ? message.text : ""}
      </p>
      <p className="va-live va-live--error" role="alert">
        {message && !message.ok ? message.text : ""}
      </p>

      {preview && (
        <ModalDialog labelledBy={previewTitle} describedBy={previewBody} onClose={() => setPreview(null)} className="va-dialog--wide">
          <h2 id={previewTitle}>{t("diag.previewTitle")}</h2>
          <p id={previewBody} className="va-note">
            {t("diag.previewBody")}
          </p>
          <pre className="va-code" tabIndex={0}>
            {reportText(preview)}
          </pre>
          <div className="va-actions">
            <span className="va-spacer" />
            <button type="button" className="va-btn" data-action="cancel-send" onClick={() => setPreview(null)}>
              {t("common.cancel")}
            </button>
            <button type="button" className="va-btn va-btn--primary" data-action="confirm-send" onClick={send}>
              {t("diag.confirmSend")}
            </button>
          </div>
        </ModalDialog>
      )}
    </div>
  );
}
