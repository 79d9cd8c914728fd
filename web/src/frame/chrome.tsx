// The top bar's parts: the product mark, the map selector and the language switch, and the tab
// icons of the vertical tab strip.
import { useTranslation } from "react-i18next";
import { invoke } from "../shell";
import type { StateSnapshot } from "../shared/hooks";
import { SUPPORTED_LANGUAGES, dataWordText, languageCode } from "../i18n";
import type { InterfaceLanguage } from "../viewHooks/language";
import { listMaps } from "../map";

export const SHELL_TABS = ["map", "quests", "items", "account", "settings"] as const;
export type ShellTab = (typeof SHELL_TABS)[number];

const TAB_ICONS: Readonly<Record<ShellTab, string>> = {
  map: "M3 6.5 9 4l6 2.5L21 4v13.5L15 20l-6-2.5L3 20Z M9 4v13.5 M15 6.5V20",
  quests: "M4 5h3v3H4Z M10 6.5h10 M4 10.5h3v3H4Z M10 12h10 M4 16h3v3H4Z M10 17.5h10",
  items: "M4 8l8-4 8 4v8l-8 4-8-4Z M4 8l8 4 8-4 M12 12v8",
  account: "M12 4a4 4 0 1 1 0 8a4 4 0 1 1 0-8Z M4.5 20.5v-1a5 5 0 0 1 5-5h5a5 5 0 0 1 5 5v1",
  settings: "M4 6h16 M4 12h16 M4 18h16 M9 3.5v5 M15 9.5v5 M7 15.5v5",
};

export function TabIcon({ tab }: { tab: ShellTab }) {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={TAB_ICONS[tab]} />
    </svg>
  );
}

/** The product mark in the signal colour, followed by the product name. */
export function Brand() {
  const { t } = useTranslation();
  return (
    <span className="va-brand">
      <span className="va-brand__mark" aria-hidden="true" />
      <span className="va-brand__name">{t("app.name")}</span>
    </span>
  );
}

/** One button per interface language; the current one is pressed. */
export function LanguageSwitch({ language }: { language: InterfaceLanguage }) {
  const { t } = useTranslation();
  const current = languageCode(language.language);
  return (
    <div className="va-lang" role="group" aria-label={t("viewer.language")}>
      {SUPPORTED_LANGUAGES.map((code) => (
        <button
          key={code}
          type="button"
          lang={code}
          aria-label={`${code.toUpperCase()} — ${t(`lang.${code}`)}`}
          aria-pressed={current === code}
          data-action="language"
          data-lang={code}
          onClick={() => language.choose(code)}
        >
          {code.toUpperCase()}
        </button>
      ))}
    </div>
  );
}

const NO_MAP = "";

/**
 * Asks the native side for another map. The reply is not waited for: the change arrives with
 * `state_changed`. A refusal is written to the page console, never left as an unhandled failure.
 */
export function selectMap(id: string): void {
  const fail = (err: unknown) => console.error("harita seçilemedi:", err);
  try {
    invoke("select_map", { id }).catch(fail);
  } catch (err) {
    fail(err);
  }
}

/** The map selector: every known map by its name; enabled only while the game is in the menu. */
export function MapSelect({ state }: { state: StateSnapshot }) {
  const { t } = useTranslation();
  const maps = listMaps();
  const known = state.map_id !== null && maps.some((m) => m.id === state.map_id);
  const locked = state.phase !== "Menu";
  return (
    <label className="va-mapselect">
      <span className="va-mapselect__label">{t("viewer.mapSelect")}</span>
      <select
        className="va-select"
        name="map"
        value={known ? (state.map_id as string) : NO_MAP}
        disabled={locked}
        title={locked ? t("map.pickerLocked") : undefined}
        onChange={(e) => {
          if (e.target.value !== NO_MAP) selectMap(e.target.value);
        }}
      >
        {!known && (
          <option value={NO_MAP} disabled>
            {state.map_id ?? "—"}
          </option>
        )}
        {maps.map((m) => (
          <option key={m.id} value={m.id}>
            {dataWordText(t, "maps", m.id, m.name.en)}
          </option>
        ))}
      </select>
    </label>
  );
}
