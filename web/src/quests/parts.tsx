// The pieces of the quests view: state chips, the Kappa and Lightkeeper board, the keys panel and
// the quest list with its keyboard row. The detail of one quest is in QuestDetail.tsx.
import { memo, startTransition, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import type { Task } from "../viewHooks/parsers";
import {
  keyCount,
  type BoardCounts,
  type KeyGroup,
  QUEST_STATES,
  type MapNamer,
  type QuestState,
} from "./logic";

const STATE_ICONS: Readonly<Record<QuestState, string>> = {
  active: "M8 5v14l11-7Z",
  available: "M12 4a8 8 0 1 1 0 16a8 8 0 1 1 0-16Z",
  locked: "M7 11V8a5 5 0 0 1 10 0v3 M5 11h14v9H5Z",
  done: "M5 12.5l4.5 4.5L19 7.5",
  failed: "M6 6l12 12 M18 6 6 18",
};

/** The state chip's drawing and text; rows pass the text so they need no hook of their own. */
function Chip({ state, label }: { state: QuestState; label: string }) {
  return (
    <span className="va-qchip" data-state={state}>
      <svg viewBox="0 0 24 24" aria-hidden="true" focusable="false">
        <path d={STATE_ICONS[state]} />
      </svg>
      {label}
    </span>
  );
}

export function StateChip({ state }: { state: QuestState }) {
  const { t } = useTranslation();
  return <Chip state={state} label={t(`quests.state.${state}`)} />;
}

interface TagTexts {
  kappa: string;
  lk: string;
  lightkeeper: string;
}

const tagTexts = (t: TFunction): TagTexts => ({
  kappa: t("quests.tags.kappa"),
  lk: t("quests.tags.lk"),
  lightkeeper: t("quests.tags.lightkeeper"),
});

function Tags({ task, texts }: { task: Task; texts: TagTexts }) {
  return (
    <>
      {task.kappa_required && <span className="va-qtag">{texts.kappa}</span>}
      {task.lightkeeper_required && (
        <span className="va-qtag" aria-label={texts.lightkeeper} title={texts.lightkeeper}>
          {texts.lk}
        </span>
      )}
    </>
  );
}

export function QuestTags({ task }: { task: Task }) {
  const { t } = useTranslation();
  return <Tags task={task} texts={tagTexts(t)} />;
}

export type BoardRow = keyof BoardCounts;
const BOARD_ROWS: readonly BoardRow[] = ["kappa", "kappaAll", "lightkeeper"];

// The board, the keys panel and the list are drawn again only when their own inputs change, so a
// keystroke in the search box does not redo their texts.
export const QuestBoard = memo(function QuestBoard({ counts, onShow }: { counts: BoardCounts; onShow: (row: BoardRow) => void }) {
  const { t } = useTranslation();
  const heading = useId();
  return (
    <section className="va-qboard" aria-labelledby={heading}>
      <h3 id={heading}>{t("quests.board.title")}</h3>
      {BOARD_ROWS.map((row) => {
        const { done, total } = counts[row];
        const pct = total === 0 ? 0 : Math.round((done / total) * 100);
        const left = total - done;
        return (
          <div className="va-qboard__row" key={row} data-row={row}>
            <span className="va-qboard__name">{t(`quests.board.${row}`)}</span>
            <progress className="va-progress" max={100} value={pct} aria-label={t(`quests.board.${row}`)} />
            <span className="va-qboard__count">{t("quests.board.progress", { done, total })}</span>
            <span className="va-qboard__left">{t("quests.board.remaining", { n: left })}</span>
            <button type="button" className="va-btn va-btn--ghost" data-action="show-remaining" disabled={left === 0} onClick={() => onShow(row)}>
              {t("quests.board.show")}
            </button>
          </div>
        );
      })}
    </section>
  );
});

export const KeysPanel = memo(function KeysPanel({
  groups,
  itemName,
  mapName,
  onFirstOpen,
}: {
  groups: KeyGroup[];
  itemName: (id: string) => string | undefined;
  mapName: MapNamer;
  onFirstOpen: () => void;
}) {
  const { t } = useTranslation();
  return (
    <details
      className="va-details va-qkeys"
      onToggle={(e) => {
        if ((e.target as HTMLDetailsElement).open) onFirstOpen();
      }}
    >
      <summary>{t("quests.keys.title", { count: keyCount(groups) })}</summary>
      {groups.length === 0 ? (
        <p className="va-note">{t("quests.keys.none")}</p>
      ) : (
        groups.map((g) => (
          <div className="va-qkeys__group" key={g.map ?? ""}>
            <h4>{g.map === null ? t("quests.keys.anyMap") : mapName(g.map)}</h4>
            <ul className="va-list">
              {g.keys.map((k) => (
                <li key={k.id}>
                  <b>{itemName(k.id) ?? t("quests.keys.loading")}</b>{" "}
                  <span className="va-note">{t("quests.keys.for", { names: k.quests.join(", ") })}</span>
                </li>
              ))}
            </ul>
          </div>
        ))
      )}
    </details>
  );
});

export const rowId = (taskId: string) => `va-quest-${taskId}`;

/** New rows drawn at once when the list appears or its rows change; more than a tall window shows. */
export const FIRST_ROWS = 24;

/** Rows added in each later step, so no step holds the page for long. */
export const MORE_ROWS = 60;

/**
 * How many of the list's first rows to draw at once: all that are drawn already and up to
 * `FIRST_ROWS` new ones.
 */
export function firstDrawn(tasks: readonly Task[], drawn: ReadonlySet<string>): number {
  let fresh = 0;
  for (let i = 0; i < tasks.length; i++) if (!drawn.has(tasks[i].id) && ++fresh > FIRST_ROWS) return i;
  return tasks.length;
}

/**
 * The row reachable with Tab: the selected row when it is shown, else the shown row nearest to
 * the selected quest in the unfiltered order (a tie goes to the later one), else the first row.
 */
export function keyboardRow(shown: readonly Task[], order: readonly Task[], selected: string | null): number {
  if (shown.length === 0) return -1;
  if (selected === null) return 0;
  const at = shown.findIndex((t) => t.id === selected);
  if (at >= 0) return at;
  const position = new Map(order.map((t, i) => [t.id, i]));
  const target = position.get(selected);
  if (target === undefined) return 0;
  let best = 0;
  let bestDistance = Infinity;
  shown.forEach((t, i) => {
    const p = position.get(t.id);
    if (p === undefined) return;
    const d = Math.abs(p - target);
    if (d < bestDistance || (d === bestDistance && p > target)) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

interface RowProps {
  task: Task;
  state: QuestState;
  selected: boolean;
  tabbable: boolean;
  meta: string;
  chip: string;
  tags: TagTexts;
  onSelect: (id: string) => void;
}

// Rows are drawn again only when something they show changes, so typing in the search box costs
// only the rows that come and go.
const QuestRow = memo(function QuestRow({ task, state, selected, tabbable, meta, chip, tags, onSelect }: RowProps) {
  return (
    <div
      id={rowId(task.id)}
      role="option"
      // WebKitGTK gives an option no name from its content, so a screen reader would hear an
      // empty row; the name carries the quest and its state.
      aria-label={`${task.name}, ${chip}`}
      aria-selected={selected}
      tabIndex={tabbable ? 0 : -1}
      className="va-qrow"
      data-task={task.id}
      onClick={() => onSelect(task.id)}
    >
      <span className="va-qrow__name">{task.name}</span>
      <Chip state={state} label={chip} />
      <span className="va-qrow__meta">{meta}</span>
      <span className="va-qrow__tags">
        <Tags task={task} texts={tags} />
      </span>
    </div>
  );
});

export const QuestList = memo(function QuestList({
  tasks,
  order,
  states,
  selected,
  onSelect,
  mapName,
}: {
  tasks: readonly Task[];
  order: readonly Task[];
  states: ReadonlyMap<string, QuestState>;
  selected: string | null;
  onSelect: (id: string) => void;
  mapName: MapNamer;
}) {
  const { t } = useTranslation();
  const list = useRef<HTMLDivElement>(null);
  const tabRow = keyboardRow(tasks, order, selected);
  // Rows already on the page stay and at most the first screenfuls of new rows are drawn at once:
  // the rest follow in steps, each in a transition that yields to input, so a long list is usable
  // before all of its rows exist and a keystroke that brings hundreds of rows back costs one frame.
  const onPage = useRef<ReadonlySet<string>>(new Set());
  const [grown, setGrown] = useState<{ tasks: readonly Task[]; count: number } | null>(null);
  const count = grown !== null && grown.tasks === tasks ? grown.count : firstDrawn(tasks, onPage.current);
  useEffect(() => {
    if (count < tasks.length) startTransition(() => setGrown({ tasks, count: count + MORE_ROWS }));
  }, [tasks, count]);
  let drawn = count >= tasks.length ? tasks : tasks.slice(0, count);
  // The row reachable with Tab is always there.
  if (tabRow >= count) drawn = [...drawn, tasks[tabRow]];
  const tabId = tasks[tabRow]?.id;
  useLayoutEffect(() => {
    onPage.current = new Set(drawn.map((task) => task.id));
  });
  const tags = useMemo(() => tagTexts(t), [t]);
  const chips = useMemo(
    () => Object.fromEntries(QUEST_STATES.map((s) => [s, t(`quests.state.${s}`)])) as Record<QuestState, string>,
    [t],
  );
  const metas = useMemo(() => {
    const out = new Map<string, string>();
    for (const task of order) out.set(task.id, task.map !== null ? `${task.trader_name} · ${mapName(task.map, task.map_name)}` : task.trader_name);
    return out;
  }, [order, mapName]);

  const choose = (index: number) => {
    const at = Math.max(0, Math.min(tasks.length - 1, index));
    const task = tasks[at];
    if (!task) return;
    // A row further down than the steps have reached is drawn first, so it can take the focus.
    if (at >= count) flushSync(() => setGrown({ tasks, count: tasks.length }));
    onSelect(task.id);
    document.getElementById(rowId(task.id))?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const from = tasks.findIndex((task) => rowId(task.id) === (document.activeElement as HTMLElement | null)?.id);
    const at = from >= 0 ? from : tabRow;
    const moves: Record<string, number> = { ArrowDown: at + 1, ArrowUp: at - 1, PageDown: at + 10, PageUp: at - 10, Home: 0, End: tasks.length - 1 };
    if (e.key in moves) choose(moves[e.key]);
    else if (e.key === "Enter" || e.key === " ") choose(at);
    else return;
    e.preventDefault();
  };

  // A selection made elsewhere (a prerequisite, the board) is scrolled into view.
  useEffect(() => {
    if (selected === null || !list.current || list.current.contains(document.activeElement)) return;
    document.getElementById(rowId(selected))?.scrollIntoView({ block: "nearest" });
  }, [selected]);

  return (
    <div className="va-qlist" role="listbox" aria-label={t("quests.list.label")} ref={list} onKeyDown={onKeyDown}>
      {drawn.map((task) => {
        const state = states.get(task.id) ?? "locked";
        return (
          <QuestRow
            key={task.id}
            task={task}
            state={state}
            selected={task.id === selected}
            tabbable={task.id === tabId}
            meta={metas.get(task.id) ?? task.trader_name}
            chip={chips[state]}
            tags={tags}
            onSelect={onSelect}
          />
        );
      })}
    </div>
  );
});
