import { describe, expect, it } from "vitest";
import { isOneDrivePath, normalizeFolders, samePath } from "./folders";

describe("folder rules", () => {
  it.each([
    ["/oyun/Shots/", "/oyun/Shots", null],
    ["  /oyun//Shots ", "/oyun/Shots", null],
    ["/oyun/shots", "/oyun/Shots", "/oyun/shots"],
    ["   ", "/oyun/Shots", null],
    ["/başka/yer ", "/oyun/Shots", "/başka/yer"],
    ["/başka/yer", null, "/başka/yer"],
    [null, "/oyun/Shots", null],
  ])("%j against %j is stored as %j", (value, detected, stored) => {
    expect(normalizeFolders(value, detected)).toBe(stored);
  });

  it("compares paths case-sensitively with one trailing slash dropped", () => {
    expect(samePath("/a//b/", "/a/b")).toBe(true);
    expect(samePath("/a/b//", "/a/b")).toBe(true);
    expect(samePath("/A/b", "/a/b")).toBe(false);
  });

  it.each([
    ["/home/oyuncu/OneDrive - Şirket/Resimler", true],
    ["C:\\Users\\o\\onedrivex\\Shots", true],
    ["/home/oyuncu/Belgeler/MyOneDrive", false],
  ])("%s synchronised: %s", (path, yes) => {
    expect(isOneDrivePath(path)).toBe(yes);
  });
});
