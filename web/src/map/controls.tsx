// The cards around the map view: floor choice, themes, rotation, notices, the detail plan, full
// screen, the map key and the credit line. The inputs that act on the map itself are in
// interaction.ts.
import { useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { pickLocalized, type DetailPlan, type DistinctFloor, type MapDefinition, type MapInsets } from "./definition";
import { MAP_KEY_ENTRIES, type MapTheme } from "./artwork";
import { bearingLeft, bearingRight } from "./crs";
import type { ViewerState } from "./viewerState";

/** The community map-data project named in raster-trace credits. */
export const COMMUNITY_PROJECT_NAME = "Derozivo Community Maps";

/** The map key's entries in order, for tests and pages that list them. */
export const MAP_KEY_ENTRY_NAMES: readonly string[] = MAP_KEY_ENTRIES.map(([name]) => name);

export type UpdateViewerState = (change: (s: ViewerState) => ViewerState) => void;

interface FloorCardsProps {
  def: MapDefinition;
  floors: DistinctFloor[];
  insets: MapInsets | null;
  insetsShown: MapInsets | null;
  showFloorCard: boolean;
  selectedFloor: string;
  focusedFloor: string | null;
  collapsed: ReadonlySet<string>;
  floorName: (id: string) => string;
  onSelectFloor: (id: string) => void;
  onFocusFloor: (id: string | null) => void;
  update: UpdateViewerState;
}

/** The floor choice: a plain select, or on a map with insets the floor to focus and the fold-all button. */
export function FloorCards({ def, floors, insets, insetsShown, showFloorCard, selectedFloor, focusedFloor, collapsed, floorName, onSelectFloor, onFocusFloor, update }: FloorCardsProps) {
  const { t } = useTranslation();
  const allCollapsed = insets !== null && insets.groups.every((g) => collapsed.has(g.id));
  return (
    <>
      {showFloorCard && !insets && (
        <div className="vld-floor vld-card">
          <label>
            <span className="vld-card__label">{t("viewer.floorSelect")}</span>
            <select className="vld-select" value={selectedFloor} onChange={(e) => onSelectFloor(e.target.value)}>
              {floors.map((f) => (
                <option key={f.id} value={f.id}>
                  {floorName(f.id)}
                </option>
              ))}
            </select>
          </label>
        </div>
      )}
      {floors.length > 1 && insets && (
        <div className="vld-floor vld-card">
          <label>
            <span className="vld-card__label">{t("viewer.floorFocus")}</span>
            <select className="vld-select" value={focusedFloor ?? ""} onChange={(e) => onFocusFloor(e.target.value === "" ? null : e.target.value)}>
              <option value="">{t("viewer.floorAll")}</option>
              {floors
                .filter((f) => f.id !== "ground")
                .map((f) => (
                  <option key={f.id} value={f.id}>
                    {floorName(f.id)}
                  </option>
                ))}
            </select>
          </label>
          {insetsShown && (
            <button
              type="button"
              className="vld-btn"
              data-action={allCollapsed ? "insets-expand-all" : "insets-collapse-all"}
              onClick={() => update((s) => ({ ...s, collapsed: { ...s.collapsed, [def.id]: allCollapsed ? [] : insets.groups.map((g) => g.id) } }))}
            >
              {t(allCollapsed ? "viewer.insets.expandAll" : "viewer.insets.collapseAll")}
            </button>
          )}
        </div>
      )}
    </>
  );
}

/** The drawing's colour theme. */
export function ThemeCard({ theme, update }: { theme: MapTheme; update: UpdateViewerState }) {
  const { t } = useTranslation();
  return (
    <div className="vld-theme vld-card" role="group" aria-label={t("viewer.theme.label")}>
      <span className="vld-card__label" aria-hidden="true">
        {t("viewer.theme.label")}
      </span>
      {(["night", "day", "plain"] as MapTheme[]).map((each) => (
        <button
          key={each}
          type="button"
          className="vld-seg"
          data-action={`theme-${each}`}
          aria-pressed={theme === each}
          onClick={() => update((s) => ({ ...s, mapTheme: each }))}
        >
          {t(`viewer.theme.${each}`)}
        </button>
      ))}
    </div>
  );
}

/** The rotation card: turn left, right, to an angle or back to north. */
export function RotateCard({ cardRef, bearing, onBearing }: { cardRef: RefObject<HTMLDivElement | null>; bearing: number; onBearing: (b: number) => void }) {
  const { t } = useTranslation();
  return (
    <div ref={cardRef} className="vld-rotate vld-card" role="group" aria-label={t("viewer.rotate.label")} title={t("viewer.rotate.hint")}>
      <button type="button" className="vld-tool" data-action="rotate-left" aria-label={t("viewer.rotate.left")} title={t("viewer.rotate.left")} onClick={() => onBearing(bearingLeft(bearing))}>
        ⟲
      </button>
      <input
        type="range"
        min={0}
        max={359}
        step={1}
        value={Math.round(bearing) % 360}
        aria-label={t("viewer.rotate.angle")}
        onChange={(e) => onBearing(Number(e.target.value))}
      />
      <span className="vld-rotate__value">{Math.round(bearing) % 360}°</span>
      <button type="button" className="vld-tool" data-action="rotate-right" aria-label={t("viewer.rotate.right")} title={t("viewer.rotate.right")} onClick={() => onBearing(bearingRight(bearing))}>
        ⟳
      </button>
      <button type="button" className="vld-tool" data-action="rotate-reset" aria-label={t("viewer.rotate.reset")} title={t("viewer.rotate.reset")} disabled={bearing === 0} onClick={() => onBearing(0)}>
        N
      </button>
    </div>
  );
}

interface NoticesProps {
  drawn: boolean;
  status: MapDefinition["status"];
  floorUndrawn: boolean;
  drawingError: boolean;
  outside: boolean;
  notReadyExtra?: ReactNode;
}

/** What the view says about itself: no drawing yet, a draft map, an undrawn floor, a broken drawing, a player outside. */
export function Notices({ drawn, status, floorUndrawn, drawingError, outside, notReadyExtra }: NoticesProps) {
  const { t } = useTranslation();
  return (
    <div className="vld-notices">
      {!drawn && (
        <div className="vld-notready vld-card" role="status">
          <strong>{t("viewer.notReady")}</strong>
          <p>{t("viewer.notReadyHint")}</p>
          {notReadyExtra}
        </div>
      )}
      {drawn && status !== "ready" && (
        <div className="vld-badge" role="status">
          {t(`viewer.status.${status}`)}
        </div>
      )}
      {floorUndrawn && (
        <div className="vld-floornote vld-card" role="status">
          {t("viewer.floorNoDrawing")}
        </div>
      )}
      {drawn && drawingError && (
        <div className="vld-notready vld-notready--error vld-card" role="alert">
          {t("viewer.drawingError")}
        </div>
      )}
      {outside && (
        <div className="vld-outside vld-card" role="status">
          {t("viewer.outsideBounds")}
        </div>
      )}
    </div>
  );
}

interface DetailCardProps {
  detail: DetailPlan;
  detailOpen: boolean;
  currentFloor: string;
  language: string;
  floorName: (id: string) => string;
  onFloor: (id: string) => void;
  onFocus: () => void;
  onBack: () => void;
}

/** The detail plan's card: its floors, and focusing on it or going back to the whole map. */
export function DetailCard({ detail, detailOpen, currentFloor, language, floorName, onFloor, onFocus, onBack }: DetailCardProps) {
  const { t } = useTranslation();
  return (
    <div className={`vld-detail vld-card${detail.inline ? " vld-detail--inline" : ""}`} role="group" aria-label={detail.name ? pickLocalized(detail.name, language) : t("viewer.detail.floor")}>
      {!detail.inline && detail.name && <h3 className="vld-detail__name">{pickLocalized(detail.name, language)}</h3>}
      <span className="vld-card__label">{t("viewer.detail.floor")}</span>
      <div className="vld-detail__tabs">
        {detail.floors.map((f) => (
          <button key={f} type="button" className="vld-seg" data-action="detail-floor" aria-pressed={currentFloor === f} onClick={() => onFloor(f)}>
            {floorName(f)}
          </button>
        ))}
      </div>
      {detail.inline && (
        <button type="button" className="vld-btn" data-action="detail-focus" title={t("viewer.detail.focusTitle")} onClick={onFocus}>
          {t("viewer.detail.focus")}
        </button>
      )}
      {detailOpen && (
        <button type="button" className="vld-btn" data-action="detail-back" onClick={onBack}>
          {t("viewer.detail.back")}
        </button>
      )}
      {!detail.inline && <p className="vld-detail__hint">{t("viewer.detail.hint")}</p>}
    </div>
  );
}

interface MapKeyProps {
  open: boolean;
  onToggle: () => void;
  mapName: string;
  floorLabel: string | null;
  keyItems: string[];
}

/** The map key of the day theme: the map, the floor and what each colour means. */
export function MapKey({ open: keyOpen, onToggle, mapName, floorLabel, keyItems }: MapKeyProps) {
  const { t } = useTranslation();
  return (
    <div className="vld-key vld-card">
      <button type="button" className="vld-key__head" data-action="toggle-key" aria-expanded={keyOpen} title={t("viewer.key.toggle")} onClick={onToggle}>
        {t("viewer.key.title")}
      </button>
      {keyOpen && (
        <div className="vld-key__body">
          <div className="vld-key__map">{mapName}</div>
          {floorLabel !== null && <div className="vld-key__floor">{floorLabel}</div>}
          <div className="vld-key__brand">{t("viewer.key.brand")}</div>
          <ul className="vld-key__items">
            {keyItems.map((item) => (
              <li key={item}>
                <span className={`vld-key__swatch vld-key__swatch--${item}`} aria-hidden="true" />
                {t(`viewer.key.items.${item}`)}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

/** The drawing's credit: a short line that opens the whole text. */
export function Attribution({ rasterTrace, author }: { rasterTrace: boolean; author: string }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const short = rasterTrace
    ? author === "" || author.toLowerCase() === COMMUNITY_PROJECT_NAME.toLowerCase()
      ? COMMUNITY_PROJECT_NAME
      : `${author} · ${COMMUNITY_PROJECT_NAME}`
    : t("viewer.attribution.short");
  return (
    <div className="vld-attrib">
      <button type="button" className="vld-attrib__toggle" data-action="toggle-attribution" aria-expanded={open} title={t("viewer.attribution.toggle")} onClick={() => setOpen((o) => !o)}>
        {short}
      </button>
      {open && <p className="vld-attrib__text">{t("viewer.attribution.text")}</p>}
    </div>
  );
}

/** The button that puts the view in full screen and back. */
export function FullscreenButton({ fullscreen, onToggle }: { fullscreen: boolean; onToggle: () => void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      className="vld-fs vld-tool"
      data-action="fullscreen"
      aria-pressed={fullscreen}
      aria-label={t(fullscreen ? "viewer.fullscreen.exit" : "viewer.fullscreen.enter")}
      title={t(fullscreen ? "viewer.fullscreen.exit" : "viewer.fullscreen.enter")}
      onClick={onToggle}
    >
      {fullscreen ? "⤡" : "⤢"}
    </button>
  );
}
