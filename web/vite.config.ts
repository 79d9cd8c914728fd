import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { noticesPlugin } from "./plugins/notices.ts";

const here = dirname(fileURLToPath(import.meta.url));

const pages = ["index", "overlay", "pricetip", "viewer"];

export default defineConfig({
  plugins: [react(), noticesPlugin(here)],
  base: "/",
  // The built-in map documents live in resources/maps beside the native catalogue's copy source.
  server: { fs: { allow: [here, resolve(here, "../resources/maps")] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The pages are served from the program itself, so nothing may be inlined into the HTML:
    // the content security policy allows only files of the app and hashed scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(here, `${p}.html`)])),
      output: {
        // The shared chunks every page set preloads: libraries and the shell's page interface,
        // the locale documents, and the hooks and parsers the main and minimap pages share.
        codeSplitting: {
          groups: [
            { name: "vendor", test: /[\\/](node_modules|src[\\/]shell)[\\/]/, priority: 3 },
            { name: "i18n", test: /[\\/]src[\\/](i18n|locales)[\\/]/, priority: 2 },
            { name: "shared", test: /[\\/]src[\\/]shared[\\/]/, priority: 1 },
            // The rouble format the Items view and the price-tooltip page share.
            { name: "prices", test: /[\\/]src[\\/]prices[\\/]/, priority: 1 },
            // The map module with the built-in map definitions; each map's artwork and markers stay
            // in chunks of their own, loaded only when that map is shown.
            {
              name: "MapViewer",
              test: /[\\/](src[\\/]map[\\/]|resources[\\/]maps[\\/][^\\/]+[\\/]map\.json)/,
              priority: 1,
            },
          ],
        },
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tests/**/*.test.ts"],
    environment: "node",
    // Browser tests build pages and open Chromium in their hooks, and the longest of them walk
    // several dialogs in one page, which takes a while on a busy two-core machine.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
