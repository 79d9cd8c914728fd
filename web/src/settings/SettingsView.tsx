// The settings tab: a list of groups beside the selected group's controls, which edit a working
// copy that is saved as a whole. The interface language, the minimap window's buttons, the
// account link and About act at once.
import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { invokeGuarded } from "../shared/invoke";
import { useCommandState, type Loadable, type StateSnapshot } from "../shared/hooks";
import { BINDABLE_HOTKEY_ACTIONS, DEFAULT_HOTKEYS, type HotkeyAction } from "../shared/hotkeys";
import {
  isJsonObject,
  OPACITY_RANGE,
  parseHotkeyStatus,
  parseMinimapPrefs,
  parseOverlayState,
  ZOOM_RANGE,
  type DetectedFolders,
  type HotkeyStatusEntry,
  type JsonObject,
  type PublicConfig,
} from "../shared/parsers";
import { isSupportedLanguage, languageCode } from "../i18n";
import type { InterfaceLanguage } from "../viewHooks/language";
import type { SettingsDocument } from "../viewHooks/parsers";
import { TabList, panelId, tabId } from "../frame/TabList";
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
import { HotkeyField, RangeField } from "./fields";
import type { WorkingSettings } from "./working";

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

export const DWELL_CHOICES = [200, 300, 600] as const;

/** The dwell choice nearest to a stored value; ties go to the normal 300 ms. */
export function nearestDwell(ms: number): (typeof DWELL_CHOICES)[number] {
  let best: (typeof DWELL_CHOICES)[number] = 300;
  for (const c of [200, 600] as const) if (Math.abs(ms - c) < Math.abs(ms - best)) best = c;
  return best;
}

/** The minimap opacity as a whole percentage in the interface language (85%, %85, 85 %). */
export function opacityText(opacity: number, language: string): string {
  return new Intl.NumberFormat(language, { style: "percent", maximumFractionDigits: 0 }).format(opacity);
}

/** The minimap zoom with at most two decimals, followed by "×". */
export function zoomText(zoom: number, language: string): string {
  return `${new Intl.NumberFormat(language, { maximumFractionDigits: 2 }).format(zoom)}×`;
}

const clamp = (v: number, r: { min: number; max: number }) => Math.min(r.max, Math.max(r.min, v));
const group = (doc: SettingsDocument, key: string): JsonObject => (isJsonObject(doc[key]) ? (doc[key] as JsonObject) : {});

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

function MinimapGroup({ working, language, toggleKey }: { working: WorkingSettings; language: string; toggleKey: string }) {
  const { t } = useTranslation();
  const overlay = useCommandState("overlay_state", "overlay_changed", parseOverlayState);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const prefs = parseMinimapPrefs(working.value.minimap);
  const set = (key: string, value: unknown) =>
    working.update((s) => ({ ...s, minimap: { ...group(s, "minimap"), [key]: value } }));
  const state = overlay.value;

  const act = (command: "minimap_show" | "minimap_set_locked", on: boolean) => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    invokeGuarded(command, { on })
      .then(
        (reply) => {
          const next = parseOverlayState(reply);
          if (next) overlay.set(next);
          else overlay.reload();
        },
        () => setFailed(true),
      )
      .finally(() => setBusy(false));
  };

  return (
    <>
      <p className="va-note">{t("settings.minimap.intro")}</p>
      {state?.fullscreen_hint && <p className="va-warn">{t("settings.minimap.fullscreen")}</p>}
      <SwitchRow
        name="minimap_enabled"
        label={t("settings.minimap.enabled")}
        hint={t("settings.minimap.enabledHint", { key: toggleKey })}
        checked={prefs.enabled}
        onChange={(v) => set("enabled", v)}
      />
      <SwitchRow
        name="minimap_auto_show"
        label={t("settings.minimap.autoShow")}
        checked={prefs.auto_show_in_raid}
        disabled={!prefs.enabled}
        onChange={(v) => set("auto_show_in_raid", v)}
      />
      <SwitchRow
        name="minimap_hide_in_menu"
        label={t("settings.minimap.hideInMenu")}
        checked={prefs.hide_in_menu}
        disabled={!prefs.enabled}
        onChange={(v) => set("hide_in_menu", v)}
      />
      <RangeField
        name="minimap_opacity"
        label={t("settings.minimap.opacity")}
        min={25}
        max={100}
        step={5}
        value={Math.round(prefs.opacity * 100)}
        valueText={opacityText(prefs.opacity, language)}
        onChange={(v) => set("opacity", clamp(v / 100, OPACITY_RANGE))}
      />
      <RangeField
        name="minimap_zoom"
        label={t("settings.minimap.zoom")}
        min={ZOOM_RANGE.min}
        max={ZOOM_RANGE.max}
        step={0.25}
        value={prefs.zoom}
        valueText={zoomText(prefs.zoom, language)}
        onChange={(v) => set("zoom", clamp(v, ZOOM_RANGE))}
      />
      <RadioGroup
        name="minimap_orientation"
        legend={t("settings.minimap.orientation")}
        value={prefs.orientation}
        options={[
          { value: "north", label: t("settings.minimap.north"), hint: t("settings.minimap.northHint") },
          { value: "heading", label: t("settings.minimap.heading"), hint: t("settings.minimap.headingHint") },
        ]}
        onChange={(v) => set("orientation", v)}
      />
      <RadioGroup
        name="minimap_shape"
        legend={t("settings.minimap.shape")}
        value={prefs.shape}
        options={[
          { value: "square", label: t("settings.minimap.square") },
          { value: "circle", label: t("settings.minimap.circle") },
        ]}
        onChange={(v) => set("shape", v)}
      />
      <section className="va-subsection" data-section="minimap-window">
        <h3>{t("settings.minimap.window")}</h3>
        <p className="va-note">{t("settings.minimap.windowHint")}</p>
        {state === null && <p className="va-note">{t("settings.minimap.unavailable")}</p>}
        {state && (
          <div className="va-actions">
            <button
              type="button"
              className="va-btn"
              data-action={state.visible ? "minimap-hide" : "minimap-show"}
              aria-disabled={busy}
              onClick={() => act("minimap_show", !state.visible)}
            >
              {state.visible ? t("settings.minimap.hide") : t("settings.minimap.show")}
            </button>
            <button
              type="button"
              className="va-btn"
              data-action={state.locked ? "minimap-unlock" : "minimap-lock"}
              aria-disabled={busy}
              onClick={() => act("minimap_set_locked", !state.locked)}
            >
              {state.locked ? t("settings.minimap.unlock") : t("settings.minimap.lock")}
            </button>
          </div>
        )}
        {failed && (
          <p className="va-error" role="alert">
            {t("settings.minimap.failed")}
          </p>
        )}
        <p className="va-live" role="status" aria-live="polite">
          {state
            ? `${t(state.visible ? "settings.minimap.shown" : "settings.minimap.hidden")} ${t(
                state.locked ? "overlay.locked" : "settings.minimap.unlockedNow",
              )}`
            : ""}
        </p>
      </section>
    </>
  );
}

/** Whether a hotkey status is about the binding that is saved and shown. */
function hasFailedStatus(status: HotkeyStatusEntry | null, working: string, saved: string): boolean {
  return status !== null && !status.ok && working === saved && status.accelerator === saved;
}

function HotkeysGroup({ working, saved }: { working: WorkingSettings; saved: SettingsDocument }) {
  const { t } = useTranslation();
  const bindings = group(working.value, "hotkeys");
  const savedBindings = group(saved, "hotkeys");
  const savedKey = JSON.stringify(BINDABLE_HOTKEY_ACTIONS.map((a) => savedBindings[a] ?? null));
  const [status, setStatus] = useState<Loadable<HotkeyStatusEntry[]>>(undefined);

  // Asked when the group is shown and again after the saved bindings change.
  useEffect(() => {
    let current = true;
    invokeGuarded("hotkeys_status").then(
      (reply) => current && setStatus(parseHotkeyStatus(reply)),
      () => current && setStatus(null),
    );
    return () => {
      current = false;
    };
  }, [savedKey]);

  const statusOf = (action: HotkeyAction) => status?.find((s) => s.action === action) ?? null;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const anyFailed = BINDABLE_HOTKEY_ACTIONS.some((a) =>
    hasFailedStatus(statusOf(a), text(bindings[a]), text(savedBindings[a])),
  );
  return (
    <>
      <p className="va-note">{t("settings.hotkeys.intro")}</p>
      {status === null && <p className="va-note">{t("settings.hotkeys.statusUnavailable")}</p>}
      {anyFailed && (
        <p className="va-warn" role="note">
          {t("settings.hotkeys.summary")}
        </p>
      )}
      <p className="va-note" id="va-hotkeys-hint">
        {t("settings.hotkeys.fieldHint")}
      </p>
      {BINDABLE_HOTKEY_ACTIONS.map((action) => (
        <HotkeyField
          key={action}
          action={action}
          bindings={bindings}
          savedBindings={savedBindings}
          status={statusOf(action)}
          onCommit={(value) =>
            working.update((s) => ({ ...s, hotkeys: { ...group(s, "hotkeys"), [action]: value } }))
          }
        />
      ))}
    </>
  );
}

function StreamerGroup({ checked, onChange, toggleKey }: { checked: boolean; onChange: (v: boolean) => void; toggleKey: string }) {
  const { t } = useTranslation();
  const overlay = useCommandState("overlay_state", "overlay_changed", parseOverlayState);
  return (
    <>
      <p className="va-note">{t("settings.streamer.body")}</p>
      <SwitchRow
        name="streamer_mode"
        label={t("settings.streamer.toggle")}
        hint={t("settings.streamer.toggleHint", { key: toggleKey })}
        checked={checked}
        onChange={onChange}
      />
      {overlay.value?.streamer_mode && <p className="va-note">{t("settings.streamer.active")}</p>}
    </>
  );
}
