// Builds the third-party notices that the About dialog shows: every direct run-time dependency of
// the pages with its version and licence, the licence texts, and the hand-written notices kept in
// `web/notices/` (for material that is not an npm package). The text is made at build time from
// the installed packages, so it always lists what the pages are actually built from.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";

const MODULE_ID = "virtual:va-notices";
const RESOLVED_ID = `\0${MODULE_ID}`;

interface PackageInfo {
  name: string;
  version: string;
  license: string;
  licenseText: string | null;
}

const LICENSE_FILES = ["LICENSE", "LICENSE.md", "LICENSE.txt", "LICENCE", "license", "OFL.txt"];

function readPackage(webRoot: string, name: string): PackageInfo {
  const dir = join(webRoot, "node_modules", name);
  const json = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")) as { version?: string; license?: string };
  const file = LICENSE_FILES.map((f) => join(dir, f)).find((f) => existsSync(f));
  return {
    name,
    version: json.version ?? "?",
    license: json.license ?? "see licence text",
    licenseText: file ? readFileSync(file, "utf8").trim() : null,
  };
}

/** The notices text for the pages in `webRoot`. */
export function buildNotices(webRoot: string): string {
  const manifest = JSON.parse(readFileSync(join(webRoot, "package.json"), "utf8")) as {
    dependencies?: Record<string, string>;
  };
  const packages = Object.keys(manifest.dependencies ?? {})
    .sort()
    .map((name) => readPackage(webRoot, name));
  const fonts = packages.filter((p) => p.name.startsWith("@fontsource/"));
  const others = packages.filter((p) => !p.name.startsWith("@fontsource/"));

  const out: string[] = ["# Third-party notices", ""];
  const extraDir = join(webRoot, "notices");
  if (existsSync(extraDir)) {
    for (const f of readdirSync(extraDir).filter((n) => n.endsWith(".md")).sort()) {
      out.push(readFileSync(join(extraDir, f), "utf8").trim(), "");
    }
  }
  out.push("## Components", "");
  for (const p of packages) out.push(`- ${p.name} ${p.version} (${p.license})`);
  out.push("");
  for (const p of others) {
    if (p.licenseText) out.push(`### ${p.name} ${p.version}`, "", p.licenseText, "");
  }
  if (fonts.length > 0) {
    out.push("## Fonts", "");
    // The font packages share one licence; each font's own copyright lines precede it once.
    let ofl: string | null = null;
    for (const f of fonts) {
      if (!f.licenseText) continue;
      const split = f.licenseText.indexOf("This Font Software is licensed");
      out.push(`### ${f.name} ${f.version}`, "", (split > 0 ? f.licenseText.slice(0, split) : "").trim(), "");
      ofl ??= split > 0 ? f.licenseText.slice(split).trim() : f.licenseText;
    }
    if (ofl) out.push(ofl, "");
  }
  return out.join("\n").trimEnd() + "\n";
}

export function noticesPlugin(webRoot: string): Plugin {
  return {
    name: "va-notices",
    resolveId: (id) => (id === MODULE_ID ? RESOLVED_ID : null),
    load: (id) => (id === RESOLVED_ID ? `export default ${JSON.stringify(buildNotices(webRoot))};` : null),
  };
}
