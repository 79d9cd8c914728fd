// The minimap window's page: a compact map that follows the player over the game, with the
// compass letter, short notes and, while the window is unlocked, a drag area and a resize grip.
// It reads settings, overlay state and game state and changes nothing natively.
import { useEffect, useState, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { useCommandState, useGameState, parseOverlaySettings, parseOverlayState } from "../shared";
import { MapViewer } from "../map";
import { currentWindow, installDragRegions } from "../shell";
import { isSupportedLanguage } from "../i18n";
import { deriveMinimap } from "./derive";

function ClockGlyph() {
  return (
    <svg className="va-minimap__glyph" viewBox="0 0 12 12" aria-hidden="true" focusable="false">
      <circle cx="6" cy="6" r="5" fill="none" stroke="currentColor" strokeWidth="1.2" />
      <path d="M6 3v3.2l2.2 1.4" fill="none" stroke="currentColor" strokeWidth="1.2" strokeLinecap="round" />
    </svg>
  );
}

function PadlockGlyph() {
  return (
    <svg viewBox="0 0 14 14" aria-hidden="true" focusable="false">
      <path d="M4.2 6.2V4.6a2.8 2.8 0 0 1 5.6 0v1.6" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <rect x="2.8" y="6.2" width="8.4" height="6" rx="1.2" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <circle cx="7" cy="9.1" r="0.9" fill="currentColor" />
    </svg>
  );
}

export function OverlayPage() {
  const { t, i18n } = useTranslation();
  const settings = useCommandState("get_settings", "settings_changed", parseOverlaySettings);
  const overlay = useCommandState("overlay_state", "overlay_changed", parseOverlayState);
  const game = useGameState();
  const [now, setNow] = useState(() => Date.now());
  const view = deriveMinimap(settings.value ?? null, overlay.value ?? null, game, now);
  const receivedAt = view.fix?.received_at_ms ?? null;

  // The fade and the stale note follow the clock; a new fix starts the timer again.
  useEffect(() => {
    if (view.wakeInMs === null) return;
    const timer = setTimeout(() => setNow(Date.now()), view.wakeInMs);
    return () => clearTimeout(timer);
  }, [view.wakeInMs, receivedAt, now]);
  useEffect(() => {
    setNow(Date.now());
  }, [receivedAt]);

  // The stored interface language, when it is one the pages have.
  const language = settings.value?.language ?? null;
  useEffect(() => {
    if (isSupportedLanguage(language) && language !== i18n.language) void i18n.changeLanguage(language);
  }, [language, i18n]);

  useEffect(() => {
    const html = document.documentElement;
    html.classList.add("va-overlay-page");
    const remove = installDragRegions();
    return () => {
      html.classList.remove("va-overlay-page");
      remove();
    };
  }, []);

  const circle = view.prefs.shape === "circle";
  const viewStyle: CSSProperties = { opacity: view.prefs.opacity };
  if (circle) viewStyle.clipPath = "circle(50% at 50% 50%)";
  const fix = view.fix;

  return (
    <div className="va-minimap" role="group" aria-label={t("overlay.title")} data-shape={view.prefs.shape} data-locked={view.locked ? "true" : "false"}>
      <div className="va-minimap__view" style={viewStyle}>
        {view.mapId ? (
          <div className="va-minimap__stage">
            <MapViewer
              mapId={view.mapId}
              fix={fix}
              floor={fix?.floor ?? undefined}
              fixOpacity={view.fixOpacity}
              layersDefaultOpen={false}
              hideEmptyLayers
              compact
              follow={view.follow}
            />
          </div>
        ) : (
          <div className="va-minimap__empty">{t("overlay.noMap")}</div>
        )}
        {fix && (
          <div className="va-minimap__compass" style={view.compassTurn !== 0 ? { transform: `rotate(${view.compassTurn}deg)` } : undefined}>
            <span className="va-minimap__north">{t("overlay.north")}</span>
          </div>
        )}
      </div>
      <div className="va-minimap__notes">
        {view.fullscreenHint && <div className="va-minimap__note va-minimap__note--warn">{t("overlay.fullscreen")}</div>}
        {fix?.outside_bounds && <div className="va-minimap__note">{t("viewer.outsideBounds")}</div>}
        {view.stale && (
          <div className="va-minimap__note va-minimap__note--chip" role="img" aria-label={t("overlay.stale")} title={t("overlay.stale")}>
            <ClockGlyph />
            <span>{t("overlay.staleShort")}</span>
          </div>
        )}
        {!view.locked && <div className="va-minimap__note va-minimap__note--unlocked">{t("overlay.unlocked", { key: view.lockKey })}</div>}
      </div>
      {view.locked ? (
        <div className="va-minimap__lock" role="img" aria-label={t("overlay.locked")}>
          <PadlockGlyph />
        </div>
      ) : (
        <>
          <div className="va-minimap__drag" data-va-drag-region="" />
          <div
            className="va-minimap__resize"
            data-va-no-drag=""
            onMouseDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              try {
                currentWindow.startResizeDragging("SouthEast").catch(() => undefined);
              } catch {
                // Without the window interface the grip does nothing.
              }
            }}
          />
        </>
      )}
    </div>
  );
}
