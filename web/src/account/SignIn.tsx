// Signing in to the account: by the browser with a provider, or by a code sent to an e-mail address.
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { TFunction } from "i18next";
import { invokeGuarded } from "../shared";
import { accountErrorText, type AccountStatus } from "./parsers";
import type { Shared } from "./section";

const SIGN_IN_FAILURES = new Set(["cancelled", "provider_error", "rejected"]);

function loginErrorText(code: string, t: TFunction): string {
  if (SIGN_IN_FAILURES.has(code)) return t(`account.signIn.failed.${code}`);
  return `${t("account.signIn.failed.prefix")} ${accountErrorText(code, t)}`;
}

export function SignInSection({ status, run, busy, lang, t }: Shared & { status: AccountStatus }) {
  return (
    <section className="va-card va-account-card" aria-labelledby="va-account-signin">
      <h3 id="va-account-signin">{t("account.signIn.title")}</h3>
      <p>{t("account.signIn.body")}</p>
      <div className="va-account-actions">
        {(["discord", "google"] as const).map((provider) => (
          <button
            key={provider}
            type="button"
            className="va-btn va-btn--primary"
            disabled={busy}
            onClick={() => void run(() => invokeGuarded("account_login", { provider }))}
          >
            {t(`account.signIn.${provider}`)}
          </button>
        ))}
      </div>
      {status.login_error !== null && (
        <p className="va-error" role="alert">
          {loginErrorText(status.login_error, t)}
        </p>
      )}
      {status.pending_login && (
        <div className="va-account-pending">
          <p role="status">{t("account.signIn.pending")}</p>
          <button type="button" className="va-btn" disabled={busy} onClick={() => void run(() => invokeGuarded("account_cancel_login"))}>
            {t("account.signIn.cancel")}
          </button>
        </div>
      )}
      <p className="va-note">{t("account.signIn.legal")}</p>
      <EmailSignIn run={run} busy={busy} lang={lang} t={t} />
    </section>
  );
}

export function EmailSignIn({ run, busy, lang, t }: Shared) {
  const [email, setEmail] = useState("");
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [code, setCode] = useState("");
  const emailField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);
  const moved = useRef(false);

  useEffect(() => {
    if (!moved.current) return;
    if (sentTo !== null) codeField.current?.focus();
    else emailField.current?.focus();
  }, [sentTo]);

  const send = async (e: FormEvent) => {
    e.preventDefault();
    const address = email.trim();
    if (address === "") return;
    if (await run(() => invokeGuarded("account_email_start", { email: address, locale: lang }))) {
      moved.current = true;
      setCode("");
      setSentTo(address);
    }
  };
  const cleanCode = code.replace(/\s+/g, "");
  const verify = (e: FormEvent) => {
    e.preventDefault();
    if (sentTo === null || cleanCode === "") return;
    void run(() => invokeGuarded("account_email_verify", { email: sentTo, code: cleanCode }));
  };

  return (
    <section className="va-account-email" aria-labelledby="va-account-email-title">
      <h4 id="va-account-email-title">{t("account.signIn.emailTitle")}</h4>
      <p className="va-note">{t("account.signIn.emailBody")}</p>
      {sentTo === null ? (
        <form className="va-account-form" onSubmit={(e) => void send(e)}>
          <label className="va-fields">
            <span>{t("account.signIn.email")}</span>
            <input
              ref={emailField}
              className="va-input"
              type="email"
              name="email"
              maxLength={254}
              autoComplete="email"
              spellCheck={false}
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          <button type="submit" className="va-btn va-btn--primary" disabled={busy || email.trim() === ""}>
            {t("account.signIn.sendCode")}
          </button>
        </form>
      ) : (
        <form className="va-account-form" onSubmit={verify}>
          <p>{t("account.signIn.codeSent", { email: sentTo })}</p>
          <label className="va-fields">
            <span>{t("account.signIn.code")}</span>
            <input
              ref={codeField}
              className="va-input"
              type="text"
              name="code"
              inputMode="numeric"
              autoComplete="one-time-code"
              spellCheck={false}
              maxLength={16}
              value={code}
              onChange={(e) => setCode(e.target.value)}
            />
          </label>
          <div className="va-account-actions">
            <button type="submit" className="va-btn va-btn--primary" disabled={busy || cleanCode === ""}>
              {t("account.signIn.verify")}
            </button>
            <button
              type="button"
              className="va-btn"
              disabled={busy}
              onClick={() => void run(() => invokeGuarded("account_email_start", { email: sentTo, locale: lang }), t("account.signIn.resent"))}
            >
              {t("account.signIn.resend")}
            </button>
            <button
              type="button"
              className="va-btn va-btn--ghost"
              onClick={() => {
                moved.current = true;
                setCode("");
                setSentTo(null);
              }}
            >
              {t("account.signIn.changeEmail")}
            </button>
          </div>
        </form>
      )}
    </section>
  );
}
