// Sends the page's own uncaught script errors and unhandled rejections to the native log. Texts
// are scrubbed of paths, addresses and e-mail addresses before they leave the page, and the
// traffic is bounded so that an error thrown in a loop cannot flood the log.

export type UiErrorSender = (message: string) => unknown;

const SAME_TEXT_MS = 10_000;
const WINDOW_MS = 60_000;
const PER_WINDOW = 10;
const REMEMBERED = 100;
const MAX_CHARS = 500;

/** A thrown value as text: "<name>: <message>" for errors, the text itself, else its JSON. */
export function valueText(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (typeof json === "string") return json;
  } catch {
    // fall through to the plain text
  }
  return String(value);
}

// Characters that end a path or address: white space and ; , ' " < > |.
const STOP = `\\s;,'"<>|`;
// The rest of a Windows path: blanks stay inside, a line break, ":", "*", "?" or another stop
// character ends it.
const WIN_REST = `[^\\r\\n:*?;,'"<>|]*`;

const SCRUB_RULES: Array<[RegExp, string]> = [
  [new RegExp(`file://[^${STOP}]*`, "gi"), "<path>"],
  [new RegExp(`(https?://)([^/?#${STOP}]*)[^${STOP}]*`, "gi"), "$1$2"],
  [new RegExp(`\\\\\\\\[^${STOP}/\\\\]+[/\\\\]${WIN_REST}`, "gi"), "<path>"],
  // A drive letter standing on its own, so the "s://" of an address kept above is not taken.
  [new RegExp(`\\b[a-z]:[/\\\\]${WIN_REST}`, "gi"), "<path>"],
  [new RegExp(`/(?:home|users)/[^${STOP}*?]*`, "gi"), "<path>"],
  [/[\p{L}\p{N}._%+-]+@[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)+/giu, "<email>"],
  [/\b\d{1,3}(?:\.\d{1,3}){3}\b/g, "<ip>"],
];

/** Removes paths, addresses and e-mail addresses, flattens control characters and cuts to 500. */
export function scrubUiError(text: string): string {
  let out = text;
  for (const [rule, replacement] of SCRUB_RULES) out = out.replace(rule, replacement);
  out = out
    .replace(/[\u0000-\u001f\u007f\u2028\u2029]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  const points = Array.from(out);
  return points.length > MAX_CHARS ? `${points.slice(0, MAX_CHARS - 1).join("")}…` : out;
}

/** The last path segment of a script address, without query or fragment. */
function sourceFile(address: string): string {
  const bare = address.split(/[?#]/, 1)[0];
  return bare.slice(bare.lastIndexOf("/") + 1);
}

/** The text of an uncaught error event, with " (<file>:<line>:<column>)" when it names a file. */
export function errorEventText(e: Pick<ErrorEvent, "error" | "message" | "filename" | "lineno" | "colno">): string {
  const base = valueText(e.error ?? e.message);
  if (!e.filename) return base;
  return `${base} (${sourceFile(e.filename)}:${e.lineno || 0}:${e.colno || 0})`;
}

/** Rate limits: one text once per 10 s, at most 10 texts a minute, at most 100 remembered. */
export class UiErrorLimiter {
  private sent = new Map<string, number>();
  private windowStart: number | null = null;
  private inWindow = 0;

  /** Whether `text` may be sent at `now`; a text that may is remembered as sent. */
  admit(text: string, now: number): boolean {
    if (text === "") return false;
    const last = this.sent.get(text);
    if (last !== undefined && now - last < SAME_TEXT_MS) return false;
    if (this.windowStart === null || now - this.windowStart >= WINDOW_MS) {
      this.windowStart = now;
      this.inWindow = 0;
    }
    if (this.inWindow >= PER_WINDOW) return false;
    this.inWindow++;
    this.sent.delete(text);
    this.sent.set(text, now);
    if (this.sent.size > REMEMBERED) {
      const oldest = this.sent.keys().next().value as string;
      this.sent.delete(oldest);
    }
    return true;
  }
}

// The installed reporter's entry point, for errors that the page catches itself (a view's error
// boundary) and that therefore never reach the window's error event.
let activeReport: ((raw: () => string) => void) | null = null;

/** Sends an error a view boundary caught through the installed reporter; nothing without one. */
export function reportUiError(value: unknown, view: string): void {
  activeReport?.(() => `Görünüm çizilemedi (${view}): ${valueText(value)}`);
}

/**
 * Listens to the window's uncaught errors and unhandled rejections and sends each admitted text
 * one step later; a failed send is ignored and the reporter itself never throws. Returns the
 * action that detaches it.
 */
export function installUiErrorReporter(
  send: UiErrorSender,
  win: Window,
  now: () => number = Date.now,
): () => void {
  const limiter = new UiErrorLimiter();
  const report = (raw: () => string) => {
    try {
      const text = scrubUiError(raw());
      if (!limiter.admit(text, now())) return;
      Promise.resolve()
        .then(() => send(text))
        .catch(() => undefined);
    } catch {
      // A reporter that throws would report itself; its failures are dropped.
    }
  };
  const onError = (e: ErrorEvent) => report(() => errorEventText(e));
  const onRejection = (e: PromiseRejectionEvent) => report(() => `Unhandled rejection: ${valueText(e.reason)}`);
  win.addEventListener("error", onError);
  win.addEventListener("unhandledrejection", onRejection);
  activeReport = report;
  return () => {
    win.removeEventListener("error", onError);
    win.removeEventListener("unhandledrejection", onRejection);
    if (activeReport === report) activeReport = null;
  };
}
