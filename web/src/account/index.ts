export * from "./parsers";
export * from "./AccountView";
export * from "./SignIn";
export * from "./Profile";
