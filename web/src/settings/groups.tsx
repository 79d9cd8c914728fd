// The settings groups with controls of their own beyond plain fields: the minimap (which also acts
// on the minimap window at once), the hotkeys with their registration status, and streamer mode.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invokeGuarded } from "../shared/invoke";
import { useCommandState, type Loadable } from "../shared/hooks";
import { BINDABLE_HOTKEY_ACTIONS, type HotkeyAction } from "../shared/hotkeys";
import { OPACITY_RANGE, parseHotkeyStatus, parseMinimapPrefs, parseOverlayState, ZOOM_RANGE, type HotkeyStatusEntry } from "../shared/parsers";
import type { SettingsDocument } from "../viewHooks/parsers";
import { RadioGroup, SwitchRow } from "../wizard/controls";
import { HotkeyField, RangeField } from "./fields";
import { clamp, group, opacityText, zoomText } from "./values";
import type { WorkingSettings } from "./working";

export function MinimapGroup({ working, language, toggleKey }: { working: WorkingSettings; language: string; toggleKey: string }) {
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

export function HotkeysGroup({ working, saved }: { working: WorkingSettings; saved: SettingsDocument }) {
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

export function StreamerGroup({ checked, onChange, toggleKey }: { checked: boolean; onChange: (v: boolean) => void; toggleKey: string }) {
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
