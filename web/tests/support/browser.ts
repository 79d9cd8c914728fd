import { afterAll, beforeAll } from "vitest";
import { chromium, type Browser, type Page } from "playwright-core";
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import type { AddressInfo } from "node:net";

/** Debian's Chromium; the tests never download a browser of their own. */
export const CHROMIUM_PATH = process.env.VA_CHROMIUM ?? "/usr/bin/chromium";

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

/**
 * Serves a built folder on 127.0.0.1 with the given response headers, the way the program serves
 * its built-in files, so pages are checked under the same content security policy.
 */
export async function serveFolder(root: string, headers: Record<string, string> = {}): Promise<StaticServer> {
  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let path = normalize(decodeURIComponent(url.pathname));
    if (path.endsWith("/")) path += "index.html";
    // Browsers ask for a favicon on their own; the pages name none.
    if (path === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    }
    if (path.includes("..")) {
      res.writeHead(400).end();
      return;
    }
    try {
      const body = await readFile(join(root, path));
      res.writeHead(200, { "Content-Type": TYPES[extname(path)] ?? "application/octet-stream", ...headers });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

export interface BuiltPages {
  readonly browser: Browser;
  readonly origin: string;
  /** Keeps a page so its browser context is closed after the suite. */
  keep(page: Page): Page;
}

/**
 * One browser and one server of a built folder for the suite that calls it: started before its
 * first test, ended (with every kept page's context) after its last.
 */
export function useBuiltPages(root: string, headers: Record<string, string> = {}): BuiltPages {
  let browser: Browser | undefined;
  let server: StaticServer | undefined;
  const pages: Page[] = [];
  beforeAll(async () => {
    browser = await launchBrowser();
    server = await serveFolder(root, headers);
  });
  afterAll(async () => {
    for (const p of pages) await p.context().close();
    await browser?.close();
    await server?.close();
  });
  return {
    get browser() {
      return browser!;
    },
    get origin() {
      return server!.origin;
    },
    keep(page) {
      pages.push(page);
      return page;
    },
  };
}
