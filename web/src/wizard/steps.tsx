// The bodies of the wizard's risk, account and minimap-test steps.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invokeGuarded } from "../shared/invoke";
import { isJsonObject, type PublicConfig } from "../shared/parsers";
import type { Loadable } from "../shared/hooks";

/** What the program reads, what it never does, and that it comes without a guarantee. */
export function RiskStep() {
  const { t } = useTranslation();
  return (
    <div className="va-risk">
      <h3>{t("wizard.risk.readTitle")}</h3>
      <ul className="va-reminder">
        <li>{t("wizard.risk.readShots")}</li>
        <li>{t("wizard.risk.readLogs")}</li>
        <li>{t("wizard.risk.readScreen")}</li>
      </ul>
      <h3>{t("wizard.risk.notTitle")}</h3>
      <ul className="va-reminder">
        <li>{t("wizard.risk.notMemory")}</li>
        <li>{t("wizard.risk.notInject")}</li>
        <li>{t("wizard.risk.notInput")}</li>
      </ul>
      <p className="va-warn">{t("wizard.risk.noGuarantee")}</p>
    </div>
  );
}

const PROVIDERS = ["discord", "google"] as const;

/** An optional browser sign-in; the wizard goes on without waiting for it. */
export function AccountStep({ config }: { config: Loadable<PublicConfig> }) {
  const { t } = useTranslation();
  const [state, setState] = useState<"idle" | "started" | "failed">("idle");
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);
  if (config?.backend_configured !== true) {
    return <p className="va-note">{t("wizard.account.comingSoon")}</p>;
  }
  const login = (provider: (typeof PROVIDERS)[number]) => {
    setState("idle");
    invokeGuarded("account_login", { provider }).then(
      () => !gone.current && setState("started"),
      () => !gone.current && setState("failed"),
    );
  };
  return (
    <div className="va-account-step">
      <p>{t("wizard.account.body")}</p>
      <div className="va-actions">
        {PROVIDERS.map((p) => (
          <button key={p} type="button" className="va-btn" data-action="login" data-provider={p} onClick={() => login(p)}>
            {t(`wizard.account.${p}`)}
          </button>
        ))}
      </div>
      <p className="va-live" role="status" aria-live="polite">
        {state === "started" ? t("wizard.account.started") : ""}
      </p>
      {state === "failed" && (
        <p className="va-error" role="alert">
          {t("wizard.account.failed")}
        </p>
      )}
    </div>
  );
}

export const OVERLAY_TEST_MS = 5_000;

type Probe = { kind: "checking" } | { kind: "unavailable" } | { kind: "ready"; fullscreen: boolean };
type Test = "idle" | "showing" | "done" | "failed";

/**
 * Shows the minimap for five seconds. Leaving the step while the test runs hides the minimap at
 * once, so it never stays on screen over the game.
 */
export function OverlayTestStep() {
  const { t } = useTranslation();
  const [probe, setProbe] = useState<Probe>({ kind: "checking" });
  const [test, setTest] = useState<Test>("idle");
  const gone = useRef(false);
  // Whether the minimap may be on screen because of this step: a show call was made and the
  // matching hide has not been sent yet.
  const shown = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const hide = () => {
    shown.current = false;
    invokeGuarded("minimap_show", { on: false }).catch(() => undefined);
  };

  useEffect(() => {
    gone.current = false;
    invokeGuarded("overlay_state").then(
      (reply) => {
        if (gone.current) return;
        if (isJsonObject(reply)) setProbe({ kind: "ready", fullscreen: reply.fullscreen_hint === true });
        else setProbe({ kind: "unavailable" });
      },
      () => !gone.current && setProbe({ kind: "unavailable" }),
    );
    return () => {
      gone.current = true;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      if (shown.current) hide();
    };
  }, []);

  const start = () => {
    if (test === "showing") return;
    setTest("showing");
    shown.current = true;
    invokeGuarded("minimap_show", { on: true }).then(
      () => {
        if (gone.current) {
          // The step was left while the call ran; the cleanup could not hide what was not yet shown.
          hide();
          return;
        }
        timer.current = setTimeout(() => {
          timer.current = null;
          hide();
          setTest("done");
        }, OVERLAY_TEST_MS);
      },
      () => {
        shown.current = false;
        if (!gone.current) setTest("failed");
      },
    );
  };

  return (
    <div className="va-overlay-test">
      <p>{t("wizard.overlay.body")}</p>
      {probe.kind === "checking" && <p className="va-note">{t("wizard.overlay.checking")}</p>}
      {probe.kind === "unavailable" && <p className="va-note">{t("wizard.overlay.unavailable")}</p>}
      {probe.kind === "ready" && (
        <>
          {probe.fullscreen && <p className="va-warn">{t("wizard.overlay.fullscreen")}</p>}
          <div className="va-actions">
            <button
              type="button"
              className="va-btn"
              data-action="overlay-test"
              aria-disabled={test === "showing"}
              onClick={start}
            >
              {t("wizard.overlay.show")}
            </button>
          </div>
        </>
      )}
      <p className="va-live" role="status" aria-live="polite">
        {test === "showing" ? t("wizard.overlay.showing") : test === "done" ? t("wizard.overlay.done") : ""}
      </p>
      {test === "failed" && (
        <p className="va-error" role="alert">
          {t("wizard.overlay.failed")}
        </p>
      )}
    </div>
  );
}
