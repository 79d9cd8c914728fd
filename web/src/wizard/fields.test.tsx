// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fake } from "../test/fakeBridge";
import { renderHook, settle } from "../test/render";
import en from "../locales/en.json";
import type { DetectedFolders } from "../shared/parsers";
import { LogsFolderField, OcrStatus, ScreenshotsFolderField } from "./fields";

vi.mock("../shell", async () => ({
  ...(await import("../test/fakeBridge")).fakeShellModule,
  openDialog: () => Promise.resolve(null),
}));

beforeEach(() => fake.reset());

const found = (over: Partial<DetectedFolders> = {}): DetectedFolders => ({
  screenshots_dir: "/home/o/Belgeler/Velgan/Screenshots",
  screenshots_exists: true,
  screenshots_onedrive: false,
  logs_candidates: [],
  ...over,
});

async function texts(value: string | null, detected: DetectedFolders | undefined) {
  const h = await renderHook(() => null, () => (
    <ScreenshotsFolderField value={value} onChange={() => undefined} detected={detected} label="Folder" />
  ));
  const out = {
    input: h.container.querySelector("input")!.value,
    notes: [...h.container.querySelectorAll(".va-note, .va-warn")].map((e) => e.textContent).filter((t) => t !== en.wizard.screenshots.help),
    backToAuto: h.container.querySelector("[data-action=back-to-auto]") !== null,
  };
  await h.unmount();
  return out;
}

describe("screenshots folder field", () => {
  it.each([
    ["automatic and found", null, found(), [en.wizard.detected], false],
    ["automatic and not created yet", null, found({ screenshots_exists: false }), [en.wizard.detected, en.wizard.screenshots.missing], false],
    ["automatic in a synchronised folder", null, found({ screenshots_onedrive: true }), [en.wizard.detected, en.wizard.onedrive], false],
    ["nothing detected", null, found({ screenshots_dir: null }), [en.wizard.notDetected], false],
    ["detection outstanding", null, undefined, [], false],
    ["typed elsewhere", "/srv/OneDrive-Ev/Shots", found(), [
      en.wizard.screenshots.differs.replace("{{path}}", "/home/o/Belgeler/Velgan/Screenshots"),
      en.wizard.onedrive,
    ], true],
  ] as const)("%s", async (_name, value, detected, notes, back) => {
    const r = await texts(value, detected);
    expect(r.notes).toEqual(notes);
    expect(r.backToAuto).toBe(back);
  });

  it("follows only the detection's flag while the automatic folder is shown", async () => {
    const r = await texts(null, found({ screenshots_dir: "/home/o/OneDrive/Shots", screenshots_onedrive: false }));
    expect(r.notes).toEqual([en.wizard.detected]);
  });
});

describe("logs folder field", () => {
  it("lists a typed folder first, then every candidate", async () => {
    const h = await renderHook(() => null, () => (
      <LogsFolderField value="/baska" onChange={() => undefined} detected={found({ logs_candidates: ["/a", "/b"] })} label="Folder" />
    ));
    expect([...h.container.querySelectorAll("option")].map((o) => o.value)).toEqual(["/baska", "/a", "/b"]);
    await h.unmount();
  });
});

describe("text recognition status", () => {
  it("shows unknown with the package to install when the list is refused", async () => {
    const h = await renderHook(() => null, () => <OcrStatus language="tr" />);
    await settle();
    fake.take("ocr_languages").reject("Command ocr_languages not found");
    await settle();
    expect(h.container.querySelector(".va-ocr")?.getAttribute("data-state")).toBe("unknown");
    expect(h.container.querySelector("[data-command]")?.textContent).toBe("sudo apt-get install tesseract-ocr-tur");
    await h.unmount();
  });
});
