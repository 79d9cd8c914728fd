// The page side of the desktop shell: the only module that knows how a page reaches the native
// core. Calls and replies travel as window messages to the bridge that the shell injects into the
// window's top frame; events come back the same way.

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** Arguments of a command: one object of named snake_case values. */
export type InvokeArgs = Record<string, unknown>;

/** Ends a subscription made with `listen`. */
export type UnlistenFn = () => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

interface CallMessage {
  __va: "call";
  id: number;
  cmd: string;
  args: InvokeArgs;
}

interface ReplyMessage {
  __va: "reply";
  id: number;
  ok?: Json;
  err?: string;
}

interface EventMessage {
  __va: "event";
  event: string;
  payload: Json;
}

declare global {
  interface Window {
    __VA_NATIVE__?: { transport: string; version: number };
  }
}

let nextId = 1;
const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<(payload: unknown) => void>>();
// Native subscriptions per event: made once for the first handler, released with the last.
const subscriptions = new Map<string, Promise<void>>();
let installed = false;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function onMessage(e: MessageEvent): void {
  // Only messages the top window posted to itself come from the bridge; frames are ignored.
  if (e.source !== window) return;
  const d: unknown = e.data;
  if (!isObject(d)) return;
  if (d.__va === "reply") {
    const m = d as unknown as ReplyMessage;
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if ("ok" in m) p.resolve(m.ok);
    else p.reject(typeof m.err === "string" ? m.err : "geçersiz yanıt");
  } else if (d.__va === "event") {
    const m = d as unknown as EventMessage;
    const set = handlers.get(m.event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(m.payload);
      } catch (err) {
        console.error("olay işleyicisi başarısız:", m.event, err);
      }
    }
  }
}

function install(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("message", onMessage);
}

/** Whether the page runs inside the program's window with the native bridge. */
export function hasNativeBridge(): boolean {
  return typeof window !== "undefined" && window.__VA_NATIVE__ !== undefined;
}

/**
 * Calls a native command by name. Resolves with the command's JSON reply; rejects with the
 * failure text (a short error code, or the shell's own message for a refused call). Throws at
 * once when the page runs without the native bridge.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  if (!hasNativeBridge()) {
    throw new Error(`yerel köprü yok; komut çağrılamadı: ${cmd}`);
  }
  install();
  const id = nextId++;
  const message: CallMessage = { __va: "call", id, cmd, args };
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    window.postMessage(message, "*");
  });
}

/**
 * Subscribes to a native event. Resolves with the function that ends this subscription once the
 * shell has accepted it; rejects when the shell refused it.
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  install();
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as (payload: unknown) => void;
  set.add(h);
  let sub = subscriptions.get(event);
  if (!sub) {
    sub = invoke<null>("shell:listen", { event }).then(() => undefined);
    subscriptions.set(event, sub);
  }
  try {
    await sub;
  } catch (err) {
    set.delete(h);
    if (subscriptions.get(event) === sub) subscriptions.delete(event);
    throw err;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = handlers.get(event);
    if (!current) return;
    current.delete(h);
    if (current.size === 0) {
      handlers.delete(event);
      subscriptions.delete(event);
      invoke("shell:unlisten", { event }).catch(() => undefined);
    }
  };
}

/** The program's version ("1.1.2"). */
export function getVersion(): Promise<string> {
  return invoke<string>("shell:app_version");
}

/** The shell's own version (the web view engine's version). */
export function getShellVersion(): Promise<string> {
  return invoke<string>("shell:shell_version");
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open dialog: a path, a list of paths with `multiple`, or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("shell:dialog_open", {
    title: options.title ?? null,
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    default_path: options.defaultPath ?? null,
    filters: options.filters ?? [],
  });
}

/** The native save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("shell:dialog_save", {
    title: options.title ?? null,
    default_path: options.defaultPath ?? null,
    filters: options.filters ?? [],
  });
}

export type ResizeDirection = "North" | "South" | "East" | "West" | "NorthEast" | "NorthWest" | "SouthEast" | "SouthWest";

/** The calling window; a page never names another window. */
export const currentWindow = {
  startDragging: (): Promise<null> => invoke("shell:window_start_dragging"),
  startResizeDragging: (direction: ResizeDirection): Promise<null> =>
    invoke("shell:window_start_resize_dragging", { direction }),
  innerSize: (): Promise<{ width: number; height: number }> => invoke("shell:window_inner_size"),
  scaleFactor: (): Promise<number> => invoke("shell:window_scale_factor"),
  toggleMaximize: (): Promise<null> => invoke("shell:window_toggle_maximize"),
};

/**
 * Makes elements marked `data-va-drag-region` move the window with the primary button and toggle
 * its maximized state on a double click (which the window's permissions may refuse). Returns the
 * function that removes the handlers.
 */
export function installDragRegions(root: Document = document): () => void {
  const inRegion = (t: EventTarget | null): boolean => {
    if (!(t instanceof Element)) return false;
    // Controls inside a drag region keep their own clicks.
    if (t.closest("button, a, input, select, textarea, [data-va-no-drag]")) return false;
    return t.closest("[data-va-drag-region]") !== null;
  };
  const down = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail > 1 || !inRegion(e.target)) return;
    e.preventDefault();
    currentWindow.startDragging().catch(() => undefined);
  };
  const dbl = (e: MouseEvent) => {
    if (!inRegion(e.target)) return;
    currentWindow.toggleMaximize().catch(() => undefined);
  };
  root.addEventListener("mousedown", down);
  root.addEventListener("dblclick", dbl);
  return () => {
    root.removeEventListener("mousedown", down);
    root.removeEventListener("dblclick", dbl);
  };
}

/** Forgets every pending call and subscription; for tests that load the module once. */
export function resetBridgeForTests(): void {
  pending.clear();
  handlers.clear();
  subscriptions.clear();
}
