export * from "./parsers";
export * from "./AccountView";
