import "../styles/main.css";
import "../styles/fonts.css";
import "../i18n";
import { invoke } from "../shell";
import { loadMapsPack } from "../fixAge/mapsPack";
import { setMapsPack } from "../MapViewer";
import { App } from "../frame/App";
import { installUiErrorReporter } from "../frame/reporter";
import { mountPage } from "./mount";

// Script errors go to the native log from the very start; the installed map pack is read once,
// before the first render, so the map selector lists its maps from the beginning.
installUiErrorReporter((message) => invoke("diag_log_ui_error", { message }), window);
void loadMapsPack(setMapsPack).then(() => mountPage(<App />));
