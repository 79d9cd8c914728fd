// What every section of the account view gets from it: the one-action-at-a-time runner, whether
// an action runs, the interface language and the translator.
import type { TFunction } from "i18next";

/** Runs an account action unless one is running; answers whether it succeeded. */
export type Run = (action: () => Promise<unknown>, success?: string, onFailure?: (failure: unknown) => void) => Promise<boolean>;

export interface Shared {
  run: Run;
  busy: boolean;
  lang: string;
  t: TFunction;
}
