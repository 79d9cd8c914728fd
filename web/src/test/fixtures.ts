// Small records for unit tests that need a quest of the game data without caring for most of it.
import type { Task } from "../viewHooks/parsers";

/** A quest with no map, tags, requirements or objectives; `over` sets what a test looks at. */
export const taskFixture = (id: string, over: Partial<Task> = {}): Task => ({
  id,
  name: id,
  trader: "bosun",
  trader_name: "Bosun",
  map: null,
  map_name: null,
  kappa_required: false,
  lightkeeper_required: false,
  min_level: null,
  requires: [],
  objectives: [],
  wiki: null,
  ...over,
});
