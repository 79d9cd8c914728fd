// The module shared by the main page and the minimap page: guarded command calls, event hooks,
// payload parsers, hotkey definitions, the maps-pack loader and the position-fix age rules.
export * from "./invoke";
export * from "./hooks";
export * from "./parsers";
export * from "./hotkeys";
export * from "./mapsPack";
export * from "./fixAge";
export * from "./own";
