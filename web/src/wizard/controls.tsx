// The switch and radio controls of the setup wizard and the settings view.
import { useId, type ReactNode } from "react";

export interface SwitchRowProps {
  name: string;
  label: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  hint?: ReactNode;
  /** Notes that follow the row. */
  children?: ReactNode;
}

/** A check box with the switch role inside its label, with an optional hint as its description. */
export function SwitchRow({ name, label, checked, onChange, disabled = false, hint, children }: SwitchRowProps) {
  const hintId = useId();
  return (
    <div className={`va-switchrow${disabled ? " va-switchrow--disabled" : ""}`} aria-disabled={disabled || undefined}>
      <label className="va-switchrow__label">
        <input
          type="checkbox"
          role="switch"
          className="va-switch"
          name={name}
          checked={checked}
          disabled={disabled}
          aria-checked={checked}
          aria-describedby={hint ? hintId : undefined}
          onChange={(e) => onChange(e.target.checked)}
        />
        <span>{label}</span>
      </label>
      {hint && (
        <p id={hintId} className="va-switchrow__hint va-note">
          {hint}
        </p>
      )}
      {children}
    </div>
  );
}

export interface RadioOption<T extends string> {
  value: T;
  label: ReactNode;
  /** The language the label is written in, when it differs from the page's. */
  lang?: string;
  hint?: ReactNode;
}

export interface RadioGroupProps<T extends string> {
  name: string;
  legend: ReactNode;
  value: T | null;
  options: ReadonlyArray<RadioOption<T>>;
  onChange: (value: T) => void;
  disabled?: boolean;
}

/** A field set of radios with a legend; each option may carry a hint as its description. */
export function RadioGroup<T extends string>({ name, legend, value, options, onChange, disabled }: RadioGroupProps<T>) {
  const base = useId();
  return (
    <fieldset className="va-radios" disabled={disabled}>
      <legend className="va-radios__legend">{legend}</legend>
      {options.map((o) => {
        const hintId = `${base}-${o.value}-hint`;
        return (
          <div className="va-radio" key={o.value}>
            <label className="va-radio__label">
              <input
                type="radio"
                name={name}
                value={o.value}
                checked={value === o.value}
                aria-describedby={o.hint ? hintId : undefined}
                onChange={() => onChange(o.value)}
              />
              <span lang={o.lang}>{o.label}</span>
            </label>
            {o.hint && (
              <p id={hintId} className="va-radio__hint">
                {o.hint}
              </p>
            )}
          </div>
        );
      })}
    </fieldset>
  );
}
