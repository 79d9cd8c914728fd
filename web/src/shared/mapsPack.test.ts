import { beforeEach, describe, expect, it, vi } from "vitest";
import { fake } from "../test/fakeBridge";
import { loadMapsPack, mapsPackHasFile, onMapsPackChange, resetMapsPackForTests, type LoadedMapsPack } from "./mapsPack";

vi.mock("../shell", async () => (await import("../test/fakeBridge")).fakeShellModule);

const FILES: Record<string, string> = {
  "customs/map.json": JSON.stringify({ id: "customs", floors: [] }),
  "woods/map.json": JSON.stringify({ id: "customs", floors: [] }),
  "labs/map.json": "not json",
  "reserve/map.json": JSON.stringify({ id: "reserve" }),
  "customs/map.svg": "<svg/>",
};

beforeEach(() => {
  fake.reset();
  resetMapsPackForTests();
  fake.auto.set("maps_pack_read", (args) => {
    const body = FILES[args.path as string];
    if (body === undefined) throw "not_found";
    return body;
  });
});

describe("loadMapsPack", () => {
  it("hands over the definitions whose id matches their folder and skips broken ones", async () => {
    fake.auto.set("maps_pack_info", () => ({
      version: "2026.12.1",
      files: [...Object.keys(FILES), "streets/map.json"],
    }));
    const sink = vi.fn<(pack: LoadedMapsPack | null) => void>();
    const told = vi.fn();
    onMapsPackChange(told);
    expect(await loadMapsPack(sink)).toBe("2026.12.1");
    const pack = sink.mock.calls[0][0]!;
    expect(pack.version).toBe("2026.12.1");
    expect(pack.definitions.map((d) => d.id)).toEqual(["customs"]);
    expect(pack.hasFile("customs/map.svg")).toBe(true);
    expect(pack.hasFile("factory/map.svg")).toBe(false);
    expect(await pack.readFile("customs/map.svg")).toBe("<svg/>");
    expect(mapsPackHasFile("woods/map.json")).toBe(true);
    expect(told).toHaveBeenCalledTimes(1);
  });

  it("without a pack clears the files but leaves the registry as it was", async () => {
    fake.auto.set("maps_pack_info", () => null);
    const sink = vi.fn();
    const told = vi.fn();
    onMapsPackChange(told);
    expect(await loadMapsPack(sink)).toBeNull();
    expect(sink).not.toHaveBeenCalled();
    expect(told).toHaveBeenCalledTimes(1);
  });

  it("when the pack cannot be asked for tells the registry there is none", async () => {
    fake.auto.set("maps_pack_info", () => {
      throw "Command maps_pack_info not allowed by ACL";
    });
    const sink = vi.fn();
    const off = onMapsPackChange(() => undefined);
    expect(await loadMapsPack(sink)).toBeNull();
    expect(sink).toHaveBeenCalledWith(null);
    off();
  });
});
