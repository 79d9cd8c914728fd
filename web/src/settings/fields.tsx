// The range and hotkey controls of the settings view.
import { useId, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  captureAccelerator,
  DEFAULT_HOTKEYS,
  findHotkeyConflict,
  type HotkeyAction,
} from "../shared/hotkeys";
import type { HotkeyStatusEntry } from "../shared/parsers";

export interface RangeFieldProps {
  name: string;
  label: ReactNode;
  min: number;
  max: number;
  step: number;
  value: number;
  valueText: string;
  onChange: (value: number) => void;
  disabled?: boolean;
}

/** A labelled range input with its value written out beside it. */
export function RangeField({ name, label, min, max, step, value, valueText, onChange, disabled }: RangeFieldProps) {
  const id = useId();
  return (
    <div className="va-range">
      <label className="va-range__label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        type="range"
        name={name}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        aria-valuetext={valueText}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      <output className="va-range__value" htmlFor={id}>
        {valueText}
      </output>
    </div>
  );
}

const FIELD_ERRORS = ["no_modifier", "reserved", "unknown_key"] as const;

type FieldError = { code: (typeof FIELD_ERRORS)[number] | "invalid" } | { duplicate: HotkeyAction };

export interface HotkeyFieldProps {
  action: HotkeyAction;
  /** The working copy's bindings and the saved ones, by action. */
  bindings: Readonly<Record<string, unknown>>;
  savedBindings: Readonly<Record<string, unknown>>;
  /** The registration status of this action, when it was read. */
  status: HotkeyStatusEntry | null;
  onCommit: (text: string) => void;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/**
 * Records a new combination for one action: the keys pressed in the field are read as an
 * accelerator; a combination another action already uses is refused without changing anything.
 */
export function HotkeyField({ action, bindings, savedBindings, status, onCommit }: HotkeyFieldProps) {
  const { t } = useTranslation();
  const id = useId();
  const messageId = useId();
  const [pending, setPending] = useState<string | null>(null);
  const [error, setError] = useState<FieldError | null>(null);
  const working = text(bindings[action]);
  const saved = text(savedBindings[action]);
  const label = t(`settings.hotkeys.actions.${action}`);

  const commit = (value: string) => {
    const other = findHotkeyConflict(bindings as Record<string, string>, value, action);
    if (other) {
      setError({ duplicate: other });
      return;
    }
    setError(null);
    onCommit(value);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) {
      setPending(null);
      return;
    }
    e.preventDefault();
    if (e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
      setPending(null);
      setError(null);
      return;
    }
    const captured = captureAccelerator(e.nativeEvent);
    if (captured.kind === "partial") {
      setPending(captured.text === "" ? null : `${captured.text}…`);
      return;
    }
    setPending(null);
    const r = captured.result;
    if (r.ok) commit(r.value);
    else setError({ code: (FIELD_ERRORS as readonly string[]).includes(r.error) ? (r.error as (typeof FIELD_ERRORS)[number]) : "invalid" });
  };

  const onKeyUp = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) setPending(null);
  };

  const relevant = status !== null && working === saved && status.accelerator === saved ? status : null;
  let message: ReactNode = "";
  let bad = false;
  let dataStatus: string | undefined;
  if (error) {
    bad = true;
    message =
      "duplicate" in error
        ? t("settings.hotkeys.error.duplicate", { action: t(`settings.hotkeys.actions.${error.duplicate}`) })
        : t(`settings.hotkeys.error.${error.code}`);
  } else if (working !== saved) {
    message = t("settings.hotkeys.pending");
  } else if (relevant && !relevant.ok && relevant.error) {
    bad = true;
    dataStatus = relevant.error;
    if (relevant.error === "conflict_internal") {
      const other = findHotkeyConflict(savedBindings as Record<string, string>, saved, action);
      message = other
        ? t("settings.hotkeys.status.conflict_internal", { action: t(`settings.hotkeys.actions.${other}`) })
        : t("settings.hotkeys.status.conflict_unknown");
    } else {
      message = t(`settings.hotkeys.status.${relevant.error}`);
    }
  }

  const isDefault = working === DEFAULT_HOTKEYS[action];
  return (
    <div className="va-hotkey" data-hotkey={action}>
      <label className="va-hotkey__label" htmlFor={id}>
        {label}
      </label>
      <div className="va-hotkey__row">
        <input
          id={id}
          className="va-input va-hotkey__input"
          name={`hotkey_${action}`}
          type="text"
          readOnly
          autoComplete="off"
          spellCheck={false}
          value={pending ?? working}
          aria-describedby={`${messageId} va-hotkeys-hint`}
          aria-invalid={error ? true : undefined}
          onKeyDown={onKeyDown}
          onKeyUp={onKeyUp}
          onBlur={() => setPending(null)}
        />
        <button
          type="button"
          className="va-btn va-btn--ghost"
          data-action="hotkey-default"
          aria-label={t("settings.hotkeys.resetLabel", { action: label })}
          aria-disabled={isDefault}
          onClick={() => {
            if (!isDefault) commit(DEFAULT_HOTKEYS[action]);
          }}
        >
          {t("settings.hotkeys.reset")}
        </button>
      </div>
      <p
        id={messageId}
        className={`va-live va-hotkey__message${bad ? " va-bad" : ""}`}
        role="status"
        aria-live="polite"
        data-status={dataStatus}
      >
        {message}
      </p>
    </div>
  );
}
