import { describe, expect, it } from "vitest";
import { invoke } from "../shell";
import { errorCode, invokeGuarded } from "./invoke";

describe("invokeGuarded", () => {
  it("turns a call that cannot even start into a failed result", async () => {
    // Outside the program's window there is no native bridge, and the plain call throws at once.
    expect(() => invoke("get_state")).toThrow();
    let thrown = false;
    let pending: Promise<unknown> | undefined;
    try {
      pending = invokeGuarded("get_state");
    } catch {
      thrown = true;
    }
    expect(thrown).toBe(false);
    await expect(pending).rejects.toBeInstanceOf(Error);
  });
});

describe("errorCode", () => {
  it.each<[unknown, string | null]>([
    ["storage_unavailable", "storage_unavailable"],
    ["HTTP_503", "HTTP_503"],
    ["a".repeat(40), "a".repeat(40)],
    ["a".repeat(41), null],
    ["", null],
    ["Command x not allowed by ACL", null],
    ["kod-1", null],
    [new Error("timeout"), null],
    [42, null],
  ])("%j gives %j", (value, code) => {
    expect(errorCode(value)).toBe(code);
  });
});
