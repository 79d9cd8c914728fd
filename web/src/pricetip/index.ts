export * from "./tip";
export * from "./PriceTipView";
export * from "./PriceTipPage";
