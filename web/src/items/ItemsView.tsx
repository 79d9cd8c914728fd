// The Items tab: one search over the game's items in every loaded language with prices, size and
// uses, the player's needs list from open quests and unbuilt hideout levels, and the control for
// the built hideout levels. Everything is read through the data commands; the built levels are
// stored by the shell in the settings record.
import { memo, useDeferredValue, useEffect, useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { useDataset, type DatasetHook } from "../viewHooks/datasets";
import { FreshnessBadge, LoadingSkeleton, NoDataPanel } from "../viewHooks/components";
import { parseItems, parseTasks, type Item } from "../viewHooks/parsers";
import { formatRoubles, parseHideout, parsePrices, perCellPrice, type HideoutStation, type ItemPrice } from "../prices";
import { deriveTaskStates, ModeControl, questMode, useQuestProgress, type GameMode } from "../quests";
import type { ItemsViewProps } from "../frame/views";
import { buildItemSearchIndex, findItems, languagesForText, type SearchHit } from "./search";
import { collectNeeds, itemRecords, levelChoices, itemUses, priceMap, shownLevel, type ItemUse, type Need } from "./logic";
import "./items.css";

/** How long typing must pause before the text is searched. */
export const SEARCH_DEBOUNCE_MS = 150;

const DASH = "—";
type ExtraLanguage = "tr" | "ru";

const dataOf = <T,>(hook: DatasetHook<T>): T | null => (hook.state.kind === "ready" ? hook.state.data : null);

/** The value as it stood once it had not changed for `ms`. */
function useDebounced<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const id = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(id);
  }, [value, ms]);
  return settled;
}

export function ItemsView({ lang, sessionPve, hideoutLevels, onHideoutLevels, onOpenDiagnostics }: ItemsViewProps) {
  const { t } = useTranslation();

  // The player's choice of game mode holds until the session's own mode changes.
  const [choice, setChoice] = useState<GameMode | null>(null);
  const [session, setSession] = useState(sessionPve);
  if (session !== sessionPve) {
    setSession(sessionPve);
    setChoice(null);
  }
  const mode = questMode(choice, sessionPve);

  // Typed Turkish or Cyrillic letters add that language's item list for the rest of the view's life.
  const [input, setInput] = useState("");
  const searchText = useDebounced(input, SEARCH_DEBOUNCE_MS);
  const deferredText = useDeferredValue(searchText);
  const [extra, setExtra] = useState<ReadonlySet<ExtraLanguage>>(() => new Set());
  useEffect(() => {
    const wanted = languagesForText(searchText).filter((l): l is ExtraLanguage => l !== "en");
    if (wanted.some((l) => !extra.has(l))) setExtra((old) => new Set([...old, ...wanted]));
  }, [searchText, extra]);

  const en = useDataset("get_items", { lang: "en" }, parseItems);
  const tr = useDataset("get_items", { lang: "tr" }, parseItems, lang === "tr" || extra.has("tr"));
  const ru = useDataset("get_items", { lang: "ru" }, parseItems, lang === "ru" || extra.has("ru"));
  const prices = useDataset("get_prices", { mode }, parsePrices);
  const tasks = useDataset("get_tasks", { lang, mode }, parseTasks);
  const hideout = useDataset("get_hideout", { lang }, parseHideout);
  const progress = useQuestProgress(mode);

  const enList = dataOf(en);
  const trList = dataOf(tr);
  const ruList = dataOf(ru);
  const index = useMemo(() => buildItemSearchIndex({ en: enList, tr: trList, ru: ruList }, lang), [enList, trList, ruList, lang]);
  const records = useMemo(() => itemRecords({ en: enList, tr: trList, ru: ruList }), [enList, trList, ruList]);
  const hits = useMemo(() => findItems(index, deferredText), [index, deferredText]);

  const priceList = dataOf(prices);
  const pricesById = useMemo(() => priceMap(priceList), [priceList]);
  const pricesHidden = prices.state.kind === "ready" && prices.state.freshness === "hidden";

  const taskList = dataOf(tasks);
  const stations = dataOf(hideout);
  const uses = useMemo(() => itemUses(taskList ?? [], stations ?? []), [taskList, stations]);
  const record = progress.state.kind === "ready" ? progress.state.progress : null;
  const questsKnown = taskList !== null && record !== null;
  const states = useMemo(() => deriveTaskStates(taskList ?? [], record), [taskList, record]);
  // The shell hands over a fresh copy of the stored levels on every render; compare by content.
  const levelsKey = JSON.stringify(hideoutLevels);
  const built = useMemo(() => JSON.parse(levelsKey) as Record<string, number>, [levelsKey]);
  const needs = useMemo(
    () =>
      collectNeeds({
        tasks: questsKnown ? taskList : null,
        states,
        stations,
        built,
        nameOf: (id) => index.display.get(id)?.name,
        lang,
      }),
    [questsKnown, taskList, states, stations, built, index, lang],
  );

  const own = { en, tr, ru }[lang];
  let body;
  if (own.state.kind === "error") {
    body = (
      <div className="va-qmsg" data-state="error" role="alert">
        <p>
          {t("items.error")}
          {own.state.code !== null && ` ${t("common.errorCode", { code: own.state.code })}`}
        </p>
        <div className="va-qmsg__actions">
          <button type="button" className="va-btn va-btn--primary" data-action="retry" onClick={own.retry}>
            {t("common.retry")}
          </button>
          <button type="button" className="va-btn" data-action="open-diagnostics" onClick={onOpenDiagnostics}>
            {t("quests.openDiagnostics")}
          </button>
        </div>
      </div>
    );
  } else if (own.state.kind === "empty" || (own.state.kind === "ready" && own.state.data.length === 0)) {
    body = <NoDataPanel section="items" datasetKey={own.key} requested={own.requested} onRetry={own.retry} onOpenDiagnostics={onOpenDiagnostics} />;
  } else if (own.state.kind === "loading") {
    body = <LoadingSkeleton className="va-qloading va-iloading" text={t("items.loading")} lines={6} />;
  } else {
    const searching = deferredText.trim() !== "";
    body = (
      <div className="va-items__scroll">
        <section className="va-isection" aria-labelledby="va-items-search">
          <h2 id="va-items-search">{t("items.search.title")}</h2>
          <SearchField value={input} onChange={setInput} />
          {pricesHidden && <p className="va-warn va-iwarn">{t("items.pricesHidden")}</p>}
          <p className="va-note va-icount" role="status" aria-live="polite">
            {searching ? t("items.search.count", { count: hits.length }) : ""}
          </p>
          {searching && hits.length === 0 && <p className="va-inone">{t("items.search.none")}</p>}
          {hits.length > 0 && (
            <ResultsTable hits={hits} lang={lang} records={records} prices={pricesById} uses={uses} pricesHidden={pricesHidden} busy={deferredText !== searchText} />
          )}
        </section>
        <NeedsSection
          needs={needs}
          available={questsKnown || stations !== null}
          nameOf={(id) => index.display.get(id)?.name ?? id}
        />
        {stations !== null && stations.length > 0 && <HideoutLevels stations={stations} built={built} onChange={onHideoutLevels} />}
      </div>
    );
  }

  return (
    <div className="va-items" data-mode={mode}>
      <div className="va-qtoolbar">
        <ModeControl mode={mode} onMode={setChoice} />
        <PricesState hook={prices} />
      </div>
      {body}
    </div>
  );
}

function PricesState({ hook }: { hook: DatasetHook<ItemPrice[]> }) {
  const { t } = useTranslation();
  const s = hook.state;
  if (s.kind === "error") {
    return (
      <span className="va-note va-iprices" data-state="error">
        {t("items.pricesError")}
        {s.code !== null && ` ${t("common.errorCode", { code: s.code })}`}
      </span>
    );
  }
  if (s.kind !== "ready" && s.kind !== "empty") return null;
  return (
    <span className="va-note va-iprices" data-state={s.kind}>
      {t("items.prices")}:{" "}
      {s.kind === "ready" ? <FreshnessBadge fetchedAtMs={s.fetchedAtMs} freshness={s.freshness} /> : <FreshnessBadge fetchedAtMs={null} freshness="none" />}
    </span>
  );
}

function SearchField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const { t } = useTranslation();
  const id = useId();
  return (
    <div className="va-isearch">
      <label htmlFor={`${id}-field`}>{t("items.search.label")}</label>
      <input
        id={`${id}-field`}
        className="va-input"
        type="search"
        name="item_search"
        autoComplete="off"
        spellCheck={false}
        aria-describedby={`${id}-hint`}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <p id={`${id}-hint`} className="va-note">
        {t("items.search.hint")}
      </p>
    </div>
  );
}

interface ResultsProps {
  hits: SearchHit[];
  lang: string;
  records: ReadonlyMap<string, Item>;
  prices: ReadonlyMap<string, ItemPrice>;
  uses: ReadonlyMap<string, ItemUse[]>;
  pricesHidden: boolean;
  busy: boolean;
}

function ResultsTable({ hits, lang, records, prices, uses, pricesHidden, busy }: ResultsProps) {
  const { t } = useTranslation();
  return (
    <div className="va-table-wrap va-iresults" aria-busy={busy}>
      <table className="va-table va-itable" aria-labelledby="va-items-search">
        <thead>
          <tr>
            <th scope="col">{t("items.table.item")}</th>
            <th scope="col" className="va-num">
              {t("items.table.flea")}
            </th>
            <th scope="col" className="va-num">
              {t("items.table.avg")}
            </th>
            <th scope="col" className="va-num">
              {t("items.table.cell")}
            </th>
            <th scope="col">{t("items.table.trader")}</th>
            <th scope="col">{t("items.table.size")}</th>
            <th scope="col">{t("items.table.uses")}</th>
          </tr>
        </thead>
        <tbody>
          {hits.map((hit) => (
            <ResultRow
              key={hit.id}
              hit={hit}
              lang={lang}
              record={records.get(hit.id)}
              price={pricesHidden ? undefined : prices.get(hit.id)}
              uses={uses.get(hit.id)}
            />
          ))}
        </tbody>
      </table>
    </div>
  );
}

interface RowProps {
  hit: SearchHit;
  lang: string;
  record: Item | undefined;
  price: ItemPrice | undefined;
  uses: ItemUse[] | undefined;
}

const ResultRow = memo(function ResultRow({ hit, lang, record, price, uses }: RowProps) {
  const money = (v: number | null | undefined) => (v === null || v === undefined ? DASH : formatRoubles(lang, v));
  const cell = record && price ? perCellPrice(price.last_low ?? price.avg24h, record) : null;
  const trader = price?.best_trader;
  return (
    <tr data-item={hit.id} data-lang={hit.lang}>
      <th scope="row" className="va-iname">
        <span>{hit.name}</span> <span className="va-ishort">{hit.short_name}</span>
      </th>
      <td className="va-num">{money(price?.last_low)}</td>
      <td className="va-num">{money(price?.avg24h)}</td>
      <td className="va-num">{money(cell)}</td>
      <td>
        {trader ? (
          <>
            {trader.trader_name} · <span className="va-nowrap">{formatRoubles(lang, trader.price_rub)}</span>
          </>
        ) : (
          DASH
        )}
      </td>
      <td className="va-num">{record ? `${record.width}×${record.height}` : DASH}</td>
      <td className="va-iuses">
        <Uses uses={uses ?? []} />
      </td>
    </tr>
  );
});

function useText(t: TFunction, use: ItemUse): string {
  const where = use.kind === "task" ? t("items.needs.task", { name: use.name }) : t("items.needs.hideout", { name: use.name, level: use.level });
  return `${where} ${t("items.needs.count", { n: use.count })}${use.fir ? ` · ${t("items.uses.fir")}` : ""}`;
}

/** Up to two uses are listed as they are; more fold into a disclosure. */
function Uses({ uses }: { uses: ItemUse[] }) {
  const { t } = useTranslation();
  if (uses.length === 0) return <>{DASH}</>;
  const list = (
    <ul className="va-iuselist">
      {uses.map((u, i) => (
        <li key={i} data-kind={u.kind}>
          {useText(t, u)}
        </li>
      ))}
    </ul>
  );
  if (uses.length <= 2) return list;
  return (
    <details className="va-details">
      <summary>{t("items.uses.summary", { count: uses.length })}</summary>
      {list}
    </details>
  );
}

function NeedsSection({ needs, available, nameOf }: { needs: Need[]; available: boolean; nameOf: (id: string) => string }) {
  const { t } = useTranslation();
  let content;
  if (!available) content = <p className="va-note">{t("items.needs.noData")}</p>;
  else if (needs.length === 0) content = <p className="va-empty va-ineeds__empty">{t("items.needs.empty")}</p>;
  else {
    content = (
      <ul className="va-ineeds">
        {needs.map((n) => (
          <li key={`${n.fir ? 1 : 0}|${n.item_id}`} data-item={n.item_id} data-fir={n.fir}>
            <span className="va-ineeds__count">{t("items.needs.count", { n: n.count })}</span>
            <span className="va-ineeds__main">
              <span className="va-ineeds__name">{nameOf(n.item_id)}</span>
              {n.fir && <span className="va-itag">{t("quests.detail.fir")}</span>}
              <span className="va-ineeds__sources">
                {n.sources
                  .map((s) => (s.kind === "task" ? t("items.needs.task", { name: s.name }) : t("items.needs.hideout", { name: s.name, level: s.level })))
                  .join(" · ")}
              </span>
            </span>
          </li>
        ))}
      </ul>
    );
  }
  return (
    <section className="va-isection" aria-labelledby="va-items-needs">
      <h2 id="va-items-needs">{t("items.needs.title")}</h2>
      <p className="va-note">{t("items.needs.body")}</p>
      {content}
    </section>
  );
}

interface HideoutProps {
  stations: HideoutStation[];
  built: Readonly<Record<string, number>>;
  onChange: (levels: Record<string, number>) => void;
}

/** One choice per station; the shown value follows the stored record, so a failed save shows no change. */
function HideoutLevels({ stations, built, onChange }: HideoutProps) {
  const { t } = useTranslation();
  const id = useId();
  return (
    <section className="va-isection" aria-labelledby="va-items-hideout">
      <h2 id="va-items-hideout">{t("items.hideout.title")}</h2>
      <p className="va-note">{t("items.hideout.body")}</p>
      <div className="va-ihideout">
        {stations.map((s, i) => (
          <div className="va-ihideout__row" key={s.id}>
            <label htmlFor={`${id}-${i}`}>{s.name}</label>
            <select
              id={`${id}-${i}`}
              className="va-select"
              data-station={s.id}
              value={shownLevel(s, built)}
              onChange={(e) => onChange({ ...built, [s.id]: Number(e.target.value) })}
            >
              {levelChoices(s).map((level) => (
                <option key={level} value={level}>
                  {level === 0 ? t("items.hideout.none") : t("items.hideout.level", { level })}
                </option>
              ))}
            </select>
          </div>
        ))}
      </div>
    </section>
  );
}
