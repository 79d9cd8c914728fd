// The Items view and its search and needs logic.
export { ItemsView, SEARCH_DEBOUNCE_MS } from "./ItemsView";
export { collectNeeds, itemUses, type ItemUse, type Need, type NeedSource } from "./logic";
export { buildItemSearchIndex, findItems, matchScore, normalizeSearchText } from "./search";
