// The game-mode choice both data views show: a radio group in which the arrow keys move the
// choice and one radio (the chosen one) stays in the tab order, so Tab leaves the group.
import { useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { GameMode } from "./logic";

const MODES: readonly GameMode[] = ["regular", "pve"];

export function ModeControl({ mode, onMode }: { mode: GameMode; onMode: (m: GameMode) => void }) {
  const { t } = useTranslation();
  const buttons = useRef<Array<HTMLButtonElement | null>>([]);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = (MODES.indexOf(mode) + step + MODES.length) % MODES.length;
    onMode(MODES[next]);
    buttons.current[next]?.focus();
  };
  return (
    <div className="va-seg" role="radiogroup" aria-label={t("quests.mode")} onKeyDown={onKeyDown}>
      {MODES.map((m, i) => (
        <button
          key={m}
          ref={(el) => {
            buttons.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={mode === m}
          tabIndex={mode === m ? 0 : -1}
          className="va-seg__option"
          data-mode={m}
          onClick={() => onMode(m)}
        >
          {t(m === "pve" ? "status.pve" : "status.pvp")}
        </button>
      ))}
    </div>
  );
}

