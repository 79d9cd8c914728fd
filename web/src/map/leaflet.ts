// The map library's side of the view: a planar coordinate system whose projection turns game
// coordinates by the map's rotation and whose transformation does the affine step and the view's
// bearing, the artwork layer placed by three corner points (so it turns with the bearing), and the
// north control.
import L from "leaflet";
import type { MapCrs, Pair } from "./definition";
import { gameToPixel, pixelToGame, rotateScreen } from "./crs";

/** A game point [x, z] as the map library's position: latitude is z, longitude x. */
export const toLatLng = ([x, z]: Pair) => L.latLng(z, x);

// A view change that re-projects every layer at once; the bearing lives in the coordinate system,
// so even an unchanged centre and zoom must be laid out again.
export const RESET = { animate: false, reset: true } as L.ZoomPanOptions;

/** A coordinate system whose bearing can change while the map runs. */
export interface BearingCrs {
  crs: L.CRS;
  bearing(): number;
  setBearing(b: number): void;
}

/**
 * Latitude is game z and longitude game x. The projection gives pixels at zoom 0 without the
 * bearing; the transformation scales by 2^zoom and turns by the bearing about the pixel origin.
 */
export function createBearingCrs(mapCrs: MapCrs): BearingCrs {
  let bearing = 0;
  const projection = {
    bounds: L.bounds([-1e7, -1e7], [1e7, 1e7]),
    project(latlng: L.LatLng): L.Point {
      const [px, py] = gameToPixel(mapCrs, latlng.lng, latlng.lat);
      return L.point(px, py);
    },
    unproject(point: L.Point): L.LatLng {
      const [x, z] = pixelToGame(mapCrs, point.x, point.y);
      return L.latLng(z, x);
    },
  };
  const transformation = {
    _transform(point: L.Point, scale = 1): L.Point {
      const [x, y] = rotateScreen(point.x * scale, point.y * scale, bearing);
      point.x = x;
      point.y = y;
      return point;
    },
    transform(point: L.Point, scale?: number): L.Point {
      return this._transform(point.clone(), scale);
    },
    untransform(point: L.Point, scale = 1): L.Point {
      const [x, y] = rotateScreen(point.x, point.y, -bearing);
      return L.point(x / scale, y / scale);
    },
  };
  const crs = L.Util.extend({}, L.CRS.Simple, { projection, transformation, infinite: true }) as unknown as L.CRS;
  return {
    crs,
    bearing: () => bearing,
    setBearing(b: number) {
      bearing = b;
    },
  };
}

/** The corners of an artwork rectangle as game points, with their placement on the map. */
export interface ArtworkCorners {
  /** (x, y) of the rectangle, (x + w, y) and (x, y + h), as map points. */
  tl: L.LatLng;
  tr: L.LatLng;
  bl: L.LatLng;
}

const SIX = (v: number) => Number(v.toFixed(6));

/**
 * The cleaned drawing placed by three corner points: on every zoom and view reset its size is the
 * distance between the corners' layer points and a matrix carries the rest, so the drawing follows
 * the bearing. It is not interactive.
 */
export class ArtworkLayer extends L.Layer {
  private readonly el: SVGSVGElement;
  private corners: ArtworkCorners;

  constructor(el: SVGSVGElement, corners: ArtworkCorners, pane: string) {
    super({ pane } as L.LayerOptions);
    this.el = el;
    this.corners = corners;
  }

  onAdd(map: L.Map): this {
    this.el.classList.add("vld-drawing", "leaflet-zoom-animated");
    this.el.setAttribute("preserveAspectRatio", "none");
    this.el.style.position = "absolute";
    this.el.style.left = "0";
    this.el.style.top = "0";
    this.el.style.transformOrigin = "0 0";
    this.el.style.pointerEvents = "none";
    this.getPane()!.appendChild(this.el);
    this.place((ll) => map.latLngToLayerPoint(ll));
    return this;
  }

  onRemove(): this {
    this.el.remove();
    return this;
  }

  getEvents(): Record<string, L.LeafletEventHandlerFn> {
    return {
      zoom: () => this.reset(),
      viewreset: () => this.reset(),
      zoomanim: (e) => this.animate(e as L.ZoomAnimEvent),
    };
  }

  setCorners(corners: ArtworkCorners): void {
    this.corners = corners;
    this.reset();
  }

  private reset(): void {
    const map = this._map;
    if (map) this.place((ll) => map.latLngToLayerPoint(ll));
  }

  private animate(e: L.ZoomAnimEvent): void {
    const map = this._map as L.Map & { _latLngToNewLayerPoint(ll: L.LatLng, zoom: number, center: L.LatLng): L.Point };
    this.place((ll) => map._latLngToNewLayerPoint(ll, e.zoom, e.center));
  }

  private place(toPoint: (ll: L.LatLng) => L.Point): void {
    const tl = toPoint(this.corners.tl);
    const tr = toPoint(this.corners.tr);
    const bl = toPoint(this.corners.bl);
    const width = Math.max(1, tl.distanceTo(tr));
    const height = Math.max(1, tl.distanceTo(bl));
    this.el.setAttribute("width", String(width));
    this.el.setAttribute("height", String(height));
    const a = (tr.x - tl.x) / width;
    const b = (tr.y - tl.y) / width;
    const c = (bl.x - tl.x) / height;
    const d = (bl.y - tl.y) / height;
    this.el.style.transform = `matrix(${SIX(a)}, ${SIX(b)}, ${SIX(c)}, ${SIX(d)}, ${SIX(tl.x)}, ${SIX(tl.y)})`;
  }
}

/** The north control: a compass needle that turns with the bearing. */
export function createNorthControl(label: string): { control: L.Control; setBearing(b: number): void; setLabel(text: string): void } {
  const box = L.DomUtil.create("div", "vld-north leaflet-bar");
  box.setAttribute("role", "img");
  box.setAttribute("aria-label", label);
  box.title = label;
  const needle = L.DomUtil.create("div", "vld-north__needle", box);
  needle.innerHTML =
    '<svg viewBox="0 0 34 34" aria-hidden="true" focusable="false"><path d="M17 4l5 13h-10z" class="vld-north__n"/><path d="M17 30l-5-13h10z" class="vld-north__s"/></svg>';
  const letter = L.DomUtil.create("span", "vld-north__letter", needle);
  letter.textContent = "N";
  const Control = L.Control.extend({
    onAdd: () => box,
  });
  return {
    control: new Control({ position: "bottomright" }),
    setBearing(b: number) {
      needle.style.transform = b ? `rotate(${b}deg)` : "";
    },
    setLabel(text: string) {
      box.setAttribute("aria-label", text);
      box.title = text;
    },
  };
}
