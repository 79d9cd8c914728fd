import { useTranslation } from "react-i18next";
import { formatRoubles } from "../prices";
import { priceAgeMinutes, type PriceTip, type TipItem } from "./tip";

export interface PriceTipViewProps {
  tip: PriceTip;
  lang: string;
  /** The moment the tip is drawn; the age is taken then and not updated afterwards. */
  now: number;
}

function TipBlock({ item, hidden, lang }: { item: TipItem; hidden: boolean; lang: string }) {
  const { t } = useTranslation();
  const money = (v: number | null) => (v === null ? "—" : formatRoubles(lang, v));
  const trader =
    item.trader_name !== null && item.trader_price !== null
      ? `${item.trader_name} · ${formatRoubles(lang, item.trader_price)}`
      : "—";
  const rows: [string, string][] = [
    [t("pricetip.flea"), money(item.flea_low)],
    [t("pricetip.avg"), money(item.avg24h)],
    [t("pricetip.cell"), money(item.per_cell)],
    [t("pricetip.trader"), trader],
  ];
  return (
    <section className="va-pricetip-item">
      <h1 className="va-pricetip-name">{item.name}</h1>
      {!hidden && (
        <table className="va-pricetip-prices">
          <tbody>
            {rows.map(([label, value]) => (
              <tr key={label}>
                <th scope="row">{label}</th>
                <td>{value}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {item.needs.length > 0 && (
        <div className="va-pricetip-needs">
          <h2 className="va-pricetip-needed">{t("pricetip.needed")}</h2>
          <ul>
            {item.needs.map((need, i) => (
              <li key={i} className="va-pricetip-need">
                <span className="va-pricetip-need-name">
                  {need.kind === "task"
                    ? t("pricetip.needTask", { name: need.name })
                    : t("pricetip.needHideout", { name: need.name, level: need.level ?? 0 })}
                </span>
                <span className="va-pricetip-need-count">
                  ×{need.count}
                  {need.fir && <span className="va-pricetip-fir"> FIR</span>}
                </span>
              </li>
            ))}
          </ul>
          {item.more_needs > 0 && <p className="va-pricetip-more">{t("pricetip.moreNeeds", { count: item.more_needs })}</p>}
        </div>
      )}
    </section>
  );
}

/** One price tip: the warning for two candidates, a block per item and the mode and age footer. */
export function PriceTipView({ tip, lang, now }: PriceTipViewProps) {
  const { t } = useTranslation();
  const hidden = tip.freshness === "hidden" || tip.freshness === "none";
  const age = priceAgeMinutes(tip.prices_at_ms, now);
  let footer = `${tip.pve ? "PvE" : "PvP"} · `;
  if (hidden) footer += t("pricetip.noPrices");
  else if (age !== null) footer += t("pricetip.age", { min: age });
  if (tip.freshness === "stale") footer += ` · ${t("pricetip.stale")}`;
  return (
    <div className="va-pricetip">
      {tip.low_confidence && <p className="va-pricetip-warning">{t("pricetip.twoCandidates")}</p>}
      {tip.items.map((item, i) => (
        <TipBlock key={i} item={item} hidden={hidden} lang={lang} />
      ))}
      <footer className="va-pricetip-footer">{footer}</footer>
    </div>
  );
}
