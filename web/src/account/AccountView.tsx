// The Account tab: sign-in by browser or e-mail code, the profile, the account's data and its
// deletion. Every state lives in the native account service; the view shows its status, applies
// each status a command returns, and runs one action at a time.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { errorCode, invokeGuarded, useCommandState } from "../shared";
import { languageCode } from "../i18n";
import { saveDialog } from "../shell";
import { ProfileSection } from "./Profile";
import type { Run, Shared } from "./section";
import { SignInSection } from "./SignIn";
import { LoadingSkeleton } from "../viewHooks/components";
import { accountErrorText, parseAccountStatus, parseProfile, type AccountStatus, type Profile } from "./parsers";

export interface AccountViewProps {
  /** Whether the Account tab is the one shown. */
  active: boolean;
  onOpenDiagnostics: () => void;
}

interface Notice {
  ok: boolean;
  text: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function AccountView({ active, onOpenDiagnostics }: AccountViewProps) {
  const { t, i18n } = useTranslation();
  const lang = languageCode(i18n.resolvedLanguage ?? i18n.language);
  const status = useCommandState<AccountStatus>("account_state", "account_changed", parseAccountStatus);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);

  const setStatus = status.set;
  const run = useCallback<Run>(
    async (action, success, onFailure) => {
      if (busyRef.current) return false;
      busyRef.current = true;
      setBusy(true);
      setNotice(null);
      try {
        const reply = await action();
        // Only a reply that is a status replaces it; nulls, profiles and delete results do not.
        const next = parseAccountStatus(reply);
        if (next) setStatus(next);
        if (success) setNotice({ ok: true, text: success });
        return true;
      } catch (failure) {
        setNotice({ ok: false, text: accountErrorText(failure, t) });
        onFailure?.(failure);
        return false;
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
    },
    [setStatus, t],
  );

  // When the player signs in or out while looking at the tab, the focus goes to the heading so a
  // screen reader announces the new content.
  const value = status.value;
  const signedIn = value ? value.signed_in : null;
  const lastSignedIn = useRef<boolean | null>(null);
  useEffect(() => {
    if (signedIn === null) return;
    const before = lastSignedIn.current;
    lastSignedIn.current = signedIn;
    if (before !== null && before !== signedIn && active) heading.current?.focus();
  }, [signedIn, active]);

  const shared: Shared = { run, busy, lang, t };
  let body: ReactNode;
  if (value === undefined) {
    body = <LoadingSkeleton className="va-account-loading" text={t("account.loading")} lines={4} />;
  } else if (value === null) {
    body = (
      <div className="va-qmsg" data-state="error" role="alert">
        <p>{t("account.loadError")}</p>
        <div className="va-qmsg__actions">
          <button type="button" className="va-btn va-btn--primary" onClick={status.reload}>
            {t("common.retry")}
          </button>
          <button type="button" className="va-btn" onClick={onOpenDiagnostics}>
            {t("account.openDiagnostics")}
          </button>
        </div>
      </div>
    );
  } else if (!value.configured) {
    body = (
      <section className="va-card va-account-card" aria-labelledby="va-account-soon">
        <h3 id="va-account-soon">{t("account.comingSoon.title")}</h3>
        <p>{t("account.comingSoon.body")}</p>
      </section>
    );
  } else if (!value.signed_in) {
    body = <SignInSection status={value} {...shared} />;
  } else {
    body = (
      <>
        <ProfileSection status={value} {...shared} />
        <AccountDataSection {...shared} />
      </>
    );
  }

  return (
    <div className="va-account">
      <h2 ref={heading} tabIndex={-1} className="va-account-title">
        {t("account.title")}
      </h2>
      <p className="va-live va-ok" role="status" aria-live="polite">
        {notice?.ok ? notice.text : ""}
      </p>
      <p className="va-live va-live--error" role="alert">
        {notice && !notice.ok ? notice.text : ""}
      </p>
      {body}
    </div>
  );
}

/** The UTC date as YYYY-MM-DD, for the default name of the export file. */
export function utcDate(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

function longDate(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : new Intl.DateTimeFormat(undefined, { dateStyle: "long" }).format(date);
}

export function AccountDataSection({ run, busy, lang, t }: Shared) {
  const profileState = useCommandState<Profile>("account_profile", "achievements_earned", parseProfile);
  // undefined: no local word yet; null: no deletion pending; a text: the pending date ("" unknown).
  const [override, setOverride] = useState<string | null | undefined>(undefined);
  const [dialogFailed, setDialogFailed] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [codeSent, setCodeSent] = useState(false);
  const [emailRequired, setEmailRequired] = useState(false);
  const [address, setAddress] = useState("");
  const [code, setCode] = useState("");
  const deleteButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const wasOpen = useRef(false);

  useEffect(() => {
    if (confirmOpen) cancelButton.current?.focus();
    else if (wasOpen.current) deleteButton.current?.focus();
    wasOpen.current = confirmOpen;
  }, [confirmOpen]);

  const pendingDate = override !== undefined ? override : (profileState.value?.deletion_after ?? null);

  const exportData = async () => {
    if (busy) return;
    setDialogFailed(false);
    let path: string | null;
    try {
      path = await saveDialog({
        title: t("account.data.saveTitle"),
        defaultPath: `velgan-atlas-account-${utcDate()}.json`,
        filters: [{ name: t("account.data.filter"), extensions: ["json"] }],
      });
    } catch {
      setDialogFailed(true);
      return;
    }
    if (path === null) return;
    const chosen = path;
    await run(() => invokeGuarded("account_export", { path: chosen }), t("account.data.exported"));
  };

  const closeConfirm = () => {
    setConfirmOpen(false);
    setCodeSent(false);
    setEmailRequired(false);
    setCode("");
  };
  const reauthEmail = () => (emailRequired ? address.trim() : null);
  const sendCode = async () => {
    const ok = await run(
      () => invokeGuarded("account_reauth_start", { email: reauthEmail(), locale: lang }),
      t("account.data.codeSent"),
      (failure) => {
        if (errorCode(failure) === "email_required") setEmailRequired(true);
      },
    );
    if (ok) setCodeSent(true);
  };
  const confirmDelete = async () => {
    const ok = await run(async () => {
      await invokeGuarded("account_reauth_verify", { email: reauthEmail(), code: code.replace(/\s+/g, "") });
      const reply = await invokeGuarded("account_delete", { confirm: "DELETE" });
      if (!isObject(reply)) return null;
      const deletion = reply.deletion;
      if (isObject(deletion) && deletion.status === "pending") {
        setOverride(typeof deletion.delete_after === "string" ? deletion.delete_after : "");
      }
      return reply.account;
    });
    if (ok) closeConfirm();
  };
  const withdraw = async () => {
    if (await run(() => invokeGuarded("account_delete_cancel"), t("account.data.cancelled"))) {
      setOverride(null);
      profileState.reload();
    }
  };

  return (
    <section className="va-card va-account-card" aria-labelledby="va-account-data">
      <h3 id="va-account-data">{t("account.data.title")}</h3>
      <p>{t("account.data.body")}</p>
      <div className="va-account-actions">
        <button type="button" className="va-btn" disabled={busy} onClick={() => void exportData()}>
          {t("account.data.export")}
        </button>
        {pendingDate === null && !confirmOpen && (
          <button ref={deleteButton} type="button" className="va-btn va-btn--danger" disabled={busy} onClick={() => setConfirmOpen(true)}>
            {t("account.data.delete")}
          </button>
        )}
      </div>
      {dialogFailed && (
        <p className="va-error" role="alert">
          {t("account.data.dialogFailed")}
        </p>
      )}
      {pendingDate === null && confirmOpen && (
        <div className="va-account-confirm" role="group" aria-labelledby="va-account-confirm-text">
          <p id="va-account-confirm-text" className="va-account-warning">
            {t("account.data.confirm")}
          </p>
          <p className="va-note">{t("account.data.reauth")}</p>
          {emailRequired && !codeSent && (
            <label className="va-fields">
              <span>{t("account.data.reauthEmail")}</span>
              <input
                className="va-input"
                type="email"
                maxLength={254}
                autoComplete="email"
                spellCheck={false}
                value={address}
                onChange={(e) => setAddress(e.target.value)}
              />
            </label>
          )}
          {codeSent && (
            <label className="va-fields">
              <span>{t("account.data.reauthCode")}</span>
              <input
                className="va-input"
                type="text"
                inputMode="numeric"
                autoComplete="one-time-code"
                spellCheck={false}
                maxLength={10}
                value={code}
                onChange={(e) => setCode(e.target.value)}
              />
            </label>
          )}
          <div className="va-account-actions">
            {codeSent ? (
              <button type="button" className="va-btn va-btn--danger" disabled={busy} onClick={() => void confirmDelete()}>
                {t("account.data.confirmYes")}
              </button>
            ) : (
              <button type="button" className="va-btn va-btn--primary" disabled={busy} onClick={() => void sendCode()}>
                {t("account.data.sendCode")}
              </button>
            )}
            <button ref={cancelButton} type="button" className="va-btn" onClick={closeConfirm}>
              {t("common.cancel")}
            </button>
          </div>
        </div>
      )}
      {pendingDate !== null && (
        <div className="va-account-pending">
          <p role="status">
            {pendingDate !== "" ? t("account.data.pending", { date: longDate(pendingDate) }) : t("account.data.pendingNoDate")}
          </p>
          <button type="button" className="va-btn" disabled={busy} onClick={() => void withdraw()}>
            {t("account.data.cancelDeletion")}
          </button>
        </div>
      )}
    </section>
  );
}
