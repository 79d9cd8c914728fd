// The guarded command call and the reading of failure codes that every page uses.
import { invoke, type InvokeArgs } from "../shell";

/**
 * Calls a native command one step later, inside an already settled promise chain, so a failure
 * while the call is being started (for example a page opened without the native bridge) arrives as
 * a rejected promise and never as an exception in the caller.
 */
export function invokeGuarded<T = unknown>(name: string, args: InvokeArgs = {}): Promise<T> {
  return Promise.resolve().then(() => invoke<T>(name, args));
}

const CODE = /^[A-Za-z0-9_]{1,40}$/;

/** The short error code a failure carries, or null when the failure is not such a code. */
export function errorCode(value: unknown): string | null {
  return typeof value === "string" && CODE.test(value) ? value : null;
}
