// The three banners under the top bar: an update the program must have, an update that is ready
// to install, and an announcement. Texts from outside (announcement, version, site host) are
// rendered as text only.
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorCode, invokeGuarded } from "../shared/invoke";
import { useEvent, type Loadable, type RaidPhase } from "../shared/hooks";
import { PRODUCT_SITE_URL, type PublicConfig } from "../shared/parsers";
import { parseUpdateStatus, parseUpdateVersion } from "../viewHooks/parsers";
import { announcementHash, announcementText, readDismissed, writeDismissed } from "./announcement";

/** The host of an address, or null when it does not parse. */
export function siteHost(address: string): string | null {
  try {
    const host = new URL(address).host;
    return host === "" ? null : host;
  } catch {
    return null;
  }
}

/** The product site's host: the native side's address, else the page build's, else null (none set). */
export function productSiteHost(config: Loadable<PublicConfig>): string | null {
  return (config && siteHost(config.site_url)) || siteHost(PRODUCT_SITE_URL);
}

export function UpdateRequiredBanner({ config, minVersion }: { config: Loadable<PublicConfig>; minVersion: string | null }) {
  const { t } = useTranslation();
  const site = productSiteHost(config);
  return (
    <div className="va-banner va-banner--update" role="alert">
      <span className="va-banner__icon" aria-hidden="true">
        ⚠
      </span>
      <p className="va-banner__text">
        {site === null ? t("banner.updateRequiredNoSite") : t("banner.updateRequired", { site })}
        {minVersion !== null && ` ${t("banner.updateRequiredMin", { version: minVersion })}`}
      </p>
    </div>
  );
}

export interface UpdateReady {
  /** The version ready to install, or null when nothing is offered or "Later" was chosen. */
  version: string | null;
  later: () => void;
}

/**
 * The update waiting for installation: an `update_ready` event wins over the `update_status`
 * reply it raced. "Later" hides the offer for the rest of the page's life.
 */
export function useUpdateReady(enabled: boolean): UpdateReady {
  const [version, setVersion] = useState<string | null>(null);
  const [later, setLater] = useState(false);
  const heard = useRef(false);
  const asked = useRef(false);
  useEvent("update_ready", (payload) => {
    const v = parseUpdateVersion(payload);
    if (v === null) return;
    heard.current = true;
    setVersion(v);
  });
  useEffect(() => {
    if (!enabled || asked.current) return;
    asked.current = true;
    invokeGuarded("update_status").then(
      (reply) => {
        const s = parseUpdateStatus(reply);
        if (s && s.enabled && s.ready && s.available !== null && !heard.current) setVersion(s.available);
      },
      () => undefined,
    );
  }, [enabled]);
  const hide = useCallback(() => setLater(true), []);
  return { version: later ? null : version, later: hide };
}

export function UpdateReadyBanner({ update, phase }: { update: UpdateReady; phase: RaidPhase }) {
  const { t } = useTranslation();
  const reasonId = useId();
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (update.version === null) return null;
  const inMenu = phase === "Menu";
  const install = () => {
    if (!inMenu || installing) return;
    setError(null);
    setInstalling(true);
    // Success needs nothing here: the program restarts into the new version.
    invokeGuarded("update_install").catch((err: unknown) => {
      setInstalling(false);
      setError(errorCode(err) === "in_raid" ? t("update.notInMenu") : t("update.failed"));
    });
  };
  return (
    <section className="va-banner va-banner--release" aria-label={t("update.label")}>
      <span className="va-banner__icon" aria-hidden="true">
        ↻
      </span>
      <p className="va-banner__text">
        {t("update.ready", { version: update.version })}
        {!inMenu && (
          <>
            {" "}
            <span id={reasonId}>{t("update.notInMenu")}</span>
          </>
        )}
      </p>
      {error && (
        <p className="va-banner__error" role="alert">
          {error}
        </p>
      )}
      <span className="va-spacer" />
      <button
        type="button"
        className="va-btn va-btn--primary"
        data-action="update-install"
        disabled={!inMenu || installing}
        aria-describedby={inMenu ? undefined : reasonId}
        onClick={install}
      >
        {installing ? t("update.installing") : t("update.install")}
      </button>
      <button type="button" className="va-btn va-btn--ghost" data-action="update-later" onClick={update.later}>
        {t("update.later")}
      </button>
    </section>
  );
}

/**
 * An announcement of the remote configuration, until the user dismisses it; the dismissal is
 * remembered by the announcement's hash, so a changed text shows again. Callers recreate the
 * banner whenever the hash changes.
 */
export function AnnouncementBanner({ announcement, language }: { announcement: Record<string, string>; language: string }) {
  const { t } = useTranslation();
  const hash = announcementHash(announcement);
  const [dismissed, setDismissed] = useState(() => readDismissed() === hash);
  const text = announcementText(announcement, language);
  if (dismissed || text === null) return null;
  return (
    <div className="va-banner va-banner--info" role="status">
      <span className="va-banner__icon" aria-hidden="true">
        ℹ
      </span>
      <p className="va-banner__text">
        <strong>{t("banner.announcement")}:</strong> {text}
      </p>
      <span className="va-spacer" />
      <button
        type="button"
        className="va-banner__close"
        data-action="dismiss-announcement"
        aria-label={t("banner.dismiss")}
        title={t("banner.dismiss")}
        onClick={() => {
          setDismissed(true);
          writeDismissed(hash);
        }}
      >
        ×
      </button>
    </div>
  );
}
