// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { act } from "react";
import { renderHook } from "../test/render";
import { createTranslator } from "../i18n";
import { useInterfaceLanguage } from "./language";
import type { SettingsDocument } from "./parsers";

const doc = (language: string, first_run_done = true): SettingsDocument => ({ first_run_done, language, minimap: {}, hotkeys: {} });

describe("useInterfaceLanguage", () => {
  it("follows the stored language after the first run and ignores one it does not have", async () => {
    const i18n = createTranslator("en");
    const root = document.createElement("html");
    let settings: SettingsDocument | null = null;
    const save = vi.fn(async () => undefined);
    const h = await renderHook(() => useInterfaceLanguage(settings, save, i18n, root));
    expect(h.current.language).toBe("en");
    settings = doc("ru");
    await h.rerender();
    expect(h.current.language).toBe("ru");
    expect(root.lang).toBe("ru");
    settings = doc("de");
    await h.rerender();
    expect(h.current.language).toBe("ru");
    await h.unmount();
  });

  it("takes the system language during the first run, and a choice is shown at once, then saved", async () => {
    const i18n = createTranslator("en");
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-DE", "tr-TR"]);
    let settings: SettingsDocument | null = doc("en", false);
    const save = vi.fn(async (s: SettingsDocument) => {
      settings = s;
    });
    const h = await renderHook(() => useInterfaceLanguage(settings, save, i18n, null));
    expect(h.current.language).toBe("tr");
    await act(async () => h.current.choose("ru"));
    expect(h.current.language).toBe("ru");
    expect(save).toHaveBeenCalledWith(doc("ru", false));
    await act(async () => h.current.choose("ru"));
    expect(save).toHaveBeenCalledTimes(1);
    await h.unmount();
  });

  it("keeps the new language when saving it fails", async () => {
    const i18n = createTranslator("en");
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const settings = doc("en");
    const save = vi.fn(async () => {
      throw "storage_unavailable";
    });
    const h = await renderHook(() => useInterfaceLanguage(settings, save, i18n, null));
    await act(async () => h.current.choose("tr"));
    expect(h.current.language).toBe("tr");
    expect(errors).toHaveBeenCalledWith("dil kaydedilemedi:", "storage_unavailable");
    await h.rerender();
    expect(h.current.language).toBe("tr");
    await h.unmount();
    errors.mockRestore();
  });
});
