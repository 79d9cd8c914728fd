import { describe, expect, it } from "vitest";
import { announcementHash, announcementText } from "./announcement";
import { raidLeftMs, raidTimeText } from "./raidClock";
import { errorEventText, installUiErrorReporter, scrubUiError, valueText } from "./reporter";

describe("announcement", () => {
  it("hashes every language's text in key order", () => {
    expect(announcementHash({ en: "A", tr: "B" })).toBe("ead6f30d");
    expect(announcementHash({ tr: "B", en: "A" })).toBe("ead6f30d");
    const three = { en: "A", tr: "B", ru: "C" };
    expect(announcementHash({ ...three, ru: "Ç" })).not.toBe(announcementHash(three));
  });

  it.each([
    [{ en: "A", ru: "Р" }, "ru-RU", "Р"],
    [{ en: "A" }, "ru", "A"],
    [{ tr: "B" }, "ru", null],
    [{ en: "A", tr: "B" }, "TR_tr", "B"],
  ])("%j in %s shows %s", (a, lang, text) => {
    expect(announcementText(a, lang)).toBe(text);
  });
});

describe("raid clock", () => {
  it.each([
    [1_000, 35, "34:59"],
    [35 * 60_000 - 61_500, 35, "1:02"],
    [35 * 60_000, 35, "0:00"],
    [40 * 60_000, 35, "0:00"],
  ])("%i ms after the start of a %i minute raid shows %s", (elapsed, minutes, text) => {
    const now = 1_700_000_000_000;
    expect(raidTimeText(raidLeftMs(now - elapsed, minutes, now))).toBe(text);
  });
});

describe("UI error reporter", () => {
  it.each([
    ["C:\\Oyun Dosyam\\a.txt; sonra", "<path>; sonra"],
    ["at \\\\sunucu\\pay\\Oyun Dosyam\\x.js:3", "at <path>:3"],
    ["see https://example.invalid/a/b?c=1 now", "see https://example.invalid now"],
    ["load file:///home/oyuncu/x.js failed", "load <path> failed"],
    ["open /home/oyuncu/Belgeler/x.txt|y", "open <path>|y"],
    ["user oyuncu.bir@posta.example.org wrote", "user <email> wrote"],
    ["peer 192.168.10.2 gone", "peer <ip> gone"],
    ["a\u0000\u0001b\n\n  c\u2028d ", "a b c d"],
  ])("scrubs %j", (input, output) => {
    expect(scrubUiError(input)).toBe(output);
  });

  it("cuts long texts to 500 characters with an ellipsis, by code point", () => {
    const out = scrubUiError("😀".repeat(600));
    expect(Array.from(out)).toHaveLength(500);
    expect(out.endsWith("😀…")).toBe(true);
  });

  it("turns errors, texts and other values into text, with the source file", () => {
    expect(valueText(new TypeError("x is undefined"))).toBe("TypeError: x is undefined");
    expect(valueText({ a: 1 })).toBe('{"a":1}');
    expect(valueText(undefined)).toBe("undefined");
    const text = errorEventText({
      error: new Error("boom"),
      message: "",
      filename: "velgan://localhost/assets/index-abc.js?v=1#x",
      lineno: 12,
      colno: 0,
    });
    expect(text).toBe("Error: boom (index-abc.js:12:0)");
  });

  it("sends a repeated error once and at most ten different ones a minute", async () => {
    const win = new EventTarget() as unknown as Window;
    const sent: string[] = [];
    let now = 0;
    const detach = installUiErrorReporter((m) => sent.push(m), win, () => now);
    const fire = (message: string) => {
      const e = new Event("error") as ErrorEvent;
      Object.assign(e, { error: message, message, filename: "", lineno: 0, colno: 0 });
      win.dispatchEvent(e);
    };
    for (let i = 0; i < 20; i++) {
      now = i * 50;
      fire("same");
    }
    await Promise.resolve();
    await Promise.resolve();
    expect(sent).toEqual(["same"]);

    sent.length = 0;
    now = 100_000;
    for (let i = 0; i < 15; i++) fire(`different ${i}`);
    now = 160_000;
    fire("eleventh");
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([...Array.from({ length: 10 }, (_, i) => `different ${i}`), "eleventh"]);

    const rejection = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.assign(rejection, { reason: "nope" });
    win.dispatchEvent(rejection);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.at(-1)).toBe("Unhandled rejection: nope");
    detach();
  });

  it("never throws when sending fails", async () => {
    const win = new EventTarget() as unknown as Window;
    installUiErrorReporter(() => {
      throw new Error("no bridge");
    }, win);
    const e = new Event("error") as ErrorEvent;
    Object.assign(e, { error: "x", message: "x", filename: "", lineno: 0, colno: 0 });
    expect(() => win.dispatchEvent(e)).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
  });
});
