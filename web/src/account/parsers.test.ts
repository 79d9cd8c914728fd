import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { createTranslator } from "../i18n";
import { accountErrorText, levelRange, localizedName, parseAccountStatus, parseProfile } from "./parsers";

const t = createTranslator("en").t;

describe("parseAccountStatus", () => {
  it.each([
    [{ configured: true }, null],
    [{ signed_in: false }, null],
    [null, null],
    [
      { configured: true, signed_in: false, email: "", pending_login: 1, login_error: "Bad-Code" },
      { configured: true, signed_in: false, email: null, pending_login: false, login_error: null },
    ],
    [
      { configured: true, signed_in: true, email: "a@b.co", pending_login: true, login_error: "provider_error" },
      { configured: true, signed_in: true, email: "a@b.co", pending_login: true, login_error: "provider_error" },
    ],
  ])("%j → %j", (input, expected) => {
    expect(parseAccountStatus(input)).toEqual(expected);
  });
});

// The native dashboard test reads the same table (tests/account/dashboard_test.cpp).
const displayNames = JSON.parse(readFileSync(new URL("../../../tests/account/display_names.json", import.meta.url), "utf8")) as Array<{
  part: string;
  times: number;
  kept: boolean;
}>;

describe("parseProfile", () => {
  it.each(displayNames)("display name $part × $times kept: $kept, counted in code points", ({ part, times, kept }) => {
    const name = part.repeat(times);
    expect(parseProfile({ display_name: name })?.display_name).toBe(kept ? name : null);
  });

  it("drops what breaks its rules and caps what overflows", () => {
    const p = parseProfile({
      username: "ab",
      display_name: " x ",
      badge: "admin",
      tester: "yes",
      achievements: [{ id: "first", name: { en: "First raid", tr: "İlk baskın" } }, { id: 7 }, { id: "x".repeat(65) }, { id: "map", name: { en: "x".repeat(121) } }],
      level: { level: 9, xp: -4, xp_next: 1.5 },
      weekly: {
        goals: [
          { id: "g0", target: 0, progress: 0 },
          { id: "g1", target: 5, progress: 9 },
          { id: "g2", target: 3, progress: 1, done: true },
          { id: "g3", target: 3, progress: "2" },
          { id: "g4", target: 3, progress: 1 },
        ],
      },
      deletion_after: "x".repeat(41),
    });
    expect(p).toMatchObject({ username: null, display_name: null, badge: null, tester: false, deletion_after: null });
    expect(p!.achievements).toEqual([
      { id: "first", name: { en: "First raid", tr: "İlk baskın" }, earned_at: null },
      { id: "map", name: {}, earned_at: null },
    ]);
    expect(p!.level).toEqual({ level: 9, xp: 0, xp_next: null });
    expect(levelRange(p!.level!.level)).toBe("caylak");
    expect(p!.weekly.map((g) => [g.id, g.progress, g.target, g.done])).toEqual([
      ["g1", 5, 5, true],
      ["g2", 1, 3, true],
      ["g3", 0, 3, false],
    ]);
    expect(parseProfile([])).toBeNull();
  });

  it("keeps good names, badges and levels", () => {
    const p = parseProfile({ username: "kurt_01", display_name: "Kurt", badge: "tester", tester: true, level: { level: 1, xp: 10, xp_next: 100 } });
    expect(p).toMatchObject({ username: "kurt_01", display_name: "Kurt", badge: "tester", tester: true, level: { level: 1, xp: 10, xp_next: 100 }, weekly: [] });
    expect(parseProfile({ level: { level: 0 } })!.level).toBeNull();
  });

  it.each([
    [9, "caylak"],
    [10, "operator"],
    [24, "operator"],
    [25, "kidemli"],
    [50, "efsane"],
  ])("level %d is in range %s", (level, range) => {
    expect(levelRange(level)).toBe(range);
  });

  it("names a thing in the interface language, else English, else by its id", () => {
    expect(localizedName({ en: "Bolt", ru: "Болт" }, "b", "ru")).toBe("Болт");
    expect(localizedName({ en: "Bolt" }, "b", "tr")).toBe("Bolt");
    expect(localizedName({}, "b", "tr")).toBe("b");
  });
});

describe("accountErrorText", () => {
  it.each([
    ["invalid_code", "The code is wrong or has expired. Check it or ask for a new code."],
    ["secret_store", "The sign-in details could not be saved to the desktop keyring (Secret Service)."],
    ["generic", "The action could not be completed. Error code: generic."],
    ["teapot", "The action could not be completed. Error code: teapot."],
    ["Command account_state not found", "The action could not be completed."],
    [new Error("x"), "The action could not be completed."],
  ])("%s", (failure, text) => {
    expect(accountErrorText(failure, t)).toBe(text);
  });
});
