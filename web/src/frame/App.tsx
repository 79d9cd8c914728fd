// The main window's page root: it chooses the screen (settings error, loading, first-run wizard,
// update required, or the shell with its five tabs) and wires the shared state into the views.
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useCommandOnce, useCommandState, useGameState } from "../shared/hooks";
import {
  emptyDetectedFolders,
  isJsonObject,
  parseDetectedFolders,
  parsePublicConfig,
  parseRemoteConfig,
} from "../shared/parsers";
import { isSupportedLanguage, languageCode } from "../i18n";
import { DatasetReports, DatasetReportsContext } from "../viewHooks/datasets";
import { useInterfaceLanguage } from "../viewHooks/language";
import { useSettings } from "../viewHooks/settings";
import { SettingsView, settingsGroup, type SettingsGroup } from "../settings/SettingsView";
import { useWorkingSettings } from "../settings/working";
import { SetupWizard } from "../wizard/SetupWizard";
import { announcementHash } from "./announcement";
import { AnnouncementBanner, productSiteHost, UpdateReadyBanner, UpdateRequiredBanner, useUpdateReady } from "./banners";
import { Brand, LanguageSwitch, MapSelect, SHELL_TABS, TabIcon, type ShellTab } from "./chrome";
import { AboutDialog, CrashPrompt, useCrashPrompt } from "./dialogs";
import { MapTab } from "./MapTab";
import { StatusFooter } from "./StatusFooter";
import { TabList, panelId, tabId } from "../widgets/TabList";
import type { TabViews } from "./views";
import { ViewBoundary } from "./ViewBoundary";

const KEPT_TABS = ["quests", "items", "account"] as const;
type KeptTab = (typeof KEPT_TABS)[number];

function Splash({ children }: { children: ReactNode }) {
  return <div className="va-splash">{children}</div>;
}

const hideoutLevelsOf = (needs: unknown): Record<string, number> => {
  const levels = isJsonObject(needs) && isJsonObject(needs.hideout_levels) ? needs.hideout_levels : {};
  return Object.fromEntries(Object.entries(levels).filter((e): e is [string, number] => typeof e[1] === "number"));
};

export function App({ views = {} }: { views?: TabViews }) {
  const { t } = useTranslation();
  const { settings, error, save } = useSettings();
  const state = useGameState();
  const language = useInterfaceLanguage(settings, save);
  const config = useCommandOnce("app_public_config", parsePublicConfig);
  const detectedReply = useCommandOnce("detect_folders", parseDetectedFolders);
  const detected = detectedReply === undefined ? undefined : (detectedReply ?? emptyDetectedFolders);
  const working = useWorkingSettings(settings, save, detected);
  const loaded = error === null && settings !== null && state !== null;
  const shellTime = loaded && settings.first_run_done;
  const remote = useCommandState("remote_config", "remote_config_changed", parseRemoteConfig, shellTime);
  const update = useUpdateReady(shellTime);
  const reports = useMemo(() => new DatasetReports(), []);

  const [tab, setTab] = useState<ShellTab>("map");
  const [group, setGroup] = useState<string>("general");
  const [mounted, setMounted] = useState<Record<KeptTab, boolean>>({ quests: false, items: false, account: false });
  // How often each tab was opened: a view that failed to draw is drawn anew when its tab opens again.
  const [opened, setOpened] = useState<Partial<Record<ShellTab, number>>>({});
  const [about, setAbout] = useState(false);

  const selectTab = useCallback((next: ShellTab) => {
    setTab(next);
    setOpened((o) => ({ ...o, [next]: (o[next] ?? 0) + 1 }));
    if ((KEPT_TABS as readonly string[]).includes(next)) {
      setMounted((m) => (m[next as KeptTab] ? m : { ...m, [next]: true }));
    }
  }, []);
  const openSettings = useCallback(
    (g: SettingsGroup) => {
      setGroup(g);
      selectTab("settings");
    },
    [selectTab],
  );
  const openDiagnostics = useCallback(() => openSettings("diagnostics"), [openSettings]);
  const openFolders = useCallback(() => openSettings("folders"), [openSettings]);
  const openAccount = useCallback(() => selectTab("account"), [selectTab]);
  const crash = useCrashPrompt(shellTime, openDiagnostics);

  const saveHideoutLevels = useCallback(
    (levels: Record<string, number>) => {
      if (!settings) return;
      const needs = isJsonObject(settings.needs) ? settings.needs : {};
      save({ ...settings, needs: { ...needs, hideout_levels: levels } }).catch((err: unknown) =>
        console.error("seviyeler kaydedilemedi:", err),
      );
    },
    [settings, save],
  );

  if (error !== null) {
    return (
      <Splash>
        <p className="va-error" role="alert">
          {t("app.ipcError")}
        </p>
      </Splash>
    );
  }
  if (!settings || !state) {
    return (
      <Splash>
        <p role="status">{t("app.loading")}</p>
      </Splash>
    );
  }
  if (!settings.first_run_done) {
    return (
      <div className="va-page va-page--center va-page--wizard">
        <SetupWizard settings={settings} detected={detected} config={config} onFinish={save} language={language} />
      </div>
    );
  }

  const rc = remote.value ?? null;
  if (rc?.updateRequired) {
    return (
      <div className="va-page va-gate" data-state="update-required">
        <header className="va-topbar">
          <Brand />
          <h1 className="va-gate__title">{t("app.updateRequiredTitle")}</h1>
        </header>
        <UpdateRequiredBanner config={config} minVersion={rc.minVersion} />
        <UpdateReadyBanner update={update} phase={state.phase} />
      </div>
    );
  }

  const code = languageCode(language.language);
  const gameLanguage = isSupportedLanguage(settings.game_language) ? settings.game_language : "en";
  const { quests: Quests, items: Items, account: Account } = views;
  const panel = (id: ShellTab, body: ReactNode, kept = false) => (
    <div
      key={id}
      role="tabpanel"
      id={panelId("va-shell", id)}
      aria-labelledby={tabId("va-shell", id)}
      className={kept ? "va-tabview" : "va-tabview va-panel"}
      data-panel={id}
      hidden={tab !== id}
    >
      <ViewBoundary name={id} resetKey={opened[id] ?? 0}>
        {body}
      </ViewBoundary>
    </div>
  );

  return (
    <DatasetReportsContext.Provider value={reports}>
      <div className="va-page" data-state="shell">
        <header className="va-topbar">
          <Brand />
          <MapSelect state={state} />
          <span className="va-spacer" />
          <LanguageSwitch language={language} />
        </header>
        <div className="va-banners">
          {rc?.updateRequired && <UpdateRequiredBanner config={config} minVersion={rc.minVersion} />}
          <UpdateReadyBanner update={update} phase={state.phase} />
          {rc?.announcement && (
            <AnnouncementBanner key={announcementHash(rc.announcement)} announcement={rc.announcement} language={language.language} />
          )}
        </div>
        <div className="va-body">
          <TabList
            items={SHELL_TABS.map((id) => ({ id, label: t(`shell.tabs.${id}`), icon: <TabIcon tab={id} /> }))}
            active={tab}
            onSelect={selectTab}
            label={t("shell.sections")}
            idPrefix="va-shell"
            className="va-nav"
            itemClassName="va-nav__item"
          />
          <main className="va-main">
            {panel("map", tab === "map" && <MapTab state={state} MapView={views.map} />, true)}
            {panel(
              "quests",
              mounted.quests && Quests && (
                <Quests
                  lang={gameLanguage}
                  sessionPve={state.pve}
                  logsWatching={state.logs_watching}
                  hasSite={productSiteHost(config) !== null}
                  onOpenDiagnostics={openDiagnostics}
                  onOpenFolders={openFolders}
                />
              ),
              true,
            )}
            {panel(
              "items",
              mounted.items && Items && (
                <Items
                  lang={code}
                  sessionPve={state.pve}
                  hideoutLevels={hideoutLevelsOf(settings.needs)}
                  onHideoutLevels={saveHideoutLevels}
                  onOpenDiagnostics={openDiagnostics}
                />
              ),
              true,
            )}
            {panel("account", mounted.account && Account && <Account active={tab === "account"} onOpenDiagnostics={openDiagnostics} />, true)}
            {panel(
              "settings",
              tab === "settings" && working && (
                <SettingsView
                  working={working}
                  saved={settings}
                  group={group}
                  onGroup={(g) => setGroup(settingsGroup(g))}
                  state={state}
                  config={config}
                  detected={detected}
                  language={language}
                  onAbout={() => setAbout(true)}
                  onOpenAccount={openAccount}
                />
              ),
              true,
            )}
          </main>
        </div>
        <StatusFooter state={state} language={language.language} />
        {crash.open && <CrashPrompt prompt={crash} config={config} />}
        {about && <AboutDialog onClose={() => setAbout(false)} />}
      </div>
    </DatasetReportsContext.Provider>
  );
}
