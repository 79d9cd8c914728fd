// The player on the map view: the marker of the live position (turned to the player's heading and
// faded with the fix's age), and following it in the minimap.
import { useEffect, type MutableRefObject } from "react";
import type { TFunction } from "i18next";
import L from "leaflet";
import type { PositionFix } from "../shared/hooks";
import type { Corners, MapCrs, Pair } from "./definition";
import { followZoom, normalizeBearing, playerScreenRotation, type ZoomLimits } from "./crs";
import { RESET, toLatLng, type BearingCrs, type createNorthControl } from "./leaflet";
import type { InsetPlace } from "./placement";

export interface FollowMode {
  fitPx: number;
  bearing: number;
}

const PLAYER_ICON =
  '<svg viewBox="0 0 40 40" aria-hidden="true" focusable="false"><path class="vld-player__cone" d="M20 20L9 1.5A22 22 0 0 1 31 1.5Z"/><circle class="vld-player__halo" cx="20" cy="20" r="11"/><path class="vld-player__arrow" d="M20 9.5l6 15-6-3.4-6 3.4z"/><circle class="vld-player__dot" cx="20" cy="20" r="2.2"/></svg>';

interface PlayerArgs {
  mapRef: MutableRefObject<L.Map | null>;
  playerRef: MutableRefObject<L.Marker | null>;
  fix: PositionFix | null;
  fixOpacity: number;
  bearing: number;
  playerInset: InsetPlace | null;
  crs: MapCrs;
  rotation: number;
  t: TFunction;
  mapReady: number;
}

/** The player marker. */
export function usePlayerMarker({ mapRef, playerRef, fix, fixOpacity, bearing, playerInset, crs, rotation, t, mapReady }: PlayerArgs): void {
  useEffect(() => {
    const map = mapRef.current;
    if (!map) return;
    const valid = fix !== null && Number.isFinite(fix.game_x) && Number.isFinite(fix.game_z);
    if (!valid) {
      playerRef.current?.remove();
      playerRef.current = null;
      return;
    }
    const at: Pair = playerInset ? playerInset.at : [fix!.game_x, fix!.game_z];
    let marker = playerRef.current;
    if (!marker) {
      const box = document.createElement("div");
      box.className = "vld-player__body";
      box.innerHTML = PLAYER_ICON;
      marker = L.marker(toLatLng(at), {
        interactive: false,
        keyboard: false,
        zIndexOffset: 100000,
        icon: L.divIcon({ className: "vld-player", html: box, iconSize: [40, 40], iconAnchor: [20, 20] }),
      }).addTo(map);
      playerRef.current = marker;
    } else {
      marker.setLatLng(toLatLng(at));
    }
    const icon = marker.getElement();
    if (icon) {
      icon.classList.toggle("vld-player--outside", fix!.outside_bounds);
      icon.setAttribute("role", "img");
      icon.setAttribute("aria-label", t(fix!.outside_bounds ? "viewer.playerOutside" : "viewer.player"));
      icon.style.opacity = String(fixOpacity * (fix!.outside_bounds ? 0.45 : 1));
      const body = icon.firstElementChild as HTMLElement | null;
      if (body) body.style.transform = `rotate(${playerScreenRotation(crs, rotation, fix!, bearing)}deg)`;
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fix, fixOpacity, bearing, playerInset, crs, rotation, t, mapReady]);
}

interface FollowArgs {
  mapRef: MutableRefObject<L.Map | null>;
  bcrsRef: MutableRefObject<BearingCrs | null>;
  northRef: MutableRefObject<ReturnType<typeof createNorthControl> | null>;
  bearingRef: MutableRefObject<number>;
  following: boolean;
  follow: FollowMode | null;
  fix: PositionFix | null;
  playerInset: InsetPlace | null;
  mapReady: number;
  crs: MapCrs;
  limits: ZoomLimits;
  firstBounds: () => Corners;
}

/** Following: centre on the player with the larger side of the bounds at fitPx. */
export function useFollowPlayer(a: FollowArgs): void {
  const { following, fix, follow, playerInset, mapReady, crs, limits, firstBounds } = a;
  useEffect(() => {
    const map = a.mapRef.current;
    const bcrs = a.bcrsRef.current;
    if (!map || !bcrs || !following) return;
    const zoom = followZoom(crs, firstBounds(), follow!.fitPx, limits);
    if (zoom === null) return;
    const b = normalizeBearing(follow!.bearing);
    a.bearingRef.current = b;
    bcrs.setBearing(b);
    a.northRef.current?.setBearing(b);
    map.setMaxBounds(undefined as unknown as L.LatLngBounds);
    const at: Pair = playerInset ? playerInset.at : [fix!.game_x, fix!.game_z];
    map.setView(toLatLng(at), zoom, RESET);
    // zoomTick follows resizes too.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [following, fix, follow?.fitPx, follow?.bearing, playerInset, mapReady, crs, limits, firstBounds]);
}
