// The settings view's working copy: a local document that is saved as a whole, merged with every
// newer saved document that arrives while the user edits, and compared with the saved one after
// the folder rules so that a folder typed as the detected one does not count as a change.
import { useCallback, useRef, useState } from "react";
import type { DetectedFolders } from "../shared/parsers";
import type { SettingsDocument } from "../viewHooks/parsers";
import { normalizeFolders } from "../wizard/folders";
import { deepEqual, mergeSettings } from "./merge";

const failureMessage = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** The document with its folders under the folder rules; the same object when nothing changes. */
export function normalizeSettingsFolders(doc: SettingsDocument, detected: DetectedFolders | undefined): SettingsDocument {
  const shots = normalizeFolders(asText(doc.screenshots_dir), detected?.screenshots_dir ?? null);
  const logs = normalizeFolders(asText(doc.logs_dir), detected?.logs_candidates[0] ?? null);
  if (shots === (doc.screenshots_dir ?? null) && logs === (doc.logs_dir ?? null)) return doc;
  return { ...doc, screenshots_dir: shots, logs_dir: logs };
}

const asText = (v: unknown): string | null => (typeof v === "string" ? v : null);

export interface WorkingSettings {
  value: SettingsDocument;
  update: (change: (s: SettingsDocument) => SettingsDocument) => void;
  dirty: boolean;
  saving: boolean;
  error: string | null;
  savedCount: number;
  save: () => void;
  discard: () => void;
  dismissError: () => void;
}

interface Copy {
  /** The saved document the working copy was last merged with. */
  base: SettingsDocument;
  value: SettingsDocument;
}

/** The working copy of the saved settings; null until the saved settings exist. */
export function useWorkingSettings(
  saved: SettingsDocument | null,
  saveAction: (s: SettingsDocument) => Promise<void>,
  detected: DetectedFolders | undefined,
): WorkingSettings | null {
  let [copy, setCopy] = useState<Copy | null>(null);
  // A newer saved document is merged in while rendering, so no render ever shows a working copy
  // that was made from an older one.
  if (saved && (!copy || copy.base !== saved)) {
    copy = copy ? { base: saved, value: mergeSettings(copy.base, copy.value, saved) as SettingsDocument } : { base: saved, value: saved };
    setCopy(copy);
  }
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [savedCount, setSavedCount] = useState(0);
  const inFlight = useRef(false);
  const latest = useRef({ copy, detected, saveAction });
  latest.current = { copy, detected, saveAction };

  const update = useCallback((change: (s: SettingsDocument) => SettingsDocument) => {
    setCopy((c) => (c ? { ...c, value: change(c.value) } : c));
  }, []);

  const save = useCallback(() => {
    const { copy: c, detected: d, saveAction: act } = latest.current;
    if (!c || inFlight.current) return;
    inFlight.current = true;
    const sentFrom = c.value;
    const sent = normalizeSettingsFolders(sentFrom, d);
    setSaving(true);
    act(sent).then(
      () => {
        // Edits made while the save ran stay; the normalised folders replace the typed ones.
        setCopy((cur) => (cur ? { ...cur, value: mergeSettings(sentFrom, cur.value, sent) as SettingsDocument } : cur));
        setError(null);
        setSavedCount((n) => n + 1);
      },
      (err: unknown) => setError(failureMessage(err)),
    ).finally(() => {
      inFlight.current = false;
      setSaving(false);
    });
  }, []);

  const discard = useCallback(() => {
    setCopy((c) => (c ? { ...c, value: c.base } : c));
    setError(null);
  }, []);

  const dismissError = useCallback(() => setError(null), []);

  if (!copy || !saved) return null;
  return {
    value: copy.value,
    update,
    dirty: !deepEqual(normalizeSettingsFolders(copy.value, detected), saved),
    saving,
    error,
    savedCount,
    save,
    discard,
    dismissError,
  };
}
