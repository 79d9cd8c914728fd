// The map view comes first so its sheets (the map library's and its own) precede the main sheet.
import { MapViewer, setMapsPack } from "../map";
import "../styles/main.css";
import "../styles/fonts.css";
import "../i18n";
import { AccountView } from "../account";
import { invoke } from "../shell";
import { loadMapsPack } from "../shared/mapsPack";
import { App } from "../frame/App";
import { ItemsView } from "../items";
import { QuestsView } from "../quests";
import type { TabViews } from "../frame/views";
import { installUiErrorReporter } from "../frame/reporter";
import { mountPage } from "./mount";

// The views plugged into the shell's tabs; a tab without one stays empty.
const views: TabViews = { map: MapViewer, quests: QuestsView, items: ItemsView, account: AccountView };

// Script errors go to the native log from the very start; the installed map pack is read once,
// before the first render, so the map selector lists its maps from the beginning.
installUiErrorReporter((message) => invoke("diag_log_ui_error", { message }), window);
void loadMapsPack(setMapsPack).then(() => mountPage(<App views={views} />));
