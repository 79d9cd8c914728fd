import "../overlay/overlay.css";
import "../i18n";
import { loadMapsPack } from "../shared";
import { setMapsPack } from "../map";
import { OverlayPage } from "../overlay/OverlayPage";
import { mountPage } from "./mount";
import { ViewBoundary } from "../frame/ViewBoundary";

// The installed map pack is read once, before the first render; without one (or when the pack
// commands are refused) the built-in maps are shown.
void loadMapsPack(setMapsPack).then(() =>
  mountPage(
    <ViewBoundary name="overlay" page>
      <OverlayPage />
    </ViewBoundary>,
  ),
);
