// What a marker says about itself: the line under its name when the pointer rests on it, and the
// detail card a click opens (kind, requirements, notes, floor, and the pin and ungroup buttons).
// Every text from a document reaches the page as DOM text, never as markup.
import type { TFunction } from "i18next";
import { pickLocalized } from "./definition";
import { isExtractKind, kindIconMarkup, kindInfo } from "./kinds";
import type { MapMarker } from "./placement";

/** A DOM element with text. */
export function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

/** The language a marker's name is shown in, for the element's lang attribute. */
export const langOf = (names: MapMarker["name"], language: string): string => {
  const lang = language.toLowerCase();
  if (lang.startsWith("tr") && names.tr) return "tr";
  if (lang.startsWith("ru") && names.ru) return "ru";
  return "en";
};

/** The hover line under a marker's name: faction, requirements, or a group's size. */
export function markerDetailLine(m: MapMarker, t: TFunction, language: string): string {
  const parts: string[] = [];
  const meta = m.meta;
  if (isExtractKind(m.kind) && meta?.faction) parts.push(t(`viewer.faction.${meta.faction}`));
  if (meta?.requirements) parts.push(pickLocalized(meta.requirements, language));
  if (m.isGroup) parts.push(`${pickLocalized(kindInfo(m.kind)!.name, language)} ×${m.count ?? 0}`);
  return parts.join(" · ");
}

export interface MarkerCardActions {
  pinned: () => boolean;
  togglePin: () => void;
  /** After the pin changed and the button shows it. */
  pinChanged: () => void;
  ungroup: () => void;
}

/** The detail card of a marker, and its pin button (which takes the focus once the card is open). */
export function buildMarkerCard(
  m: MapMarker,
  ctx: { t: TFunction; language: string; floorName: (id: string) => string },
  actions: MarkerCardActions,
): { card: HTMLElement; pin: HTMLButtonElement } {
  const { t, language } = ctx;
  const card = el("div", `vld-pop vld-card-pop vld-k-${m.kind}`);
  card.setAttribute("role", "dialog");
  const headingId = `vld-card-${m.id.replace(/[^A-Za-z0-9_-]/g, "_")}`;
  card.setAttribute("aria-labelledby", headingId);
  const heading = el("h3", "vld-pop__name", pickLocalized(m.name, language));
  heading.id = headingId;
  heading.lang = langOf(m.name, language);
  card.appendChild(heading);
  const kindLine = el("div", "vld-pop__kind");
  const glyph = el("span", `vld-pop__glyph vld-k-${m.kind}`);
  glyph.innerHTML = kindIconMarkup(m.kind, "vld-g"); // our constant icon markup only
  kindLine.appendChild(glyph);
  let kindText = pickLocalized(kindInfo(m.kind)!.name, language);
  if (isExtractKind(m.kind) && m.meta?.faction) kindText += ` · ${t(`viewer.faction.${m.meta.faction}`)}`;
  kindLine.appendChild(el("span", "", kindText));
  card.appendChild(kindLine);
  if (m.meta?.requirements) card.appendChild(el("div", "vld-pop__req", pickLocalized(m.meta.requirements, language)));
  if (m.isGroup) {
    if ((m.count ?? 0) > 0) card.appendChild(el("div", "vld-pop__note", t("viewer.spawnGroup.points", { count: m.count })));
    const ungroup = el("button", "vld-btn vld-pop__ungroup", t("viewer.spawnGroup.ungroup"));
    ungroup.type = "button";
    ungroup.dataset.action = "ungroup";
    ungroup.addEventListener("click", actions.ungroup);
    card.appendChild(ungroup);
  }
  const notes: string[] = [];
  if (m.meta?.escorts?.length) {
    const list = m.meta.escorts.map((x) => `${pickLocalized(x.name, language)} ×${x.count}`).join(", ");
    notes.push(t("viewer.card.escorts", { list }));
  }
  if (m.meta?.objective) notes.push(pickLocalized(m.meta.objective, language));
  if (m.meta?.zone) notes.push(t("viewer.zone", { zone: pickLocalized(m.meta.zone, language) }));
  if (m.meta?.items !== undefined) notes.push(t("viewer.items", { count: m.meta.items }));
  if (m.note && !m.meta?.requirements) notes.push(m.note);
  for (const n of notes) card.appendChild(el("div", "vld-pop__note", n));
  if (m.floor) card.appendChild(el("div", "vld-pop__floor", t("viewer.floor.label", { floor: ctx.floorName(m.floor) })));
  const pin = el("button", "vld-btn vld-pop__pin");
  pin.type = "button";
  pin.dataset.action = "pin";
  const setPinText = () => {
    const on = actions.pinned();
    pin.textContent = t(on ? "viewer.card.unpin" : "viewer.card.pin");
    pin.setAttribute("aria-pressed", String(on));
  };
  setPinText();
  pin.addEventListener("click", () => {
    actions.togglePin();
    setPinText();
    actions.pinChanged();
  });
  card.appendChild(pin);
  return { card, pin };
}
