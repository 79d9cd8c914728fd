// What the timed map runs need inside the browser, gathered into one script.
import L from "leaflet";
import { buildInsets, buildZones } from "../src/map/artwork";
import { sanitizeArtwork } from "../src/map/sanitize";
import { createBearingCrs } from "../src/map/leaflet";
import { MarkerLayers } from "../src/map/markerLayers";
import { defaultViewerState } from "../src/map/viewerState";
import { findMap } from "../src/map/registry";
import { mapCrsOf, usableViewBox } from "../src/map/definition";
import { artworkFit } from "../src/map/crs";
import { kindIconMarkup } from "../src/map/kinds";

(window as unknown as Record<string, unknown>).VaBench = {
  L,
  buildInsets,
  buildZones,
  sanitizeArtwork,
  createBearingCrs,
  MarkerLayers,
  defaultViewerState,
  findMap,
  mapCrsOf,
  usableViewBox,
  artworkFit,
  kindIconMarkup,
};
