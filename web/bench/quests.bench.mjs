#!/usr/bin/env node
// Timed Chromium run of the quests view on the built main page, with a stand-in for the native
// side that answers 600 generated quests and 300 progress records:
//  1. ready view: from opening the Quests tab to the drawn list count (goal: at most four times
//     the browser drawing 600 plain rows of the same markup from one string, timed in the same run);
//  2. a search keystroke to the updated list count on the page, laid out, 60 keystrokes (goal: p95
//     under 16 ms, one frame at 60 Hz). The time to the next animation frame after it is shown
//     beside it; it adds the wait for the display's frame, up to 16.7 ms, which no page controls.
// Run: cd web && npm run build && node bench/quests.bench.mjs   (Debian's Chromium; nothing is
// downloaded)
import { readFile } from "node:fs/promises";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../dist");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png", ".json": "application/json" };

const traders = ["Bosun", "Herbalist", "Quartermaster", "Tinker", "Warden", "Signaller", "Ferryman"];
const maps = ["customs", "woods", "shoreline", "interchange", "reserve", "lighthouse", "streets", "factory"];
const words = ["Quiet", "Pier", "First", "Watch", "Signal", "Fire", "Cold", "Ration", "Harbour", "Night", "Iron", "Salt", "Glass", "Copper"];
const id = (prefix, n) => prefix + String(n).padStart(22 - prefix.length + 2, "0");
const tasks = Array.from({ length: 600 }, (_, i) => ({
  id: id("7b", i + 1),
  name: `${words[i % words.length]} ${words[(i * 7) % words.length]} ${i + 1}`,
  trader: traders[i % traders.length].toLowerCase(),
  trader_name: traders[i % traders.length],
  map: i % 5 === 0 ? null : maps[i % maps.length],
  map_name: null,
  kappa_required: i % 3 === 0,
  lightkeeper_required: i % 11 === 0,
  min_level: (i % 40) + 1,
  requires: i > 10 ? [{ task_id: id("7b", i - 10), status: ["complete"] }] : [],
  objectives: Array.from({ length: 3 }, (_, k) => ({
    id: id("7c", i * 3 + k + 1),
    kind: ["shoot", "giveItem", "visit"][k],
    description: `Objective ${k + 1} of quest ${i + 1}`,
    optional: k === 2,
    count: k === 0 ? 5 : k === 1 ? 2 : null,
    item_ids: k === 1 ? [id("6a", (i % 50) + 1)] : [],
    found_in_raid: k === 1,
    maps: k === 0 && i % 4 === 0 ? [maps[(i + 1) % maps.length]] : [],
  })),
  wiki: null,
  needed_keys: i % 9 === 0 ? [{ map: maps[i % maps.length], key_ids: [id("6a", 900 + (i % 20))] }] : [],
}));
const statuses = ["active", "done", "failed"];
const progress = {
  mode: "regular",
  tasks: Array.from({ length: 300 }, (_, i) => ({ task_id: id("7b", i * 2 + 1), status: statuses[i % 3], at_ms: 1_700_000_000_000 + i, source: "log" })),
  counters: [],
  event_count: 300,
  last_event_at_ms: 1_700_000_000_299,
};
const settings = {
  screenshots_dir: null, logs_dir: null, delete_screenshots: false, language: "en", first_run_done: true, game_language: "en",
  streamer_mode: false, minimap: {}, hotkeys: {}, privacy: {}, alerts: {}, price: {}, needs: { hideout_levels: {} }, phone: {},
};
const state = {
  phase: "Menu", map_id: null, map_from_log: false, has_drawing: false, pve: false, last_fix: null,
  screenshots_watching: true, logs_watching: true, raid_started_at_ms: null, raid_minutes: null,
};
const answers = {
  "shell:listen": { ok: null },
  "shell:unlisten": { ok: null },
  get_settings: { ok: settings },
  get_state: { ok: state },
  get_tasks: { ok: { data: tasks, fetched_at_ms: Date.now(), source: "bundled", freshness: "fresh" } },
  quest_progress: { ok: progress },
  quest_prestige_sync: { ok: { regular: { count: 0, last_at_ms: null }, pve: { count: 0, last_at_ms: null }, applied: [] } },
};
const bridge = `
  window.__VA_NATIVE__ = Object.freeze({ transport: "window-message", version: 1 });
  const answers = ${JSON.stringify(answers)};
  window.addEventListener("message", (e) => {
    if (e.source !== window || !e.data || e.data.__va !== "call") return;
    const a = answers[e.data.cmd] ?? { err: "Command " + e.data.cmd + " not found" };
    window.postMessage(Object.assign({ __va: "reply", id: e.data.id }, a), "*");
  });`;

const browser = await chromium.launch({ executablePath: process.env.VA_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
await page.route("http://va.bench/**", async (route) => {
  let path = new URL(route.request().url()).pathname;
  if (path === "/") path = "/index.html";
  try {
    route.fulfill({ status: 200, contentType: TYPES[extname(path)] ?? "application/octet-stream", body: await readFile(join(dist, path)) });
  } catch {
    route.fulfill({ status: 404, body: "" });
  }
});
await page.addInitScript(bridge);
await page.goto("http://va.bench/index.html");
await page.locator("button[data-tab=quests]").waitFor();

// Times in the page from the tab press to the drawn count of all 600 quests.
const ready = await page.evaluate(
  () =>
    new Promise((done) => {
      const start = performance.now();
      document.querySelector("button[data-tab=quests]").click();
      const check = () => {
        const count = document.querySelector(".va-qcount");
        if (count && count.textContent.includes("of 600")) requestAnimationFrame(() => done(performance.now() - start));
        else requestAnimationFrame(check);
      };
      check();
    }),
);

// Each keystroke appends a character or takes one away, so the list keeps changing size.
const keys = await page.evaluate(async () => {
  const input = document.querySelector("input[name=quest_search]");
  const count = document.querySelector(".va-qcount");
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  // The quest numbers make every step change the count: "5" matches many names, "55" fewer, "555"
  // one.
  const texts = ["5", "55", "555", "55", "5", "", "7", "77", "177", "77", "7", ""];
  const times = [];
  const frames = [];
  // The count's change is seen as soon as it is on the page; the layout the next frame needs is
  // forced there, so its cost is in the time.
  let changedAt = 0;
  const observer = new MutationObserver(() => {
    if (changedAt !== 0) return;
    void document.body.offsetHeight;
    changedAt = performance.now();
  });
  observer.observe(count, { childList: true, characterData: true, subtree: true });
  for (let i = 0; i < 60; i++) {
    const before = count.textContent;
    changedAt = 0;
    const start = performance.now();
    set.call(input, texts[i % texts.length]);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((done) => {
      const check = () => (count.textContent !== before ? done() : requestAnimationFrame(check));
      requestAnimationFrame(check);
    });
    frames.push(performance.now() - start);
    times.push(changedAt - start);
    await new Promise((r) => setTimeout(r, 30));
  }
  observer.disconnect();
  return { times, frames };
});
// For scale on a busy machine: the browser drawing 600 plain rows of the same shape from a string.
const plain = await page.evaluate(
  () =>
    new Promise((done) => {
      const box = document.createElement("div");
      document.body.appendChild(box);
      const start = performance.now();
      const rows = [];
      for (let i = 0; i < 600; i++) {
        rows.push(
          `<div class="va-qrow"><span class="va-qrow__name">Quest ${i}</span><span class="va-qchip"><svg viewBox="0 0 24 24"><path d="M8 5v14l11-7Z"/></svg>Active</span><span class="va-qrow__meta">Bosun · Customs</span><span class="va-qrow__tags"><span class="va-qtag">Kappa</span></span></div>`,
        );
      }
      box.innerHTML = rows.join("");
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
    }),
);
await browser.close();

const pct = (list, p) => [...list].sort((a, b) => a - b)[Math.ceil(list.length * p) - 1];
const p95 = pct(keys.times, 0.95);
console.log(`ready view (600 quests, 300 records): ${ready.toFixed(1)} ms, ${(ready / plain).toFixed(2)} times the plain rows (goal ≤ 4)`);
console.log(`600 plain rows from one string: ${plain.toFixed(1)} ms`);
console.log(`search keystroke to the count on the page: median ${pct(keys.times, 0.5).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms (goal p95 < 16 ms)`);
console.log(`the same to the next animation frame: median ${pct(keys.frames, 0.5).toFixed(1)} ms, p95 ${pct(keys.frames, 0.95).toFixed(1)} ms`);
process.exitCode = ready <= 4 * plain && p95 < 16 ? 0 : 1;
