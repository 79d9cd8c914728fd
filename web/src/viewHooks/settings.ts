// The settings record as the main window sees it, and a ticking clock for age displays.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../shell";
import { useEvent } from "../shared/hooks";
import { isSettingsDocument, type SettingsDocument } from "./parsers";

const failureText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export interface SettingsHook {
  settings: SettingsDocument | null;
  error: string | null;
  save: (s: SettingsDocument) => Promise<void>;
}

/**
 * Reads the settings once and follows `settings_changed`. A document an event has already
 * delivered wins over the first reply; a successful save shows the saved record at once, and the
 * native side's own event then brings the stored, sanitised one.
 */
export function useSettings(): SettingsHook {
  const [settings, setSettings] = useState<SettingsDocument | null>(null);
  const [error, setError] = useState<string | null>(null);
  const heard = useRef(false);

  useEvent("settings_changed", (payload) => {
    if (!isSettingsDocument(payload)) return;
    heard.current = true;
    setSettings(payload);
  });

  useEffect(() => {
    let gone = false;
    (async () => invoke("get_settings"))().then(
      (reply) => {
        if (gone || heard.current) return;
        if (isSettingsDocument(reply)) setSettings(reply);
        else setError("invalid_data");
      },
      (err: unknown) => {
        if (!gone) setError(failureText(err));
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const save = useCallback(async (s: SettingsDocument) => {
    await invoke("save_settings", { s });
    setSettings(s);
  }, []);

  return { settings, error, save };
}

/** The current time in epoch milliseconds, re-read every period. */
export function useNow(periodMs = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(id);
  }, [periodMs]);
  return now;
}
