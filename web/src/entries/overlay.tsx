import "../styles/fonts.css";
import "../i18n";
import { mountPage } from "./mount";

// The overlay page's views are added here; until then the page mounts an empty root.
mountPage(null);
