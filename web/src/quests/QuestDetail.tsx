// The detail of one quest: its trader, map, level and status, what it asks in short, the status
// correction, its objectives with their counters, and what it needs and unlocks.
import type { ReactNode, Ref } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { dataWordText } from "../i18n";
import type { Task, TaskObjective } from "../viewHooks/parsers";
import { relativeAge } from "../viewHooks/datasets";
import { questSummary, requiredItems, type MapNamer, type QuestRecord, type QuestState } from "./logic";
import { QuestTags, StateChip } from "./parts";
export interface DetailProps {
  task: Task;
  tasks: ReadonlyMap<string, Task>;
  states: ReadonlyMap<string, QuestState>;
  record: QuestRecord | null;
  now: number;
  mapName: MapNamer;
  itemName: (id: string) => string | undefined;
  counter: (objective: TaskObjective) => number;
  onCounter: (objective: TaskObjective, step: 1 | -1) => void;
  onStatus: (status: "active" | "done" | "failed" | "none") => void;
  onSelect: (id: string) => void;
  onLink: (kind: "site" | "fandom" | "youtube") => void;
  hasSite: boolean;
  hasFandom: boolean;
  headingRef: Ref<HTMLHeadingElement>;
}

function Row({ name, children }: { name: ReactNode; children: ReactNode }) {
  return (
    <>
      <dt>{name}</dt>
      <dd>{children}</dd>
    </>
  );
}

const requirementText = (t: TFunction, status: readonly string[]): string =>
  (status.length === 0 ? ["complete"] : status)
    .map((s) => dataWordText(t, "quests.req.states", s, s))
    .join(t("quests.req.or"));

export function QuestDetail(p: DetailProps) {
  const { t } = useTranslation();
  const { task, record } = p;
  const state = p.states.get(task.id) ?? "locked";
  const summary = questSummary(task, {
    step: (k) => t(`quests.summary.${k}`),
    more: (count) => t("quests.summary.more", { count }),
    map: p.mapName,
    item: p.itemName,
  });
  const items = requiredItems(task);
  const manual = ["active", "done", "failed"] as const;
  return (
    <article className="va-qdetail" aria-labelledby={`va-qdetail-${task.id}`}>
      <header>
        <h3 id={`va-qdetail-${task.id}`} tabIndex={-1} ref={p.headingRef}>
          {task.name} <QuestTags task={task} />
        </h3>
        <dl className="va-kv">
          <Row name={t("quests.detail.trader")}>{task.trader_name}</Row>
          <Row name={t("quests.detail.map")}>{task.map !== null ? p.mapName(task.map, task.map_name) : t("quests.detail.anyMap")}</Row>
          {(task.min_level ?? 0) > 0 && <Row name={t("quests.detail.level")}>{task.min_level}</Row>}
          <Row name={t("quests.detail.status")}>
            <StateChip state={state} />
            {record &&
              ` · ${t("quests.detail.recorded", {
                source: t(`quests.source.${record.source}`),
                age: relativeAge(p.now - record.at_ms, t),
              })}`}
          </Row>
        </dl>
      </header>

      {summary !== null && (
        <section className="va-qdetail__summary">
          <h4>{t("quests.summary.title")}</h4>
          <p>{summary}</p>
        </section>
      )}

      <fieldset className="va-qdetail__manual">
        <legend>{t("quests.manual.legend")}</legend>
        <p className="va-note">{t("quests.manual.hint")}</p>
        <div className="va-actions">
          {manual.map((s) => (
            <button
              key={s}
              type="button"
              className="va-btn"
              data-action="set-status"
              data-status={s}
              aria-pressed={record?.status === s}
              onClick={() => record?.status !== s && p.onStatus(s)}
            >
              {t(`quests.state.${s}`)}
            </button>
          ))}
          <button type="button" className="va-btn va-btn--ghost" data-action="reset-status" disabled={!record} onClick={() => p.onStatus("none")}>
            {t("quests.manual.reset")}
          </button>
        </div>
      </fieldset>

      <section className="va-qdetail__objectives">
        <h4>{t("quests.detail.objectives")}</h4>
        {task.objectives.length === 0 ? (
          <p className="va-note">{t("quests.detail.noObjectives")}</p>
        ) : (
          <ul className="va-list">
            {task.objectives.map((o) => {
              const target = o.count ?? 0;
              const value = Math.min(p.counter(o), target);
              return (
                <li key={o.id} data-objective={o.id}>
                  <span>
                    {o.description}
                    {o.optional && ` (${t("quests.detail.optional")})`}
                  </span>
                  {target >= 1 && (
                    <span className="va-qcounter">
                      <button
                        type="button"
                        className="va-btn va-btn--ghost"
                        data-action="decrease"
                        aria-label={t("quests.detail.decrease")}
                        disabled={value <= 0}
                        onClick={() => p.onCounter(o, -1)}
                      >
                        −
                      </button>
                      <output aria-live="polite">
                        {value}/{target}
                      </output>
                      <button
                        type="button"
                        className="va-btn va-btn--ghost"
                        data-action="increase"
                        aria-label={t("quests.detail.increase")}
                        disabled={value >= target}
                        onClick={() => p.onCounter(o, 1)}
                      >
                        +
                      </button>
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </section>

      {items.length > 0 && (
        <section className="va-qdetail__items">
          <h4>{t("quests.detail.items")}</h4>
          <ul className="va-list">
            {items.map((line) => {
              const names = line.itemIds.map(p.itemName).filter((n): n is string => n !== undefined);
              return (
                <li key={line.key}>
                  {names.length > 0 ? names.join(" / ") : line.description} ×{line.count}
                  {line.foundInRaid && <span className="va-qtag">{t("quests.detail.fir")}</span>}
                </li>
              );
            })}
          </ul>
        </section>
      )}

      <section className="va-qdetail__prereqs">
        <h4>{t("quests.detail.prereqs")}</h4>
        {task.requires.length === 0 ? (
          <p className="va-note">{t("quests.detail.noPrereqs")}</p>
        ) : (
          <ul className="va-list">
            {task.requires.map((req, i) => {
              const other = p.tasks.get(req.task_id);
              const must = t("quests.req.must", { states: requirementText(t, req.status) });
              return (
                <li key={`${req.task_id}-${i}`}>
                  {other ? (
                    <button type="button" className="va-qprereq" data-action="select-prereq" onClick={() => p.onSelect(other.id)}>
                      <b>{other.name}</b> {must} · {t("quests.detail.now")}: <StateChip state={p.states.get(other.id) ?? "locked"} />
                    </button>
                  ) : (
                    <span>
                      <b>{t("quests.detail.unknownTask")}</b> {must}
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </section>

      <section className="va-qdetail__links">
        <h4>{t("quests.detail.links")}</h4>
        <div className="va-actions">
          {p.hasSite && (
            <button type="button" className="va-btn" data-action="link-site" onClick={() => p.onLink("site")}>
              {t("quests.detail.siteWiki")}
            </button>
          )}
          {p.hasFandom && (
            <button type="button" className="va-btn" data-action="link-fandom" onClick={() => p.onLink("fandom")}>
              {t("quests.detail.fandom")}
            </button>
          )}
          <button type="button" className="va-btn" data-action="link-youtube" onClick={() => p.onLink("youtube")}>
            {t("quests.detail.youtube")}
          </button>
        </div>
      </section>
    </article>
  );
}
