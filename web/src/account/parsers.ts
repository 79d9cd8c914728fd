// The account records as the view keeps them, read from the native account service's replies and
// events. Names and texts from the backend are only ever drawn as text.
import type { TFunction } from "i18next";
import { errorCode } from "../shared";
import { englishDocument } from "../i18n";

export interface AccountStatus {
  configured: boolean;
  signed_in: boolean;
  email: string | null;
  pending_login: boolean;
  login_error: string | null;
}

export type LocalizedNames = Record<string, string>;

export interface Achievement {
  id: string;
  name: LocalizedNames;
  earned_at: string | null;
}

export interface LevelInfo {
  level: number;
  xp: number;
  xp_next: number | null;
}

export interface WeeklyGoal {
  id: string;
  name: LocalizedNames;
  progress: number;
  target: number;
  done: boolean;
}

export type Badge = "owner" | "staff" | "tester";

export interface Profile {
  username: string | null;
  display_name: string | null;
  badge: Badge | null;
  tester: boolean;
  achievements: Achievement[];
  level: LevelInfo | null;
  weekly: WeeklyGoal[];
  deletion_after: string | null;
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);
const LOGIN_ERROR = /^[a-z0-9_]{1,40}$/;
const USERNAME = /^[A-Za-z0-9_]{3,24}$/;

export function parseAccountStatus(value: unknown): AccountStatus | null {
  if (!isObject(value) || typeof value.configured !== "boolean" || typeof value.signed_in !== "boolean") return null;
  const email = value.email;
  const loginError = value.login_error;
  return {
    configured: value.configured,
    signed_in: value.signed_in,
    email: typeof email === "string" && email.length >= 1 && email.length <= 254 ? email : null,
    pending_login: value.pending_login === true,
    login_error: typeof loginError === "string" && LOGIN_ERROR.test(loginError) ? loginError : null,
  };
}

function localizedNames(v: unknown): LocalizedNames {
  const out: LocalizedNames = {};
  if (!isObject(v)) return out;
  for (const [lang, text] of Object.entries(v)) {
    if (typeof text === "string" && text.length <= 120) out[lang] = text;
  }
  return out;
}

/** A backend name in the interface language, else in English, else the id. */
export function localizedName(names: LocalizedNames, id: string, lang: string): string {
  return names[lang] ?? names.en ?? id;
}

/** A text's length in code points, the way the native side counts a display name. */
function codePoints(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

const isId = (v: unknown): v is string => typeof v === "string" && v.length <= 64;

export function parseProfile(value: unknown): Profile | null {
  if (!isObject(value)) return null;
  const displayName = value.display_name;
  const badge = value.badge;
  const achievements: Achievement[] = [];
  if (Array.isArray(value.achievements)) {
    for (const a of value.achievements) {
      if (!isObject(a) || !isId(a.id)) continue;
      achievements.push({ id: a.id, name: localizedNames(a.name), earned_at: typeof a.earned_at === "string" ? a.earned_at : null });
    }
  }
  let level: LevelInfo | null = null;
  const l = value.level;
  if (isObject(l) && isInt(l.level) && l.level >= 1) {
    level = {
      level: l.level,
      xp: isInt(l.xp) && l.xp >= 0 ? l.xp : 0,
      xp_next: isInt(l.xp_next) && l.xp_next >= 0 ? l.xp_next : null,
    };
  }
  const weekly: WeeklyGoal[] = [];
  const goals = isObject(value.weekly) ? value.weekly.goals : undefined;
  if (Array.isArray(goals)) {
    for (const g of goals) {
      if (weekly.length === 3) break;
      if (!isObject(g) || !isId(g.id) || !isInt(g.target) || g.target <= 0) continue;
      const progress = Math.min(isInt(g.progress) && g.progress >= 0 ? g.progress : 0, g.target);
      weekly.push({ id: g.id, name: localizedNames(g.name), progress, target: g.target, done: g.done === true || progress >= g.target });
    }
  }
  const deletion = value.deletion_after;
  return {
    username: typeof value.username === "string" && USERNAME.test(value.username) ? value.username : null,
    display_name:
      typeof displayName === "string" && codePoints(displayName) <= 32 && codePoints(displayName.trim()) >= 2 ? displayName : null,
    badge: badge === "owner" || badge === "staff" || badge === "tester" ? badge : null,
    tester: value.tester === true,
    achievements,
    level,
    weekly,
    deletion_after: typeof deletion === "string" && deletion.length <= 40 ? deletion : null,
  };
}

export type LevelRange = "caylak" | "operator" | "kidemli" | "efsane";

export function levelRange(level: number): LevelRange {
  if (level >= 50) return "efsane";
  if (level >= 25) return "kidemli";
  if (level >= 10) return "operator";
  return "caylak";
}

const OWN_TEXTS = new Set(Object.keys(englishDocument.account.errors).filter((k) => k !== "generic"));

/** The text of a failed account action: the code's own text, else the generic text and the code. */
export function accountErrorText(failure: unknown, t: TFunction): string {
  const code = errorCode(failure);
  if (code !== null && OWN_TEXTS.has(code)) return t(`account.errors.${code}`);
  const generic = t("account.errors.generic");
  return code !== null ? `${generic} ${t("common.errorCode", { code })}` : generic;
}
