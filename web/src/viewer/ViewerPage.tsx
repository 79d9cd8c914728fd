// The standalone map browser: a top bar with the product name, a map picker and a language
// switch, and the map view of the chosen built-in map with its built-in markers. The map and the
// language live in the page address, replaced in place so the history does not grow.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { MapViewer, findMap, listMaps, loadMapMarkers, pickLocalized, type ParsedMarkersFile } from "../map";
import { isSupportedLanguage, languageCode, SUPPORTED_LANGUAGES, type SupportedLanguage } from "../i18n";

export interface ViewerParams {
  map: string;
  lang: SupportedLanguage | null;
}

/** The address parameters: `map` (customs when absent or empty) and a supported `lang`. */
export function readViewerParams(search: string): ViewerParams {
  const q = new URLSearchParams(search);
  const map = q.get("map");
  const lang = q.get("lang");
  return { map: map === null || map === "" ? "customs" : map, lang: isSupportedLanguage(lang) ? lang : null };
}

/** Replaces one parameter of the page address without a new history entry. */
function replaceParam(name: string, value: string): void {
  const url = new URL(window.location.href);
  url.searchParams.set(name, value);
  window.history.replaceState(window.history.state, "", url);
}

type MarkersState =
  | { id: string; status: "loading" }
  | { id: string; status: "loaded"; doc: ParsedMarkersFile }
  | { id: string; status: "none" }
  | { id: string; status: "error"; message: string };

const LANG_BUTTONS: readonly SupportedLanguage[] = ["tr", "en", "ru"];

export function ViewerPage({ initialMap }: { initialMap: string }) {
  const { t, i18n } = useTranslation();
  const [mapId, setMapId] = useState(initialMap);
  const [markers, setMarkers] = useState<MarkersState>({ id: initialMap, status: "loading" });
  const lang = languageCode(i18n.language);
  const def = findMap(mapId);

  useEffect(() => {
    const shown = findMap(mapId);
    if (!shown) return;
    let current = true;
    setMarkers({ id: mapId, status: "loading" });
    loadMapMarkers(shown).then(
      (doc) => {
        if (current) setMarkers(doc ? { id: mapId, status: "loaded", doc } : { id: mapId, status: "none" });
      },
      (err: unknown) => {
        console.error(`işaretler yüklenemedi (${mapId}):`, err);
        if (current) setMarkers({ id: mapId, status: "error", message: err instanceof Error ? err.message : String(err) });
      },
    );
    return () => {
      current = false;
    };
  }, [mapId]);

  useEffect(() => {
    document.documentElement.lang = lang;
    document.title = def ? t("viewer.docTitle", { map: pickLocalized(def.name, lang) }) : t("app.name");
  }, [def, lang, t]);

  const markerFile = markers.id === mapId && markers.status === "loaded" ? markers.doc : null;
  const maps = listMaps();

  return (
    <div className="vld-page">
      <header className="vld-topbar">
        <div className="vld-brand">
          <span className="vld-brand__mark" aria-hidden="true" />
          <span className="vld-brand__name">{t("app.name")}</span>
          <span className="vld-brand__sub">{t("viewer.subtitle")}</span>
        </div>
        <label className="vld-mapselect">
          <span>{t("viewer.mapSelect")}</span>
          <select
            className="vld-select"
            value={def ? mapId : ""}
            onChange={(e) => {
              setMapId(e.target.value);
              replaceParam("map", e.target.value);
            }}
          >
            {!def && (
              <option value="" disabled>
                {mapId}
              </option>
            )}
            {maps.map((m) => (
              <option key={m.id} value={m.id}>
                {pickLocalized(m.name, lang)}
              </option>
            ))}
          </select>
        </label>
        <span className="vld-spacer" />
        <div className="vld-lang" role="group" aria-label={t("viewer.language")}>
          {LANG_BUTTONS.map((code) => (
            <button
              key={code}
              type="button"
              lang={code}
              data-action={`lang-${code}`}
              aria-pressed={i18n.language.toLowerCase().startsWith(code)}
              onClick={() => {
                void i18n.changeLanguage(code);
                replaceParam("lang", code);
              }}
            >
              {code.toUpperCase()}
            </button>
          ))}
        </div>
      </header>
      <main className="vld-stage">
        <MapViewer mapId={mapId} markerFile={markerFile} />
      </main>
    </div>
  );
}

export { SUPPORTED_LANGUAGES };
