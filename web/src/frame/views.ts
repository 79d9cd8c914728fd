// What the main window's frame hands to the views that other parts of the front end plug into its
// tabs. The page's entry module passes the views it has; a tab whose view is missing stays empty.
import type { ComponentType, ReactNode } from "react";
import type { PositionFix } from "../shared/hooks";
import type { SupportedLanguage } from "../i18n";

export interface MapViewProps {
  mapId: string;
  fix: PositionFix | null;
  floor?: string;
  fixOpacity?: number;
  notReadyExtra?: ReactNode;
  layersDefaultOpen?: boolean;
  hideEmptyLayers?: boolean;
}

export interface QuestsViewProps {
  /** The stored language of the game's data. */
  lang: SupportedLanguage;
  /** The game mode of the current game session, when the game's log has told it. */
  sessionPve: boolean | null;
  logsWatching: boolean;
  /** Whether this build names a product site; without one the site's wiki is not offered. */
  hasSite: boolean;
  onOpenDiagnostics: () => void;
  onOpenFolders: () => void;
}

export interface ItemsViewProps {
  /** The interface language as one of the supported codes. */
  lang: SupportedLanguage;
  /** The game mode of the current game session, when the game's log has told it. */
  sessionPve: boolean | null;
  hideoutLevels: Readonly<Record<string, number>>;
  /** Stores new hideout levels; a failure is written to the page console. */
  onHideoutLevels: (levels: Record<string, number>) => void;
  onOpenDiagnostics: () => void;
}

export interface AccountViewProps {
  /** Whether the account tab is the one shown. */
  active: boolean;
  onOpenDiagnostics: () => void;
}

export interface TabViews {
  map?: ComponentType<MapViewProps>;
  quests?: ComponentType<QuestsViewProps>;
  items?: ComponentType<ItemsViewProps>;
  account?: ComponentType<AccountViewProps>;
}
