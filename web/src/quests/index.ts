// The quests view and what the items view reuses of it: the progress hook, the quest states and
// the game-mode rule.
export { QuestsView } from "./QuestsView";
export { useQuestProgress, type ProgressState } from "./hooks";
export {
  deriveTaskStates,
  questMode,
  parseQuestProgress,
  type GameMode,
  type QuestProgress,
  type QuestState,
} from "./logic";
