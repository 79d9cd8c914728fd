// What the timed map runs need inside the browser, gathered into one script.
import L from "leaflet";
import { buildInsets, buildZones, sanitizeArtwork } from "../src/MapViewer/artwork";
import { createBearingCrs } from "../src/MapViewer/leaflet";
import { MarkerLayers } from "../src/MapViewer/markerLayers";
import { defaultViewerState } from "../src/MapViewer/viewerState";
import { findMap } from "../src/MapViewer/registry";
import { mapCrsOf, usableViewBox } from "../src/MapViewer/definition";
import { artworkFit } from "../src/MapViewer/crs";
import { kindIconMarkup } from "../src/MapViewer/kinds";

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
