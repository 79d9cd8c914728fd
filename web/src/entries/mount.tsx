import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

/** Mounts a page's view into the #root element every entry page carries. */
export function mountPage(view: ReactNode): void {
  const element = document.getElementById("root");
  if (!element) {
    throw new Error("#root element missing");
  }
  createRoot(element).render(<StrictMode>{view}</StrictMode>);
}
