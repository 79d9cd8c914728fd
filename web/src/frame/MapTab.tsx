// The map tab's frame around the map view: the current map with the live position, the raw game
// coordinates when the map has no drawing yet, or a note when no map is chosen.
import { useSyncExternalStore, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { fixAgeSeconds, fixOpacity } from "../shared/fixAge";
import type { PositionFix, StateSnapshot } from "../shared/hooks";
import { onMapsPackChange } from "../shared/mapsPack";
import { useNow } from "../viewHooks/settings";
import type { MapViewProps } from "./views";

/** A coordinate rounded to at most two decimals, written without trailing zeros. */
export const coordinateText = (v: number): string => String(Math.round(v * 100) / 100 || 0);

export function RawCoordinates({ fix }: { fix: PositionFix }) {
  const { t } = useTranslation();
  return (
    <div className="va-rawcoords">
      <p className="va-rawcoords__caption">{t("map.rawCoords")}</p>
      <p className="va-rawcoords__values">
        X {coordinateText(fix.game_x)} · Y {coordinateText(fix.game_y)} · Z {coordinateText(fix.game_z)}
      </p>
      <p className="va-rawcoords__heading">
        {t("map.heading")} {Math.round(fix.heading)}°
      </p>
    </div>
  );
}

// The map tab is drawn again whenever the loaded map pack's file list is replaced.
let packGeneration = 0;
const subscribePack = (notify: () => void) =>
  onMapsPackChange(() => {
    packGeneration++;
    notify();
  });
const packSnapshot = () => packGeneration;

export interface MapTabProps {
  state: StateSnapshot;
  MapView?: ComponentType<MapViewProps>;
}

/** The map tab keeps a one-second clock for the fading of an ageing position. */
export function MapTab({ state, MapView }: MapTabProps) {
  const { t } = useTranslation();
  const now = useNow();
  useSyncExternalStore(subscribePack, packSnapshot);
  if (state.map_id === null) {
    return (
      <div className="va-empty">
        <p>{t("app.noMap")}</p>
      </div>
    );
  }
  if (!MapView) return null;
  const fix = state.last_fix;
  return (
    <MapView
      mapId={state.map_id}
      fix={fix}
      floor={fix?.floor ?? undefined}
      fixOpacity={fix ? fixOpacity(fixAgeSeconds(now, fix.received_at_ms)) : 1}
      layersDefaultOpen={false}
      hideEmptyLayers
      notReadyExtra={!state.has_drawing && fix ? <RawCoordinates fix={fix} /> : undefined}
    />
  );
}
