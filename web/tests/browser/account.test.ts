import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";
import { existsSync, mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, serveFolder } from "../support/browser";
import { baseAnswers, CSP, DIST, openMain } from "../support/mainPage";
import { fakeBridgeScript, type FakeAnswers } from "../support/fakeBridge";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = resolve(here, "../../../test-artifacts");

const signedOut = { configured: true, signed_in: false, email: null, pending_login: false, login_error: null };
const signedIn = { ...signedOut, signed_in: true, email: "kurt@example.com" };
const profile = {
  username: "kurt_01",
  display_name: "Kurt",
  badge: "tester",
  tester: true,
  achievements: [{ id: "first", name: { en: "First raid" } }],
  level: { level: 27, xp: 340, xp_next: 500 },
  weekly: { goals: [{ id: "g1", name: { en: "Extract 5 times" }, target: 5, progress: 2 }, { id: "g2", name: { en: "Hand in 3 items" }, target: 3, progress: 3 }] },
};

let bundle = "";
// The style sheet and font files of the harness build, by the path the sheet asks for them.
const files = new Map<string, { type: string; body: string | Uint8Array }>();
let sheet = "";
const TYPES: Record<string, string> = { css: "text/css", woff2: "font/woff2", woff: "font/woff", svg: "image/svg+xml", png: "image/png" };

// A busy machine runs several browsers at once; each check gets a minute and a half.
describe("account view", { timeout: 90_000 }, () => {
  let browser: Browser;

  beforeAll(async () => {
    const out = await build({
      configFile: false,
      logLevel: "silent",
      mode: "production",
      // The test runner's environment is not a production one, so the JSX transform is set here.
      oxc: { jsx: { runtime: "automatic", development: false } },
      define: { "process.env.NODE_ENV": '"production"' },
      build: {
        write: false,
        minify: false,
        cssCodeSplit: false,
        assetsInlineLimit: 0,
        lib: { entry: resolve(here, "../support/accountHarness.tsx"), formats: ["iife"], name: "VaAccount" },
      },
    });
    const result = Array.isArray(out) ? out[0] : out;
    const chunks = (result as { output: { type: string; code?: string; fileName: string; source?: string | Uint8Array }[] }).output;
    bundle = chunks.find((c) => c.type === "chunk")?.code ?? "";
    // The view is drawn with the same sheets as the main window, so its screenshots show what a player sees.
    for (const c of chunks) {
      if (c.type !== "asset" || c.source === undefined) continue;
      const ext = c.fileName.slice(c.fileName.lastIndexOf(".") + 1);
      files.set(`/${c.fileName}`, { type: TYPES[ext] ?? "application/octet-stream", body: c.source });
      if (ext === "css") sheet = `/${c.fileName}`;
    }
    browser = await launchBrowser();
    mkdirSync(artifacts, { recursive: true });
  }, 90_000);
  afterAll(async () => {
    await browser?.close();
  });

  async function open(answers: FakeAnswers): Promise<Page> {
    // The smallest main window the program opens.
    const page = await browser.newPage({ locale: "en-US", viewport: { width: 800, height: 600 } });
    await page.route("http://va.test/**", (route) => {
      const file = files.get(new URL(route.request().url()).pathname);
      if (file) return route.fulfill({ status: 200, contentType: file.type, body: Buffer.from(file.body) });
      return route.fulfill({
        status: 200,
        contentType: "text/html",
        body: `<!doctype html><html lang="en"><head><link rel="stylesheet" href="${sheet}"></head><body></body></html>`,
      });
    });
    await page.addInitScript(fakeBridgeScript(answers));
    await page.goto("http://va.test/");
    await page.addScriptTag({ content: bundle });
    return page;
  }
  const shot = (page: Page, name: string) => page.screenshot({ path: resolve(artifacts, `${name}.png`), fullPage: true });
  const calls = (page: Page, cmd: string) =>
    page.evaluate((c) => (window as any).__calls.filter((x: { cmd: string }) => x.cmd === c).map((x: { args: unknown }) => x.args), cmd);
  const answer = (page: Page, cmd: string, a: unknown) => page.evaluate(([c, v]) => ((window as any).__answers[c as string] = v), [cmd, a]);

  it("shows coming soon for a build without accounts and the load error when the status is unusable", async () => {
    const page = await open({ account_state: { ok: { configured: false, signed_in: true } } });
    await expect.poll(() => page.getByRole("heading", { name: "Account features are coming soon" }).count()).toBe(1);
    await page.close();
    const broken = await open({ account_state: { ok: { configured: true } } });
    await expect.poll(() => broken.getByText("The account details could not be read.").count()).toBe(1);
    await broken.getByRole("button", { name: "Open diagnostics" }).click();
    expect(await broken.evaluate(() => (window as any).__diag)).toBe(true);
    await broken.close();
  });

  it("signs in with an e-mail code: trimmed address, code without blanks, then the profile", async () => {
    const page = await open({
      account_state: { ok: { ...signedOut, login_error: "server_error" } },
      account_email_start: { ok: null },
      account_email_verify: { ok: signedIn },
      account_profile: { ok: profile },
    });
    await expect
      .poll(() => page.getByRole("alert").filter({ hasText: "Sign-in" }).textContent())
      .toBe("Sign-in could not be completed. The server is not responding right now. Try again a little later.");
    await shot(page, "account-signed-out");
    await page.getByLabel("Email address").fill("  kurt@example.com ");
    await page.getByRole("button", { name: "Send code" }).click();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("name"))).toBe("code");
    expect(await calls(page, "account_email_start")).toEqual([{ email: "kurt@example.com", locale: "en" }]);
    await page.keyboard.type("123 456");
    await shot(page, "account-email-code");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByText("Signed in as kurt@example.com.").count()).toBe(1);
    expect(await calls(page, "account_email_verify")).toEqual([{ email: "kurt@example.com", code: "123456" }]);
    // The heading takes the focus when the view switches from signed out to signed in.
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Account");
    await expect.poll(() => page.getByText("Level 27 · Veteran").count()).toBe(1);
    expect(await page.getByRole("img", { name: "Tester" }).count()).toBe(1);
    expect(await page.getByText("Achievements: 1 (latest: First raid)").count()).toBe(1);
    await shot(page, "account-profile");
    await page.close();
  });

  it("asks for the address when the server wants one, then verifies and requests the deletion", async () => {
    const page = await open({
      account_state: { ok: signedIn },
      account_profile: { ok: profile },
      account_reauth_start: { err: "email_required" },
      account_reauth_verify: { ok: signedIn },
      account_delete: { ok: { account: signedIn, deletion: { status: "pending" } } },
    });
    await page.getByRole("button", { name: "Delete my account" }).click();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await page.getByRole("button", { name: "Send verification code" }).click();
    await expect.poll(() => page.getByRole("alert").first().textContent()).toBe("Enter your account email address.");
    await page.getByLabel("Your account email address").fill("kurt@example.com");
    await answer(page, "account_reauth_start", { ok: null });
    await page.getByRole("button", { name: "Send verification code" }).click();
    await page.getByLabel("Code from the email").fill("654321");
    await shot(page, "account-delete-confirm");
    await page.getByRole("button", { name: "Yes, delete my account" }).click();
    await expect.poll(() => page.getByText("Your account is scheduled for deletion.").count()).toBe(1);
    expect(await calls(page, "account_reauth_start")).toEqual([
      { email: null, locale: "en" },
      { email: "kurt@example.com", locale: "en" },
    ]);
    const order = await page.evaluate(() => (window as any).__calls.map((c: { cmd: string }) => c.cmd).filter((c: string) => /reauth_verify|account_delete/.test(c)));
    expect(order).toEqual(["account_reauth_verify", "account_delete"]);
    expect(await calls(page, "account_reauth_verify")).toEqual([{ email: "kurt@example.com", code: "654321" }]);
    expect(await calls(page, "account_delete")).toEqual([{ confirm: "DELETE" }]);
    expect(await page.getByRole("button", { name: "Withdraw deletion request" }).count()).toBe(1);
    await shot(page, "account-delete-pending");
    await page.close();
  });
});

describe.skipIf(!existsSync(DIST))("account tab of the main page", { timeout: 90_000 }, () => {
  it("shows coming soon in a build without accounts, in the page's own style", async () => {
    const browser = await launchBrowser();
    const server = await serveFolder(DIST, { "Content-Security-Policy": CSP });
    try {
      const page = await openMain(browser, server.origin, {
        ...baseAnswers(),
        account_state: { ok: { configured: false, signed_in: false } },
      });
      await page.getByRole("tab", { name: "Account" }).click();
      await page.getByRole("heading", { name: "Account features are coming soon" }).waitFor();
      await page.screenshot({ path: resolve(artifacts, "account-coming-soon.png") });
      await page.context().close();
    } finally {
      await browser.close();
      await server.close();
    }
  });
});
