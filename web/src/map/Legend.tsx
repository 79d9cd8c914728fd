// The legend panel: sections of kinds with counts, check boxes, quick views, per-kind outline,
// opacity and grouping, the side-floor switch and the outline switch.
import { forwardRef, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ownValue } from "../shared/own";
import { pickLocalized } from "./definition";
import { PLACEABLE_KINDS, PRESETS, SECTION_NAMES, kindHasCut, kindIconMarkup, kindInfo, presetKinds } from "./kinds";
import { sectionState, toggleSection, type LegendSectionRows } from "./legendModel";
import { effectiveOutline, setKindOpacity, toggleKindOutline, type ViewerState } from "./viewerState";

export interface LegendProps {
  sections: LegendSectionRows[];
  state: ViewerState;
  update: (change: (s: ViewerState) => ViewerState) => void;
  open: boolean;
  onToggle: () => void;
  presets: boolean;
  sideFloors: boolean;
}

const ZONE_SWATCH: Record<string, string> = { "hazard-mine": "#E5262B", "hazard-sniper": "#F28C1E" };

/** A kind's picture in the legend: the hatched swatch of a zone kind, else the kind's icon. */
export function Glyph({ kind }: { kind: string }) {
  const swatch = ownValue(ZONE_SWATCH, kind);
  if (swatch) {
    return (
      <svg className="vld-layers__swatch" width="20" height="20" viewBox="0 0 20 20" aria-hidden="true" focusable="false">
        <rect x="1" y="1" width="18" height="18" rx="3" fill="none" stroke={swatch} strokeWidth="1.6" />
        <path d="M1 7L7 1M1 13L13 1M1 19L19 1M7 19L19 7M13 19L19 13" stroke={swatch} strokeWidth="1.6" />
      </svg>
    );
  }
  // The icon markup is one of our constant drawings; no document text is part of it.
  return <span className={`vld-layers__glyph vld-k-${kind}`} dangerouslySetInnerHTML={{ __html: kindIconMarkup(kind, "vld-g") }} />;
}

function SectionBox({ rows, kinds, onChange, label }: { rows: LegendSectionRows["rows"]; kinds: Record<string, boolean>; onChange: () => void; label: string }) {
  const ref = useRef<HTMLInputElement>(null);
  const st = sectionState(rows, kinds);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = st === "some";
  }, [st]);
  return <input ref={ref} type="checkbox" checked={st === "all"} onChange={onChange} aria-label={label} />;
}

export const Legend = forwardRef<HTMLElement, LegendProps>(function Legend({ sections, state, update, open, onToggle, presets, sideFloors }, ref) {
  const { t, i18n } = useTranslation();
  const lang = i18n.language;
  const [opacityOpen, setOpacityOpen] = useState<string | null>(null);
  if (sections.length === 0) return null;
  const listed = sections.flatMap((s) => s.rows);
  const on = listed.filter((r) => state.kinds[r.kind]).length;
  const setAll = (value: boolean) =>
    update((s) => ({ ...s, kinds: Object.fromEntries(PLACEABLE_KINDS.map((k) => [k, value])) }));
  return (
    <section ref={ref} className={`vld-layers vld-card${open ? " is-open" : ""}`} aria-label={t("viewer.layers.title")}>
      <button type="button" className="vld-layers__head" data-action="toggle-layers" title={t("viewer.layers.toggle")} aria-expanded={open} onClick={onToggle}>
        <span className="vld-layers__title">{t("viewer.layers.title")}</span>
        <span className="vld-layers__summary">{t("viewer.layers.summary", { on, total: listed.length })}</span>
        <span className="vld-layers__chevron" aria-hidden="true">
          {open ? "▴" : "▾"}
        </span>
      </button>
      {open && (
        <div className="vld-layers__body">
          <div className="vld-layers__all">
            <button type="button" className="vld-btn" data-action="show-all" onClick={() => setAll(true)}>
              {t("viewer.layers.showAll")}
            </button>
            <button type="button" className="vld-btn" data-action="hide-all" onClick={() => setAll(false)}>
              {t("viewer.layers.hideAll")}
            </button>
          </div>
          {presets && (
            <div className="vld-layers__presets" role="group" aria-label={t("viewer.layers.presets")}>
              {PRESETS.map((p, i) => (
                <button
                  key={p.id}
                  type="button"
                  className="vld-btn vld-layers__preset"
                  data-action={`preset-${p.id}`}
                  title={`${t(`viewer.layers.preset.${p.id}`)} (Alt+${i + 1})`}
                  aria-keyshortcuts={`Alt+${i + 1}`}
                  onClick={() => update((s) => ({ ...s, kinds: presetKinds(p.id) }))}
                >
                  <span className="vld-layers__preset-n" aria-hidden="true">
                    {i + 1}
                  </span>
                  {t(`viewer.layers.preset.${p.id}`)}
                </button>
              ))}
            </div>
          )}
          {sections.map((sec) => {
            const sectionName = pickLocalized(SECTION_NAMES[sec.section], lang);
            return (
              <div key={sec.section} className="vld-layers__section" role="group" aria-label={sectionName}>
                <label className="vld-layers__section-row">
                  <SectionBox
                    rows={sec.rows}
                    kinds={state.kinds}
                    label={sectionName}
                    onChange={() => update((s) => ({ ...s, kinds: toggleSection(sec.section, sec.rows, s.kinds) }))}
                  />
                  <span className="vld-layers__section-name">{sectionName}</span>
                  <span className="vld-layers__count">{sec.total}</span>
                </label>
                <ul className="vld-layers__kinds">
                  {sec.rows.map((row) => {
                    const name = pickLocalized(kindInfo(row.kind)!.name, lang);
                    const grouped = row.groups > 0 && !state.ungrouped[row.kind];
                    const opacity = state.kindOpacity[row.kind] ?? 100;
                    const outlined = effectiveOutline(state, row.kind) === "konturlu";
                    const zone = row.kind in ZONE_SWATCH;
                    return (
                      <li key={row.kind} className={`vld-layers__kind${state.kinds[row.kind] ? "" : " is-off"}`}>
                        <div className="vld-layers__kind-row">
                          <label className="vld-layers__kind-label">
                            <input
                              type="checkbox"
                              checked={state.kinds[row.kind] === true}
                              onChange={() => update((s) => ({ ...s, kinds: { ...s.kinds, [row.kind]: !s.kinds[row.kind] } }))}
                            />
                            <Glyph kind={row.kind} />
                            <span className="vld-layers__name">{name}</span>
                            <span className="vld-layers__count" title={grouped ? t("viewer.spawnGroup.countHint") : undefined}>
                              {grouped ? `${row.groups} (${row.count})` : row.count}
                            </span>
                          </label>
                          <span className="vld-layers__tools">
                            {kindHasCut(row.kind) && !zone && (
                              <button
                                type="button"
                                className="vld-tool"
                                data-action="kind-outline"
                                aria-pressed={outlined}
                                aria-label={`${name}: ${t("viewer.layers.kindOutline")}`}
                                title={`${name}: ${t("viewer.layers.kindOutline")}`}
                                onClick={() => update((s) => toggleKindOutline(s, row.kind))}
                              >
                                ◇
                              </button>
                            )}
                            <button
                              type="button"
                              className={`vld-tool${opacity < 100 ? " is-marked" : ""}`}
                              data-action="kind-opacity"
                              aria-expanded={opacityOpen === row.kind}
                              aria-label={`${name}: ${t("viewer.layers.opacity")}`}
                              title={`${name}: ${t("viewer.layers.opacity")}`}
                              onClick={() => setOpacityOpen((k) => (k === row.kind ? null : row.kind))}
                            >
                              ◐
                            </button>
                            {row.groups > 0 && (
                              <button
                                type="button"
                                className="vld-tool"
                                data-action="kind-group"
                                aria-pressed={!grouped}
                                aria-label={`${name}: ${t(grouped ? "viewer.spawnGroup.ungroup" : "viewer.spawnGroup.group")}`}
                                title={t(grouped ? "viewer.spawnGroup.ungroup" : "viewer.spawnGroup.group")}
                                onClick={() =>
                                  update((s) => {
                                    const ungrouped = { ...s.ungrouped };
                                    if (ungrouped[row.kind]) delete ungrouped[row.kind];
                                    else ungrouped[row.kind] = true;
                                    return { ...s, ungrouped };
                                  })
                                }
                              >
                                {grouped ? "⁘" : "∴"}
                              </button>
                            )}
                          </span>
                        </div>
                        {opacityOpen === row.kind && (
                          <div className="vld-layers__opacity">
                            <input
                              type="range"
                              min={0}
                              max={100}
                              step={1}
                              value={opacity}
                              aria-label={`${name}: ${t("viewer.layers.opacity")}`}
                              onChange={(e) => update((s) => setKindOpacity(s, row.kind, Number(e.target.value)))}
                            />
                            <input
                              type="number"
                              min={0}
                              max={100}
                              value={opacity}
                              aria-label={`${name}: ${t("viewer.layers.opacity")} (%)`}
                              onChange={(e) => update((s) => setKindOpacity(s, row.kind, Number(e.target.value)))}
                            />
                          </div>
                        )}
                      </li>
                    );
                  })}
                </ul>
              </div>
            );
          })}
          {sideFloors && (
            <label className="vld-layers__switch" title={t("viewer.layers.sideFloorsHint")}>
              <input type="checkbox" checked={state.sideFloors} onChange={() => update((s) => ({ ...s, sideFloors: !s.sideFloors }))} />
              {t("viewer.layers.sideFloors")}
            </label>
          )}
          <label className="vld-layers__switch" title={t("viewer.layers.outlineHint")}>
            <input
              type="checkbox"
              checked={state.iconOutline === "konturlu"}
              onChange={() => update((s) => ({ ...s, iconOutline: s.iconOutline === "konturlu" ? "kontursuz" : "konturlu" }))}
            />
            {t("viewer.layers.outline")}
          </label>
        </div>
      )}
    </section>
  );
});
