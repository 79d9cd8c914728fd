// The Quests tab: the quests of the game-data language and game mode with the player's recorded
// progress, search and filters, the Kappa and Lightkeeper board, the keys to bring and one quest's
// detail, with the progress tools in the toolbar. All progress lives natively; the view asks,
// writes through commands and redraws on `quests_changed`.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invokeGuarded } from "../shared/invoke";
import { dataWordText, languageCode } from "../i18n";
import { useDataset } from "../viewHooks/datasets";
import { FreshnessBadge, LoadingSkeleton, NoDataPanel } from "../viewHooks/components";
import { parseItems, parseTasks, type TaskObjective } from "../viewHooks/parsers";
import { useNow } from "../viewHooks/settings";
import type { QuestsViewProps } from "../frame/views";
import { useQuestProgress, usePrestigeSync, useWriteQueue } from "./hooks";
import {
  boardCounts,
  counterOf,
  deriveTaskStates,
  FANDOM_PREFIX,
  filterTasks,
  INITIAL_FILTER,
  keysToBring,
  lowerNames,
  mapAlias,
  mapOptions,
  pendingKey,
  questMode,
  sortTasks,
  STATUS_FILTERS,
  traderOptions,
  wikiTitle,
  type GameMode,
  type QuestFilter,
} from "./logic";
import { ModeControl } from "./ModeControl";
import { KeysPanel, QuestBoard, QuestList, type BoardRow } from "./parts";
import { QuestDetail } from "./QuestDetail";
import { HistoryImport, PrestigeLine, PrestigeReset, ProgressBackup, prestigeAppliedText, withCode } from "./tools";

export const QUEST_CLOCK_MS = 30_000;

// The toolbar's tools keep their texts while the player types in the search box.
const HistoryImportTool = memo(HistoryImport);
const ProgressBackupTool = memo(ProgressBackup);
const PrestigeResetTool = memo(PrestigeReset);
const PrestigeLineText = memo(PrestigeLine);

type NoticeValue = { ok: boolean; text: string } | null;

export function QuestsView({ lang, sessionPve, logsWatching, hasSite, onOpenDiagnostics, onOpenFolders }: QuestsViewProps) {
  const { t } = useTranslation();
  const now = useNow(QUEST_CLOCK_MS);

  // The player's choice of game mode holds until the session's own mode changes.
  const [choice, setChoice] = useState<GameMode | null>(null);
  const [session, setSession] = useState(sessionPve);
  if (session !== sessionPve) {
    setSession(sessionPve);
    setChoice(null);
  }
  const mode = questMode(choice, sessionPve);

  const tasks = useDataset("get_tasks", { lang, mode }, parseTasks);
  const progress = useQuestProgress(mode);
  const [itemsWanted, setItemsWanted] = useState(false);
  const items = useDataset("get_items", { lang }, parseItems, itemsWanted);
  const itemNames = useMemo(
    () => new Map(items.state.kind === "ready" ? items.state.data.map((i) => [i.id, i.name] as const) : []),
    [items.state],
  );
  const itemName = useCallback((id: string) => itemNames.get(id), [itemNames]);
  // A handful of maps name hundreds of rows: each name is looked up once per language.
  const mapName = useMemo(() => {
    const names = new Map<string, string>();
    return (id: string, fallback?: string | null) => {
      const key = `${id}\n${fallback ?? ""}`;
      let name = names.get(key);
      if (name === undefined) {
        name = dataWordText(t, "maps", mapAlias(id), fallback ?? id);
        names.set(key, name);
      }
      return name;
    };
  }, [t]);

  const [notice, setNotice] = useState<NoticeValue>(null);
  const onNotice = useCallback((ok: boolean, text: string) => setNotice({ ok, text }), []);
  const reloadProgress = progress.reload;
  const reloadQuietly = useCallback(() => reloadProgress(false), [reloadProgress]);
  const prestige = usePrestigeSync((report) => {
    setNotice({ ok: true, text: prestigeAppliedText(t, report) });
    progress.reload(false);
  });

  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<QuestFilter>(INITIAL_FILTER);
  const [selected, setSelected] = useState<string | null>(null);
  const focusHeading = useRef(false);

  const list = tasks.state.kind === "ready" ? tasks.state.data : null;
  const record = progress.state.kind === "ready" ? progress.state.progress : null;
  const states = useMemo(() => deriveTaskStates(list ?? [], record), [list, record]);
  const byId = useMemo(() => new Map((list ?? []).map((task) => [task.id, task])), [list]);
  const board = useMemo(() => boardCounts(list ?? [], states), [list, states]);
  // The whole list is sorted once; a search or filter only picks from that order.
  const order = useMemo(() => sortTasks(list ?? [], states, lang), [list, states, lang]);
  const lowered = useMemo(() => lowerNames(list ?? [], lang), [list, lang]);
  // A search is filtered and drawn with the keystroke itself: the list draws only a screenful of
  // new rows at once (the rest follow in steps), so the keystroke's frame stays short.
  const shown = useMemo(
    () => filterTasks(order, states, { ...filter, query }, lang, lowered),
    [order, states, filter, query, lang, lowered],
  );
  const traders = useMemo(() => traderOptions(list ?? [], lang), [list, lang]);
  const maps = useMemo(() => mapOptions(list ?? [], lang, mapName), [list, lang, mapName]);
  const keys = useMemo(() => keysToBring(list ?? [], states, filter.map), [list, states, filter.map]);

  // Writes: one queue, a reload after each success, the counter shown at once while it is sent.
  const enqueue = useWriteQueue();
  const pending = useRef(new Map<string, number>());
  const [, setPendingVersion] = useState(0);
  const write = (command: string, args: Record<string, unknown>) =>
    enqueue(() => invokeGuarded(command, args)).then(
      () => progress.reload(false),
      (err: unknown) => setNotice({ ok: false, text: withCode(t, t("quests.errors.save"), err) }),
    );

  const setStatus = (taskId: string, status: "active" | "done" | "failed" | "none") => {
    setNotice(null);
    void write("quest_set_status", { mode, task_id: taskId, status });
  };

  const counterValue = (taskId: string, o: TaskObjective) =>
    pending.current.get(pendingKey(mode, taskId, o)) ?? counterOf(record, taskId, o.id);

  const pressCounter = (taskId: string, o: TaskObjective, step: 1 | -1) => {
    const target = o.count ?? 0;
    const key = pendingKey(mode, taskId, o);
    const base = counterValue(taskId, o);
    const next = Math.min(target, Math.max(0, base + step));
    if (next === base) return;
    pending.current.set(key, next);
    setPendingVersion((v) => v + 1);
    setNotice(null);
    void write("quest_set_counter", { mode, task_id: taskId, objective_id: o.id, count: next }).finally(() => {
      if (pending.current.get(key) === next) {
        pending.current.delete(key);
        setPendingVersion((v) => v + 1);
      }
    });
  };

  const openLink = (kind: "site" | "fandom" | "youtube") => {
    const task = selected !== null ? byId.get(selected) : undefined;
    if (!task) return;
    const value =
      kind === "site" ? languageCode() : kind === "fandom" ? (task.wiki ?? "") : (wikiTitle(task.wiki) ?? task.name);
    invokeGuarded("quest_open_link", { kind, task_id: task.id, value }).catch(() =>
      setNotice({ ok: false, text: t("quests.detail.openFailed") }),
    );
  };

  const select = useCallback((id: string, moveFocus = false) => {
    setSelected(id);
    focusHeading.current = moveFocus;
  }, []);
  const selectRow = useCallback((id: string) => select(id), [select]);
  const detailTask = selected !== null ? byId.get(selected) : undefined;
  if (detailTask && !itemsWanted && detailTask.objectives.some((o) => o.item_ids.length > 0)) setItemsWanted(true);

  const clearFilters = useCallback(() => {
    setQuery("");
    setFilter(INITIAL_FILTER);
  }, []);
  const filtered = query !== "" || JSON.stringify(filter) !== JSON.stringify(INITIAL_FILTER);
  const showRemaining = useCallback((row: BoardRow) => {
    setQuery("");
    setFilter({ ...INITIAL_FILTER, status: "notDone", [row]: true });
  }, []);
  const wantItems = useCallback(() => setItemsWanted(true), []);

  // Choosing a prerequisite moves the focus to the new detail's heading.
  const headingRef = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (!focusHeading.current) return;
    focusHeading.current = false;
    headingRef.current?.focus();
  }, [selected]);

  let body;
  if (tasks.state.kind === "error") {
    body = (
      <ErrorPanel
        text={withCode(t, t("quests.errors.tasks"), tasks.state.code)}
        onRetry={tasks.retry}
        onOpenDiagnostics={onOpenDiagnostics}
      />
    );
  } else if (progress.state.kind === "error") {
    body = (
      <ErrorPanel
        text={withCode(t, t("quests.errors.progress"), progress.state.code)}
        onRetry={() => progress.reload(true)}
        onOpenDiagnostics={onOpenDiagnostics}
      />
    );
  } else if (tasks.state.kind === "empty" || (list !== null && list.length === 0)) {
    body = (
      <NoDataPanel section="quests" datasetKey={tasks.key} requested={tasks.requested} onRetry={tasks.retry} onOpenDiagnostics={onOpenDiagnostics} />
    );
  } else if (list === null || progress.state.kind !== "ready") {
    body = <LoadingSkeleton className="va-qloading" text={t("quests.loading")} lines={8} />;
  } else {
    body = (
      <>
        <QuestBoard counts={board} onShow={showRemaining} />
        <KeysPanel groups={keys} itemName={itemName} mapName={mapName} onFirstOpen={wantItems} />
        <div className="va-qbody">
          <div className="va-qside">
            <Filters
              query={query}
              onQuery={setQuery}
              filter={filter}
              onFilter={setFilter}
              traders={traders}
              maps={maps}
              canClear={filtered}
              onClear={clearFilters}
            />
            <p className="va-note va-qcount" aria-live="polite">
              {t("quests.list.count", { shown: shown.length, total: list.length })}
            </p>
            {shown.length === 0 ? (
              <div className="va-qnomatch">
                <p>{t("quests.list.noMatch")}</p>
                <button type="button" className="va-btn" data-action="clear-filters" onClick={clearFilters}>
                  {t("quests.filters.clear")}
                </button>
              </div>
            ) : (
              <QuestList tasks={shown} order={order} states={states} selected={selected} onSelect={selectRow} mapName={mapName} />
            )}
          </div>
          <div className="va-qmain">
            {detailTask ? (
              <QuestDetail
                task={detailTask}
                tasks={byId}
                states={states}
                record={record?.tasks.find((r) => r.task_id === detailTask.id) ?? null}
                now={now}
                mapName={mapName}
                itemName={itemName}
                counter={(o) => counterValue(detailTask.id, o)}
                onCounter={(o, step) => pressCounter(detailTask.id, o, step)}
                onStatus={(s) => setStatus(detailTask.id, s)}
                onSelect={(id) => select(id, true)}
                onLink={openLink}
                hasSite={hasSite}
                hasFandom={detailTask.wiki !== null && detailTask.wiki.startsWith(FANDOM_PREFIX)}
                headingRef={headingRef}
              />
            ) : (
              <p className="va-empty">{t("quests.detail.placeholder")}</p>
            )}
          </div>
        </div>
      </>
    );
  }

  return (
    <div className="va-quests" data-mode={mode}>
      <div className="va-qtoolbar">
        <ModeControl mode={mode} onMode={setChoice} />
        {tasks.state.kind === "ready" && (
          <span className="va-note">
            {t("quests.data")}: <FreshnessBadge fetchedAtMs={tasks.state.fetchedAtMs} freshness={tasks.state.freshness} />
          </span>
        )}
        <span className="va-spacer" />
        <HistoryImportTool onNotice={onNotice} onImported={reloadQuietly} />
        <ProgressBackupTool onNotice={onNotice} onImported={reloadQuietly} />
        <PrestigeResetTool mode={mode} onNotice={onNotice} onDone={reloadQuietly} />
      </div>
      {!logsWatching && (
        <div className="va-warn va-qwarn">
          <span>{t("quests.logsWarn")}</span>
          <button type="button" className="va-btn" data-action="open-folders" onClick={onOpenFolders}>
            {t("diag.openFolders")}
          </button>
        </div>
      )}
      <PrestigeLineText report={prestige} mode={mode} lang={languageCode()} />
      <p className="va-live" role="status" aria-live="polite">
        {notice?.ok ? notice.text : ""}
      </p>
      <p className="va-live va-live--error" role="alert">
        {notice && !notice.ok ? notice.text : ""}
      </p>
      {body}
    </div>
  );
}

function ErrorPanel({ text, onRetry, onOpenDiagnostics }: { text: string; onRetry: () => void; onOpenDiagnostics: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="va-qmsg" data-state="error" role="alert">
      <p>{text}</p>
      <div className="va-qmsg__actions">
        <button type="button" className="va-btn va-btn--primary" data-action="retry" onClick={onRetry}>
          {t("common.retry")}
        </button>
        <button type="button" className="va-btn" data-action="open-diagnostics" onClick={onOpenDiagnostics}>
          {t("quests.openDiagnostics")}
        </button>
      </div>
    </div>
  );
}

interface FiltersProps {
  query: string;
  onQuery: (q: string) => void;
  filter: QuestFilter;
  onFilter: (f: QuestFilter) => void;
  traders: Array<{ value: string; label: string }>;
  maps: Array<{ value: string; label: string }>;
  canClear: boolean;
  onClear: () => void;
}

function Filters({ query, onQuery, filter, onFilter, traders, maps, canClear, onClear }: FiltersProps) {
  const { t } = useTranslation();
  return (
    <fieldset className="va-qfilters">
      <legend className="va-sr">{t("quests.filters.label")}</legend>
      <input
        className="va-input"
        type="search"
        name="quest_search"
        aria-label={t("quests.filters.search")}
        placeholder={t("quests.filters.search")}
        value={query}
        onChange={(e) => onQuery(e.target.value)}
      />
      <FilterChoices filter={filter} onFilter={onFilter} traders={traders} maps={maps} />
      <button type="button" className="va-btn va-btn--ghost" data-action="clear-filters" disabled={!canClear} onClick={onClear}>
        {t("quests.filters.clear")}
      </button>
    </fieldset>
  );
}

// The choices beside the search box: drawn again only when the filter or its options change.
const FilterChoices = memo(function FilterChoices({
  filter,
  onFilter,
  traders,
  maps,
}: Pick<FiltersProps, "filter" | "onFilter" | "traders" | "maps">) {
  const { t } = useTranslation();
  const set = <K extends keyof QuestFilter>(key: K, value: QuestFilter[K]) => onFilter({ ...filter, [key]: value });
  return (
    <>
      <label className="va-qfilters__field">
        <span>{t("quests.filters.status")}</span>
        <select className="va-select" name="quest_status" value={filter.status} onChange={(e) => set("status", e.target.value as QuestFilter["status"])}>
          {STATUS_FILTERS.map((s) => (
            <option key={s} value={s}>
              {s === "all" ? t("quests.filters.all") : s === "notDone" ? t("quests.filters.notDone") : t(`quests.state.${s}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="va-qfilters__field">
        <span>{t("quests.filters.trader")}</span>
        <select className="va-select" name="quest_trader" value={filter.trader} onChange={(e) => set("trader", e.target.value)}>
          <option value="">{t("quests.filters.allTraders")}</option>
          {traders.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      <label className="va-qfilters__field">
        <span>{t("quests.filters.map")}</span>
        <select className="va-select" name="quest_map" value={filter.map} onChange={(e) => set("map", e.target.value)}>
          <option value="">{t("quests.filters.allMaps")}</option>
          {maps.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      <div className="va-qfilters__checks">
        {(["kappa", "kappaAll", "lightkeeper"] as const).map((k) => (
          <label className="va-check" key={k}>
            <input type="checkbox" name={`quest_${k}`} checked={filter[k]} onChange={(e) => set(k, e.target.checked)} />
            {t(`quests.filters.${k}`)}
          </label>
        ))}
      </div>
    </>
  );
});
