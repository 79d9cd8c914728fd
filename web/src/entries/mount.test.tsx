// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { act } from "react";
import { mountPage } from "./mount";

describe("mountPage", () => {
  it("renders into #root", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => mountPage(<p>merhaba</p>));
    expect(document.getElementById("root")?.textContent).toBe("merhaba");
  });

  it("fails loudly when the page has no #root", () => {
    document.body.innerHTML = "";
    expect(() => mountPage(null)).toThrow("#root");
  });
});
