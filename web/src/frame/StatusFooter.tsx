// The one-line status footer: map, phase, game mode, floor, raid clock, position age, data
// freshness and the two folder watchers. It re-renders with the page's one-second clock.
import { useContext, useId, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { dataWordText } from "../i18n";
import { fixAgeSeconds } from "../shared/fixAge";
import type { StateSnapshot } from "../shared/hooks";
import { DatasetReportsContext, worstFreshness, type DatasetReport } from "../viewHooks/datasets";
import { FreshnessBadge } from "../viewHooks/components";
import { useNow } from "../viewHooks/settings";
import { findMap, floorDisplayName } from "../map";
import { raidLeftMs, raidLeftSeconds, raidTimeText } from "./raidClock";

const NO_REPORTS: DatasetReport[] = [];
const noSubscription = () => () => undefined;

export function RaidClock({ startedAtMs, minutes, now }: { startedAtMs: number; minutes: number; now: number }) {
  const { t } = useTranslation();
  const left = raidLeftMs(startedAtMs, minutes, now);
  return (
    <span className="va-status__item va-status__raid" data-raid-left={raidLeftSeconds(left)}>
      {t("status.raidClock")}: <b>{left > 0 ? t("status.raidLeft", { time: raidTimeText(left) }) : t("status.raidOver")}</b>
    </span>
  );
}

export function WatcherHealth({ name, ok, tip }: { name: string; ok: boolean; tip: string }) {
  const tipId = useId();
  return (
    <span
      className={`va-health${ok ? "" : " va-health--warn"}`}
      tabIndex={0}
      title={tip}
      aria-describedby={tipId}
      data-ok={ok}
    >
      {name} {ok ? "✓" : "⚠"}
      <span id={tipId} className="va-sr">
        {tip}
      </span>
    </span>
  );
}

/** The footer keeps its own one-second clock, so only it re-renders every second. */
export function StatusFooter({ state, language }: { state: StateSnapshot; language: string }) {
  const { t } = useTranslation();
  const now = useNow();
  const registry = useContext(DatasetReportsContext);
  const reports = useSyncExternalStore(
    registry ? registry.subscribe.bind(registry) : noSubscription,
    () => (registry ? registry.list() : NO_REPORTS),
  );
  const def = findMap(state.map_id);
  const mapName =
    state.map_id === null ? t("status.noMap") : def ? dataWordText(t, "maps", def.id, def.name.en) : state.map_id;
  const fix = state.last_fix;
  const floor = fix?.floor ?? null;
  const floorName =
    floor === null
      ? null
      : def
        ? floorDisplayName(def, floor, language, t("viewer.floor.ground"))
        : floor === "ground"
          ? t("viewer.floor.ground")
          : floor;
  const data = worstFreshness(reports);
  return (
    <footer className="va-status">
      <span className="va-status__item" data-item="map">
        <b>{mapName}</b>
        {state.map_from_log && ` ${t("status.fromLog")}`}
      </span>
      <span className="va-status__phase" data-phase={state.phase} role="status">
        {t(`status.phase.${state.phase}`)}
      </span>
      {state.pve !== null && (
        <span className="va-status__item" data-item="mode">
          {state.pve ? t("status.pve") : t("status.pvp")}
        </span>
      )}
      {floorName !== null && (
        <span className="va-status__item" data-item="floor">
          {t("viewer.floor.label", { floor: floorName })}
        </span>
      )}
      {state.phase === "InRaid" && state.raid_started_at_ms !== null && state.raid_minutes !== null && (
        <RaidClock startedAtMs={state.raid_started_at_ms} minutes={state.raid_minutes} now={now} />
      )}
      <span className="va-status__item" data-item="fix">
        {fix ? (
          <>
            {t("status.lastFix")}: <b>{t("status.ageSec", { sec: fixAgeSeconds(now, fix.received_at_ms) })}</b>
          </>
        ) : (
          t("status.noFix")
        )}
      </span>
      <span className="va-spacer" />
      {data !== null && (
        <span className="va-status__item" data-item="data">
          {t("status.data")}: <FreshnessBadge fetchedAtMs={data.fetchedAtMs} freshness={data.freshness} now={now} />
        </span>
      )}
      <WatcherHealth
        name={t("status.screenshotsFolder")}
        ok={state.screenshots_watching}
        tip={t(state.screenshots_watching ? "status.screenshotsOk" : "status.screenshotsWarn")}
      />
      <WatcherHealth
        name={t("status.logsFolder")}
        ok={state.logs_watching}
        tip={t(state.logs_watching ? "status.logsOk" : "status.logsWarn")}
      />
    </footer>
  );
}
