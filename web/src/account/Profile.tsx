// The signed-in account's profile: name and role badge, level and the weekly goals, and signing out.
import type { TFunction } from "i18next";
import { invokeGuarded, useCommandState } from "../shared";
import { BadgeImage, ShieldImage } from "./art";
import { levelRange, localizedName, parseProfile, type AccountStatus, type LevelInfo, type Profile, type WeeklyGoal } from "./parsers";
import type { Shared } from "./section";

export function MemberName({ profile, t }: { profile: Profile; t: TFunction }) {
  const name = profile.display_name ?? profile.username;
  if (name === null) return null;
  return (
    <p className="va-account-member">
      <span className="va-account-name">{name}</span>
      {profile.badge && <BadgeImage badge={profile.badge} label={t(`account.badge.${profile.badge}`)} />}
    </p>
  );
}

export function LevelCard({ level, t }: { level: LevelInfo; t: TFunction }) {
  const range = levelRange(level.level);
  const next = level.xp_next;
  return (
    <div className="va-card va-account-level">
      <ShieldImage range={range} />
      <div className="va-account-level-text">
        <p className="va-account-level-title">
          {t("account.level.title", { level: level.level })} · {t(`account.level.range.${range}`)}
        </p>
        {next !== null && next > 0 ? (
          <>
            <progress className="va-progress" max={next} value={Math.min(level.xp, next)} aria-label={t("account.level.xpLabel")} />
            <p className="va-note">{t("account.level.xp", { xp: level.xp, next })}</p>
          </>
        ) : (
          <p className="va-note">{t("account.level.xpOnly", { xp: level.xp })}</p>
        )}
      </div>
    </div>
  );
}

export function WeeklyGoals({ goals, lang, t }: { goals: WeeklyGoal[]; lang: string; t: TFunction }) {
  return (
    <section className="va-card va-account-weekly" aria-labelledby="va-account-weekly-title">
      <h4 id="va-account-weekly-title">{t("account.weekly.title")}</h4>
      <ul>
        {goals.map((goal) => {
          const name = localizedName(goal.name, goal.id, lang);
          return (
            <li key={goal.id}>
              <span className="va-account-goal-name">{name}</span>
              <progress className="va-progress" max={goal.target} value={goal.progress} aria-label={name} />
              <span className="va-account-goal-count">
                {goal.done ? t("account.weekly.done") : `${goal.progress} / ${goal.target}`}
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function ProfileSection({ status, run, busy, lang, t }: Shared & { status: AccountStatus }) {
  const profileState = useCommandState<Profile>("account_profile", "achievements_earned", parseProfile, status.signed_in);
  const profile = profileState.value ?? null;
  const latest = profile && profile.achievements.length > 0 ? profile.achievements[profile.achievements.length - 1] : null;
  return (
    <section className="va-card va-account-card" aria-labelledby="va-account-profile">
      <h3 id="va-account-profile">{t("account.profile.title")}</h3>
      {profile && <MemberName profile={profile} t={t} />}
      {profile?.level && <LevelCard level={profile.level} t={t} />}
      <p>{status.email !== null ? t("account.profile.signedInAs", { email: status.email }) : t("account.profile.signedIn")}</p>
      {profile && latest && (
        <p>
          {t("account.profile.achievements", {
            count: profile.achievements.length,
            latest: localizedName(latest.name, latest.id, lang),
          })}
        </p>
      )}
      {profile && profile.weekly.length > 0 && <WeeklyGoals goals={profile.weekly} lang={lang} t={t} />}
      <div className="va-account-actions">
        <button
          type="button"
          className="va-btn va-btn--primary"
          onClick={() => void invokeGuarded("account_open_panel", { lang }).catch(() => undefined)}
        >
          {t("account.profile.openPanel")}
        </button>
        {profile?.tester && (
          <button
            type="button"
            className="va-btn"
            disabled={busy}
            onClick={() =>
              void run(async () => {
                const report = await invokeGuarded("diag_report");
                await invokeGuarded("diag_report_send", { report });
                return null;
              }, t("account.tester.sent"))
            }
          >
            {t("account.tester.feedback")}
          </button>
        )}
        <button
          type="button"
          className="va-btn"
          disabled={busy}
          onClick={() => void run(() => invokeGuarded("account_logout"), t("account.profile.signedOut"))}
        >
          {t("account.profile.signOut")}
        </button>
      </div>
    </section>
  );
}
