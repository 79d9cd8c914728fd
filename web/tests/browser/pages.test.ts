import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser } from "playwright-core";
import { launchBrowser, serveFolder, type StaticServer } from "../support/browser";

const dist = resolve(dirname(fileURLToPath(import.meta.url)), "../../dist");

// The same policy the program sends with every built-in file: no inline script or style may be needed.
const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'";

describe.skipIf(!existsSync(dist))("built entry pages", () => {
  let browser: Browser;
  let server: StaticServer;

  beforeAll(async () => {
    browser = await launchBrowser();
    server = await serveFolder(dist, { "Content-Security-Policy": CSP });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it.each(["index", "overlay", "pricetip", "viewer"])("%s.html mounts under a strict policy", async (name) => {
    const page = await browser.newPage();
    const problems: string[] = [];
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(m.text());
    });
    page.on("pageerror", (e) => problems.push(e.message));
    const response = await page.goto(`${server.origin}/${name}.html`, { waitUntil: "load" });
    // Every page declares Turkish; the price tooltip then shows the system's language.
    expect(await response!.text()).toMatch(/<html lang="tr"[ >]/);
    expect(await page.title()).toBe("Velgan Atlas");
    expect(await page.locator("#root").count()).toBe(1);
    expect(await page.locator("script:not([src])").count()).toBe(0);
    expect(await page.locator("style").count()).toBe(0);
    expect(problems).toEqual([]);
    await page.close();
  });
});
