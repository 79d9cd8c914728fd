import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, serveFolder, type StaticServer } from "../support/browser";

const styles = resolve(dirname(fileURLToPath(import.meta.url)), "../../src/styles");

// Each typeface at each weight it ships, with text in only one script so the browser has to pick
// the subset files by their character ranges.
const FACES: Array<[string, number]> = [
  ["Tektur", 400],
  ["Tektur", 700],
  ["Inter", 400],
  ["Inter", 500],
  ["Inter", 600],
  ["JetBrains Mono", 400],
  ["JetBrains Mono", 600],
];

function fontPage(text: string): string {
  // No whitespace between the elements: a blank is a latin character and would pull in latin files.
  const spans = FACES.map(
    ([family, weight]) => `<span class="f" data-family="${family}" data-weight="${weight}">${text}</span>`,
  ).join("");
  return `<!doctype html><html><head><meta charset="utf-8"><script type="module" src="./entry.js"></script></head><body>${spans}</body></html>`;
}

describe("shared style sheet in Chromium", () => {
  let browser: Browser;
  let server: StaticServer;
  let work: string;

  beforeAll(async () => {
    work = await mkdtemp(join(tmpdir(), "va-styles-"));
    const src = join(work, "src");
    const out = join(work, "out");
    await mkdir(src, { recursive: true });
    // The family and weight are set by the script from data attributes, because the pages'
    // policy forbids style attributes and the fixture keeps to the same rules.
    await writeFile(
      join(src, "entry.js"),
      `import ${JSON.stringify(join(styles, "main.css"))};
       import ${JSON.stringify(join(styles, "fonts.css"))};
       for (const el of document.querySelectorAll(".f")) {
         el.style.fontFamily = JSON.stringify(el.dataset.family);
         el.style.fontWeight = el.dataset.weight;
       }`,
    );
    await writeFile(join(src, "cyrillic.html"), fontPage("Привет"));
    await writeFile(join(src, "latin.html"), fontPage("Harita"));
    await writeFile(
      join(src, "tokens.html"),
      `<!doctype html><html><head><meta charset="utf-8"><script type="module" src="./entry.js"></script></head>` +
        `<body><div id="night"></div><div data-map-theme="day"><p id="day">x</p></div>` +
        `<div data-map-theme="plain"><p id="plain">x</p></div><button class="va-btn" id="btn">x</button></body></html>`,
    );
    await build({
      configFile: false,
      root: src,
      logLevel: "silent",
      build: {
        outDir: out,
        emptyOutDir: true,
        assetsInlineLimit: 0,
        rollupOptions: { input: ["cyrillic", "latin", "tokens"].map((n) => join(src, `${n}.html`)) },
      },
    });
    browser = await launchBrowser();
    server = await serveFolder(out);
  }, 60000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  async function open(name: string, reducedMotion: "reduce" | "no-preference" = "no-preference"): Promise<Page> {
    const page = await browser.newPage();
    await page.emulateMedia({ reducedMotion });
    await page.goto(`${server.origin}/${name}.html`, { waitUntil: "load" });
    return page;
  }

  async function fontFiles(name: string): Promise<string[]> {
    const page = await browser.newPage();
    const fonts: string[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith(".woff2")) fonts.push(r.url().split("/").pop()!.replace(/-[\w-]{8}\.woff2$/, ""));
    });
    await page.goto(`${server.origin}/${name}.html`, { waitUntil: "load" });
    await page.evaluate(async () => {
      await document.fonts.ready;
    });
    await page.waitForLoadState("networkidle");
    await page.close();
    return fonts.sort();
  }

  const durations = (page: Page) =>
    page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      const btn = getComputedStyle(document.getElementById("btn")!);
      return {
        fast: s.getPropertyValue("--va-duration-fast").trim(),
        base: s.getPropertyValue("--va-duration-base").trim(),
        slow: s.getPropertyValue("--va-duration-slow").trim(),
        pulse: s.getPropertyValue("--va-duration-pulse").trim(),
        button: btn.transitionDuration,
      };
    });

  it("collapses every duration to 0 s when reduced motion is asked for", async () => {
    const calm = await open("tokens", "reduce");
    expect(await durations(calm)).toEqual({ fast: "0s", base: "0s", slow: "0s", pulse: "0s", button: "0s" });
    await calm.close();

    const moving = await open("tokens");
    const d = await durations(moving);
    // The build's minifier may drop leading zeros, so the durations are compared as numbers.
    const seconds = (v: string) => parseFloat(v);
    expect([d.fast, d.base, d.slow, d.pulse].map(seconds)).toEqual([0.12, 0.2, 0.32, 2.4]);
    expect(d.button.split(", ").map(seconds)).toContain(0.12);
    await moving.close();
  });

  it("applies the day and plain map themes only inside the marked element", async () => {
    const page = await open("tokens");
    const ground = await page.evaluate(() =>
      Object.fromEntries(
        ["night", "day", "plain"].map((id) => [
          id,
          getComputedStyle(document.getElementById(id)!).getPropertyValue("--va-map-ground").trim(),
        ]),
      ),
    );
    expect(ground).toEqual({ night: "#0e1412", day: "#a9c28b", plain: "#0d0c08" });
    await page.close();
  });

  it("loads only the cyrillic font files for Cyrillic text", async () => {
    // The browser may also fetch the body face's first font that covers a blank (its "first
    // available font", used for line metrics) when it lays the page out before the script has set
    // the spans' faces; no other latin file may come.
    const files = (await fontFiles("cyrillic")).filter((f) => f !== "inter-latin-400-normal");
    expect(files).toEqual([
      "inter-cyrillic-400-normal",
      "inter-cyrillic-500-normal",
      "inter-cyrillic-600-normal",
      "jetbrains-mono-cyrillic-400-normal",
      "jetbrains-mono-cyrillic-600-normal",
      "tektur-cyrillic-400-normal",
      "tektur-cyrillic-700-normal",
    ]);
  });

  it("loads only the latin font files for plain Latin text", async () => {
    const files = await fontFiles("latin");
    expect(files).toHaveLength(7);
    for (const f of files) expect(f).toMatch(/-latin-\d00-normal$/);
  });
});
