// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  buildInsets,
  buildSideFloors,
  buildZones,
  mapKeyItems,
  panelTransform,
  questAreaCount,
  scaleZoneHatch,
  setTheme,
  showFloor,
  showSideFloors,
  showZoneKind,
  trimPathToRect,
  zoneHatchSize,
} from "./artwork";
import { cleanStyleSheet, sanitizeArtwork } from "./sanitize";
import type { DetailSide, MapInsets } from "./definition";

const svg = (inner: string, attrs = 'viewBox="0 0 100 50" class="va-map"') =>
  `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" ${attrs}>${inner}</svg>`;

const FLOORS = `
  <g id="ground" data-floor="ground"><path class="va-gbuilding" d="M10 10H30V30H10Z"/><path class="va-hazard" d="M0 0H5V5Z"/>
    <g class="va-quests"><path class="va-quest va-quest-visit" data-quest="q1" d="M1 1H2V2Z"/><path class="va-quest" d="M3 3H4V4Z"/></g></g>
  <g id="floor-2nd" data-floor="floor-2nd"><path id="f2" class="va-building" d="M12 12H28V28H12ZM80 40H90V45H80Z"/></g>
  <g id="floor-3rd" data-floor="floor-3rd" data-drawn="false"></g>`;

describe("sanitizeArtwork", () => {
  it("keeps a clean drawing exactly as it was", () => {
    const text = svg(`<style>.va-map .va-ground{fill:var(--va-map-ground,#0E1412)}.va-map[data-theme="day"]{--va-map-ground:#A9C28B}
      @media (max-width: 10px){.va-map .va-road-major{stroke-width:2}}</style>
      <defs><pattern id="va-hatch" width="6" height="6" patternUnits="userSpaceOnUse"><rect class="va-hatch-bg" width="6" height="6"/></pattern></defs>
      ${FLOORS}<use href="#f2"/><path class="va-hatched" fill="url(#va-hatch)" d="M0 0H1V1Z"/>`);
    const root = sanitizeArtwork(text);
    const expected = new DOMParser().parseFromString(text, "image/svg+xml").documentElement;
    expect(new XMLSerializer().serializeToString(root)).toBe(new XMLSerializer().serializeToString(expected));
    expect(root.ownerDocument).toBe(document);
  });

  it("removes scripts, handlers, outside references and style rules that reach beyond the drawing", () => {
    const root = sanitizeArtwork(
      svg(
        `<script>alert(1)</script><foreignObject><div xmlns="http://www.w3.org/1999/xhtml">x</div></foreignObject>
         <style>body{display:none}.va-map .a{fill:red}.va-map ~ div{color:red}.va-map .b{background:url(http://x.test/a.png)}
         @import url(http://x.test/s.css);.va-map .c, html{fill:blue}.va-map-other{fill:red}.va-map .d{fill:url(#va-hatch)}
         @font-face{font-family:x;src:url(http://x.test/f.woff)}</style>
         <image href="http://x.test/a.png" xlink:href="//x.test/b.png" width="10" height="10"/>
         <use href="#ok" onclick="x()"/><path d="M0 0" fill="url(https://x.test/p#a)" data-up="layer 1"/>
         <animate attributeName="x"/><a href="http://x.test"><path d="M1 1"/></a><iframe/>`,
        'viewBox="0 0 10 10" class="va-map" onload="alert(1)"',
      ),
    );
    expect(root.hasAttribute("onload")).toBe(false);
    expect([...root.querySelectorAll("*")].map((e) => e.localName)).toEqual(["style", "image", "use", "path"]);
    expect(root.querySelector("style")!.textContent).toBe(".va-map .a{fill:red}\n.va-map .d{fill:url(#va-hatch)}");
    const image = root.querySelector("image")!;
    expect(image.hasAttribute("href") || image.hasAttribute("xlink:href")).toBe(false);
    expect(root.querySelector("use")!.getAttribute("href")).toBe("#ok");
    expect(root.querySelector("use")!.hasAttribute("onclick")).toBe(false);
    expect(root.querySelector("path")!.hasAttribute("fill")).toBe(false);
    expect(root.querySelector("path")!.getAttribute("data-up")).toBe("layer 1");
  });

  it.each([
    ["an empty text", ""],
    ["a broken document", svg("<g>")],
    ["another root", "<html xmlns='http://www.w3.org/1999/xhtml'/>"],
    ["an svg element outside the SVG namespace", "<svg viewBox='0 0 1 1'/>"],
  ])("refuses %s", (_, text) => {
    expect(() => sanitizeArtwork(text)).toThrow("geçersiz SVG çizimi");
  });

  it("drops a sheet whose braces do not close", () => {
    expect(cleanStyleSheet(".va-map .a{fill:red").text).toBe("");
  });
});

describe("floors, theme and counts", () => {
  it("dims ground under a drawn floor only", () => {
    const root = sanitizeArtwork(svg(FLOORS));
    const cls = () => [...root.children].map((g) => `${g.getAttribute("data-floor")}:${g.getAttribute("class")}`);
    showFloor(root, "floor-2nd");
    expect(cls()).toEqual(["ground:va-floor-inactive", "floor-2nd:va-floor-active", "floor-3rd:va-floor-hidden"]);
    showFloor(root, "floor-3rd");
    expect(cls()).toEqual(["ground:va-floor-active", "floor-2nd:va-floor-hidden", "floor-3rd:va-floor-active"]);
    showFloor(root, "underground");
    expect(cls()).toEqual(["ground:va-floor-inactive", "floor-2nd:va-floor-hidden", "floor-3rd:va-floor-hidden"]);
    showFloor(root, "ground");
    expect(cls()[0]).toBe("ground:va-floor-active");
    setTheme(root, "day");
    expect(root.getAttribute("data-theme")).toBe("day");
    setTheme(root, "night");
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(questAreaCount(root)).toBe(2);
    expect(mapKeyItems(root)).toEqual(["building", "hazard"]);
  });
});

describe("insets, side floors and zones", () => {
  const insets: MapInsets = {
    version: 2,
    extent: [0, 0, 200, 120],
    groups: [
      {
        id: "b1",
        source: [10, 10, 20, 20],
        frame: [110, 0, 90, 60],
        title: [110, 0, 90, 8],
        panels: [
          { floor: "floor-2nd", drawn: true, rect: [112, 10, 40, 40], source: [10, 10, 20, 20] },
          { floor: "floor-3rd", drawn: true, rect: [156, 10, 40, 40] },
        ],
      },
      { id: "b2", color: "#123456", d: "M80 40H90V45H80Z", source: [80, 40, 10, 5], frame: [0, 70, 60, 40], title: [0, 70, 60, 8], panels: [] },
    ],
  };

  it("copies floors into panels without ids and hatches panels without a drawing", () => {
    const root = sanitizeArtwork(svg(FLOORS));
    const groups = buildInsets(root, insets);
    expect(root.getAttribute("viewBox")).toBe("0 0 200 120");
    expect([...groups.keys()]).toEqual(["b1", "b2"]);
    expect(groups.get("b1")!.getAttribute("data-color")).toBe("#E4572E");
    expect(groups.get("b2")!.getAttribute("data-color")).toBe("#123456");
    const copy = root.querySelector('[data-inset-copy="floor-2nd"]')!;
    expect(copy.querySelector("[id]")).toBeNull();
    // The copy's far-away sub-path is trimmed away by the panel's own source rectangle.
    expect(copy.querySelector("path")!.getAttribute("d")).toBe("M12 12H28V28H12Z");
    expect(root.querySelector("#va-clip-b1-0 rect")!.getAttribute("width")).toBe("40");
    expect(root.querySelectorAll(".va-inset-nodraw")).toHaveLength(0);
    expect(root.querySelector('[data-inset-floor="floor-3rd"] [data-inset-copy]')).not.toBeNull();
    // The outline search found the ground building over b1's source.
    expect(groups.get("b1")!.querySelector("g.va-inset-outline path")!.getAttribute("stroke")).toBe("#E4572E");
    // Building twice replaces, never duplicates.
    buildInsets(root, { ...insets, groups: [{ ...insets.groups[0], panels: [{ floor: "roof", drawn: true, rect: [0, 0, 5, 5] }] }] });
    expect(root.querySelectorAll("g.va-insets")).toHaveLength(1);
    expect(root.querySelectorAll(".va-inset-nodraw")).toHaveLength(1);
  });

  it("places a panel by the ratio of panel to source", () => {
    expect(panelTransform([100, 10, 20, 20], [0, 0, 40, 40])).toEqual({ s: 0.5, tx: 100, ty: 10 });
    expect(trimPathToRect("M0 0L1 1M500 500L501 501", [0, 0, 10, 10])).toBe("M0 0L1 1");
    expect(trimPathToRect("M500 500L501 501", [0, 0, 10, 10])).toBeNull();
  });

  it("hatches zones at a size that follows the viewBox and the zoom", () => {
    expect(zoneHatchSize("0 0 1062 535")).toBe(4.08);
    expect(zoneHatchSize("0 0 300 200")).toBe(2);
    const root = sanitizeArtwork(svg(FLOORS));
    buildInsets(root, insets);
    const groups = buildZones(root, {
      version: 2,
      items: [
        { id: "zone:sniper", kind: "sniper", floor: null, n: 1, d: "M0 0H10V10Z" },
        { id: "zone:mines", kind: "minefield", floor: null, n: 3, d: "M20 0H30V10Z" },
      ],
    });
    expect([...groups.keys()]).toEqual(["sniper", "minefield"]);
    expect(root.querySelector(".va-zones")!.nextElementSibling!.getAttribute("class")).toBe("va-insets");
    expect(root.querySelector(".va-hazard")!.getAttribute("display")).toBe("none");
    expect(root.querySelector("#va-zone-hatch-minefield")!.getAttribute("width")).toBe("2");
    scaleZoneHatch(root, 0.5);
    expect(root.querySelector("#va-zone-hatch-sniper line")!.getAttribute("y2")).toBe("4.5");
    expect(root.querySelector("#va-zone-hatch-sniper line")!.getAttribute("stroke-width")).toBe("1.6");
    showZoneKind(root, "sniper", false);
    expect(groups.get("sniper")!.getAttribute("display")).toBe("none");
    showZoneKind(root, "sniper", true);
    expect(groups.get("sniper")!.hasAttribute("display")).toBe(false);
  });

  it("builds side floors from a small definition", () => {
    const root = sanitizeArtwork(svg(FLOORS));
    buildZones(root, { version: 2, items: [{ id: "z", kind: "minefield", floor: null, n: 1, d: "M0 0H1V1Z" }] });
    const side: DetailSide = {
      gap: 4,
      extent: [0, 0, 100, 120],
      floors: [
        { floor: "floor-2nd", src: [10, 10, 20, 20], boxes: [[10, 10, 20, 20]], dx: 0, dy: 60, k: 1, ghost: "ground" },
        { floor: "floor-3rd", draw: "missing", src: [10, 10, 20, 20], boxes: [], dx: 40, dy: 60, k: 2 },
        { floor: "roof", src: [0, 0, 1, 1], boxes: [], dx: 0, dy: 0, k: 1, plan: true },
      ],
      links: [{ rect: [10, 10, 20, 20], to: [20, 70] }],
      highlights: ["M0 0H2V2Z"],
      zoneClip: [0, 0, 100, 50],
    };
    const group = buildSideFloors(root, side);
    expect(root.getAttribute("viewBox")).toBe("0 0 100 120");
    expect(group.nextElementSibling!.getAttribute("class")).toBe("va-zones");
    const floors = group.querySelectorAll(".va-side-floor");
    expect(floors).toHaveLength(1);
    expect(floors[0].getAttribute("transform")).toBe("translate(0 60)");
    expect(floors[0].querySelector(".va-ghost")).not.toBeNull();
    expect(floors[0].querySelector(".va-bright")).not.toBeNull();
    expect(group.querySelector("path.va-link")!.getAttribute("d")).toBe("M30 20L20 70");
    expect(root.querySelector(".va-zones")!.getAttribute("clip-path")).toBe("url(#va-zone-clip)");
    showSideFloors(root, false);
    expect(group.getAttribute("display")).toBe("none");
  });
});
