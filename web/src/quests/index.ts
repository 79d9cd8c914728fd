// The quests view and what the items view reuses of it: the progress hook, the quest states, the
// game-mode rule and its choice.
export { QuestsView } from "./QuestsView";
export { ModeControl } from "./ModeControl";
export { useQuestProgress, type ProgressState } from "./hooks";
export {
  deriveTaskStates,
  questMode,
  parseQuestProgress,
  type GameMode,
  type QuestProgress,
  type QuestState,
} from "./logic";
