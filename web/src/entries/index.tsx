import "../styles/main.css";
import "../styles/fonts.css";
import "../i18n";
import { mountPage } from "./mount";

// The index page's views are added here; until then the page mounts an empty root.
mountPage(null);
