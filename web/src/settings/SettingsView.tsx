// The settings tab: a list of groups beside the selected group's controls, which edit a working
// copy that is saved as a whole. The interface language, the minimap window's buttons, the
// account link and About act at once.
import { useId } from "react";
import { useTranslation } from "react-i18next";
import type { Loadable, StateSnapshot } from "../shared/hooks";
import { DEFAULT_HOTKEYS, type HotkeyAction } from "../shared/hotkeys";
import type { DetectedFolders, PublicConfig } from "../shared/parsers";
import { isSupportedLanguage, languageCode } from "../i18n";
import type { InterfaceLanguage } from "../viewHooks/language";
import type { SettingsDocument } from "../viewHooks/parsers";
import { TabList, panelId, tabId } from "../widgets/TabList";
import { RadioGroup, SwitchRow } from "../wizard/controls";
import {
  asPrivacyGroup,
  GameLanguageField,
  GameReminder,
  LANGUAGE_OPTIONS,
  LogsFolderField,
  PrivacyFields,
  ScreenshotsFolderField,
} from "../wizard/fields";
import { DiagnosticsPanel } from "../diagnostics/DiagnosticsPanel";
import type { WorkingSettings } from "./working";
import { HotkeysGroup, MinimapGroup, StreamerGroup } from "./groups";
import { DWELL_CHOICES, group, nearestDwell } from "./values";

export const SETTINGS_GROUPS = [
  "general",
  "folders",
  "game",
  "minimap",
  "price",
  "hotkeys",
  "alerts",
  "streamer",
  "privacy",
  "screenshots",
  "account",
  "diagnostics",
] as const;
export type SettingsGroup = (typeof SETTINGS_GROUPS)[number];

/** A known group id, else the first group. */
export function settingsGroup(id: string): SettingsGroup {
  return (SETTINGS_GROUPS as readonly string[]).includes(id) ? (id as SettingsGroup) : "general";
}

export interface SettingsViewProps {
  working: WorkingSettings;
  saved: SettingsDocument;
  group: string;
  onGroup: (group: SettingsGroup) => void;
  state: StateSnapshot | null;
  config: Loadable<PublicConfig>;
  detected: DetectedFolders | undefined;
  language: InterfaceLanguage;
  onAbout: () => void;
  onOpenAccount?: () => void;
}

export function SettingsView(props: SettingsViewProps) {
  const { working, group: groupId, onGroup, onAbout } = props;
  const { t } = useTranslation();
  const active = settingsGroup(groupId);
  const items = SETTINGS_GROUPS.map((id) => ({ id, label: t(`settings.groups.${id}`) }));
  const headingId = useId();
  return (
    <div className="va-settings">
      <aside className="va-settings__side">
        <TabList
          items={items}
          active={active}
          onSelect={onGroup}
          label={t("settings.groupsLabel")}
          idPrefix="va-settings"
          className="va-settings__groups"
          itemClassName="va-settings__group"
          sharedPanel
        />
        <span className="va-spacer" />
        <button type="button" className="va-btn va-btn--ghost" data-action="about" onClick={onAbout}>
          {t("app.about")}
        </button>
      </aside>
      <div className="va-settings__main">
        <section
          className="va-settings__panel"
          role="tabpanel"
          id={panelId("va-settings", active)}
          aria-labelledby={tabId("va-settings", active)}
          data-group={active}
        >
          <h2 id={headingId} className="va-settings__title">
            {t(`settings.groups.${active}`)}
          </h2>
          <div className="va-fields">
            <GroupBody {...props} group={active} />
          </div>
        </section>
        {working.error !== null && (
          <div className="va-settings__error va-error" role="alert">
            <span>{t("settings.saveError", { error: working.error })}</span>
            <button type="button" className="va-btn va-btn--ghost" data-action="dismiss-error" onClick={working.dismissError}>
              {t("settings.dismissError")}
            </button>
          </div>
        )}
        <footer className="va-settings__foot">
          <p className="va-live" role="status" aria-live="polite">
            {working.dirty ? t("settings.unsaved") : working.savedCount > 0 ? t("settings.saved") : ""}
          </p>
          <span className="va-spacer" />
          <button
            type="button"
            className="va-btn"
            data-action="discard"
            aria-disabled={!working.dirty || working.saving}
            onClick={() => working.dirty && !working.saving && working.discard()}
          >
            {t("settings.discard")}
          </button>
          <button
            type="button"
            className="va-btn va-btn--primary"
            data-action="save"
            aria-disabled={!working.dirty || working.saving}
            onClick={() => working.dirty && !working.saving && working.save()}
          >
            {working.saving ? t("settings.saving") : t("settings.save")}
          </button>
        </footer>
      </div>
    </div>
  );
}

function GroupBody(props: SettingsViewProps & { group: SettingsGroup }) {
  const { working, saved, state, config, detected, language, onGroup, onOpenAccount } = props;
  const { t } = useTranslation();
  const doc = working.value;
  const setField = (key: string, value: unknown) => working.update((s) => ({ ...s, [key]: value }));
  const setInGroup = (g: string, key: string, value: unknown) =>
    working.update((s) => ({ ...s, [g]: { ...group(s, g), [key]: value } }));
  const binding = (action: HotkeyAction) => {
    const v = group(doc, "hotkeys")[action];
    return typeof v === "string" ? v : DEFAULT_HOTKEYS[action];
  };

  switch (props.group) {
    case "general":
      return (
        <>
          <RadioGroup
            name="language"
            legend={t("settings.general.language")}
            value={languageCode(language.language)}
            options={LANGUAGE_OPTIONS(t)}
            onChange={language.choose}
          />
          <p className="va-note">{t("settings.general.languageHint")}</p>
        </>
      );
    case "folders":
      return (
        <>
          <ScreenshotsFolderField
            value={textOrNull(doc.screenshots_dir)}
            onChange={(v) => setField("screenshots_dir", v)}
            detected={detected}
            label={t("settings.folders.screenshots")}
          />
          <LogsFolderField
            value={textOrNull(doc.logs_dir)}
            onChange={(v) => setField("logs_dir", v)}
            detected={detected}
            label={t("settings.folders.logs")}
          />
        </>
      );
    case "game":
      return (
        <>
          <p className="va-note">{t("wizard.gameLanguage.body")}</p>
          <GameLanguageField
            legend={t("settings.game.language")}
            value={isSupportedLanguage(doc.game_language) ? doc.game_language : "en"}
            onChange={(v) => setField("game_language", v)}
          />
          <section className="va-subsection">
            <h3>{t("settings.game.screenMode")}</h3>
            <GameReminder />
          </section>
        </>
      );
    case "minimap":
      return <MinimapGroup working={working} language={language.language} toggleKey={binding("toggle_minimap")} />;
    case "price": {
      const price = group(doc, "price");
      const dwell = typeof price.dwell_ms === "number" ? nearestDwell(price.dwell_ms) : 300;
      return (
        <>
          <p className="va-note">{t("settings.price.intro")}</p>
          <SwitchRow
            name="price_hotkey"
            label={t("settings.price.hotkey")}
            hint={t("settings.price.hotkeyHint")}
            checked={price.hotkey === true}
            onChange={(v) => setInGroup("price", "hotkey", v)}
          />
          <SwitchRow
            name="price_shift_click"
            label={t("settings.price.shiftClick")}
            hint={t("settings.price.shiftClickHint")}
            checked={price.shift_click === true}
            onChange={(v) => setInGroup("price", "shift_click", v)}
          />
          <SwitchRow
            name="price_hover"
            label={t("settings.price.hover")}
            hint={`${t("settings.price.hoverHint")} ${t("settings.price.hoverStuck")}`}
            checked={price.hover === true}
            onChange={(v) => setInGroup("price", "hover", v)}
          />
          <RadioGroup
            name="price_dwell"
            legend={t("settings.price.dwell")}
            value={String(dwell)}
            options={DWELL_CHOICES.map((ms) => ({ value: String(ms), label: t(`settings.price.dwell${ms}`) }))}
            onChange={(v) => setInGroup("price", "dwell_ms", Number(v))}
          />
        </>
      );
    }
    case "hotkeys":
      return <HotkeysGroup working={working} saved={saved} />;
    case "alerts": {
      const alerts = group(doc, "alerts");
      return (
        <>
          <SwitchRow
            name="alerts_desktop"
            label={t("settings.alerts.desktop")}
            hint={t("settings.alerts.desktopHint")}
            checked={alerts.desktop === true}
            onChange={(v) => setInGroup("alerts", "desktop", v)}
          />
          <SwitchRow
            name="alerts_sound"
            label={t("settings.alerts.sound")}
            hint={t("settings.alerts.soundHint")}
            checked={alerts.sound === true}
            onChange={(v) => setInGroup("alerts", "sound", v)}
          />
        </>
      );
    }
    case "streamer":
      return (
        <StreamerGroup
          checked={doc.streamer_mode === true}
          onChange={(v) => setField("streamer_mode", v)}
          toggleKey={binding("toggle_streamer_mode")}
        />
      );
    case "privacy":
      return (
        <PrivacyFields
          value={asPrivacyGroup(doc.privacy)}
          onChange={(v) => setField("privacy", v)}
          config={config}
        />
      );
    case "screenshots":
      return (
        <>
          <p className="va-note" data-help="screenshot-key">
            {t("wizard.screenshots.key")}
          </p>
          <SwitchRow
            name="delete_screenshots"
            label={t("settings.screenshots.delete")}
            checked={doc.delete_screenshots === true}
            onChange={(v) => setField("delete_screenshots", v)}
          >
            <p className="va-warn">{t("settings.screenshots.deleteWarn")}</p>
          </SwitchRow>
        </>
      );
    case "account":
      return (
        <>
          <p>{t("settings.account.body")}</p>
          {onOpenAccount && (
            <div className="va-actions">
              <button type="button" className="va-btn" data-action="open-account" onClick={onOpenAccount}>
                {t("settings.account.open")}
              </button>
            </div>
          )}
        </>
      );
    case "diagnostics":
      return <DiagnosticsPanel state={state} settings={saved} config={config} onOpenFolders={() => onGroup("folders")} />;
  }
}

const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
