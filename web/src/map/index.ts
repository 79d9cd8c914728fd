// The map module of the pages: map definitions and their registry, markers and kinds, artwork and
// the map view.
export * from "./definition";
export * from "./normalize";
export * from "./registry";
export * from "./kinds";
export * from "./markers";
export * from "./artwork";
export * from "./sanitize";
export * from "./crs";
export * from "./viewerState";
export { MapViewer, type MapViewerProps, type FollowMode } from "./MapViewer";
