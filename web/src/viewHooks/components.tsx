// Small pieces the quests and items views share: the no-data panel and the freshness badge.
import { useTranslation } from "react-i18next";
import { relativeAge, useDatasetProblem } from "./datasets";
import { useNow } from "./settings";
import type { Freshness } from "./parsers";

export interface NoDataPanelProps {
  section: "quests" | "items";
  datasetKey: string;
  requested: boolean;
  onRetry: () => void;
  onOpenDiagnostics: () => void;
}

/** Shown while a view's dataset has no data yet, with the last refresh problem when known. */
export function NoDataPanel({ section, datasetKey, requested, onRetry, onOpenDiagnostics }: NoDataPanelProps) {
  const { t } = useTranslation();
  const problem = useDatasetProblem(datasetKey);
  return (
    <div className="va-qmsg" data-state="no-data" data-problem={problem?.problem}>
      <h3>{t(`${section}.noData.title`)}</h3>
      <p>{t(`${section}.noData.body`)}</p>
      {problem && <p className="va-note">{t(`data.problem.${problem.problem}`, { code: problem.code ?? "" })}</p>}
      <div className="va-qmsg__actions">
        <button type="button" className="va-btn va-btn--primary" data-action="retry" onClick={onRetry}>
          {t("common.retry")}
        </button>
        <button type="button" className="va-btn" data-action="open-diagnostics" onClick={onOpenDiagnostics}>
          {t("quests.openDiagnostics")}
        </button>
      </div>
      <p className="va-live" role="status" aria-live="polite">
        {requested ? t(`${section}.noData.requested`) : ""}
      </p>
    </div>
  );
}

export const FRESHNESS_CLOCK_MS = 30_000;

export interface FreshnessBadgeProps {
  fetchedAtMs: number | null;
  freshness: Freshness | null;
  /** The caller's clock; without it the badge keeps its own, re-read every 30 seconds. */
  now?: number;
}

/** How old a dataset is, with a warning when it is stale or too old to show. */
export function FreshnessBadge({ fetchedAtMs, freshness, now }: FreshnessBadgeProps) {
  const { t } = useTranslation();
  const own = useNow(FRESHNESS_CLOCK_MS);
  const at = now ?? own;
  const age = fetchedAtMs !== null ? relativeAge(at - fetchedAtMs, t) : null;
  let text: string;
  if (freshness === "stale") text = `⚠ ${t("data.stale")}${age !== null ? ` ${age}` : ""}`;
  else if (freshness === "hidden") text = `⚠ ${t("data.hidden")}`;
  else if (freshness === "fresh" && age !== null) text = age;
  else text = t("data.none");
  return (
    <span className="va-freshness" data-state={freshness ?? "none"}>
      {text}
    </span>
  );
}

export interface LoadingSkeletonProps {
  /** The line that says what is loading; it is the status the page announces. */
  text: string;
  /** How many grey bars stand for the rows to come. */
  lines: number;
  /** The view's own class for the box around the line and the bars. */
  className: string;
}

/** A view's loading state: a status line over grey bars in the shape of what is coming. */
export function LoadingSkeleton({ text, lines, className }: LoadingSkeletonProps) {
  return (
    <div className={className} role="status" aria-busy="true">
      <p>{text}</p>
      <div className="va-skeleton" aria-hidden="true">
        {Array.from({ length: lines }, (_, i) => (
          <span key={i} />
        ))}
      </div>
    </div>
  );
}
