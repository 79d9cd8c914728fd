import "../viewer/viewer.css";
import { i18n } from "../i18n";
import { mountPage } from "./mount";
import { ViewBoundary } from "../frame/ViewBoundary";
import { ViewerPage, readViewerParams } from "../viewer/ViewerPage";

// The address decides the map and, when it names a supported one, the language; the page makes no
// native calls and shows the built-in maps only.
const params = readViewerParams(window.location.search);
if (params.lang && params.lang !== i18n.language) void i18n.changeLanguage(params.lang);
mountPage(
  <ViewBoundary name="viewer" page>
    <ViewerPage initialMap={params.map} />
  </ViewBoundary>,
);
