// The main window's shared hooks and pieces: settings, clock, datasets, freshness and the parsers
// of the replies only the main window reads.
export * from "./parsers";
export * from "./settings";
export * from "./datasets";
export * from "./components";
export * from "./language";
