import "../pricetip/pricetip.css";
import "../styles/fonts.css";
import i18n, { detectLanguage } from "../i18n";
import { hasNativeBridge, listen } from "../shell";
import { createTipStore, PriceTipPage, tipFromFragment } from "../pricetip";
import { mountPage } from "./mount";
import { ViewBoundary } from "../frame/ViewBoundary";

// The tooltip speaks the system's language, not the interface-language setting: it is a small
// window over the game and never reads the settings.
const lang = detectLanguage();
void i18n.changeLanguage(lang);
document.documentElement.lang = lang;

const store = createTipStore(tipFromFragment(window.location.hash));
// One subscription for the page's whole life; the worker reuses this window for every tip.
// Opened outside the program (no bridge) it shows only the tip of its address.
if (hasNativeBridge()) {
  listen("pricetip", store.offer).catch((err: unknown) => console.error("fiyat kutusu olayı dinlenemedi:", err));
}

mountPage(
  <ViewBoundary name="pricetip" page>
    <PriceTipPage store={store} lang={lang} />
  </ViewBoundary>,
);
