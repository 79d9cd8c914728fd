// A stand-in for the page bridge in unit tests: calls wait until the test answers them, and the
// test pushes events itself, so every interleaving of replies and events can be set up exactly.
type Handler = (payload: unknown) => void;

export interface PendingCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export class FakeBridge {
  calls: PendingCall[] = [];
  log: string[] = [];
  handlers = new Map<string, Set<Handler>>();
  /** Events whose subscription the shell refuses. */
  refuse = new Set<string>();
  /** When set, listen requests wait until the test releases them. */
  holdListen = false;
  heldListens: Array<() => void> = [];
  /** Commands answered at once, without waiting for the test. */
  auto = new Map<string, (args: Record<string, unknown>) => unknown>();

  reset(): void {
    this.calls = [];
    this.log = [];
    this.handlers.clear();
    this.refuse.clear();
    this.holdListen = false;
    this.heldListens = [];
    this.auto.clear();
  }

  invoke = <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.log.push(`invoke ${cmd}`);
    const auto = this.auto.get(cmd);
    if (auto) {
      try {
        return Promise.resolve(auto(args) as T);
      } catch (err) {
        return Promise.reject(err);
      }
    }
    return new Promise<T>((resolve, reject) => {
      this.calls.push({ cmd, args, resolve: resolve as (v: unknown) => void, reject });
    });
  };

  listen = <T>(event: string, handler: (payload: T) => void): Promise<() => void> => {
    this.log.push(`listen ${event}`);
    if (this.refuse.has(event)) return Promise.reject("Command shell:listen not allowed by ACL");
    const add = () => {
      let set = this.handlers.get(event);
      if (!set) this.handlers.set(event, (set = new Set()));
      set.add(handler as Handler);
      return () => {
        this.log.push(`unlisten ${event}`);
        set.delete(handler as Handler);
      };
    };
    if (!this.holdListen) return Promise.resolve(add());
    return new Promise((resolve) => this.heldListens.push(() => resolve(add())));
  };

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h(payload);
  }

  listeners(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  /** The oldest unanswered call of a command. */
  take(cmd: string): PendingCall {
    const i = this.calls.findIndex((c) => c.cmd === cmd);
    if (i < 0) throw new Error(`no pending call of ${cmd}; log: ${this.log.join(", ")}`);
    return this.calls.splice(i, 1)[0];
  }
}

export const fake = new FakeBridge();

/** The module that replaces the page bridge in tests. */
export const fakeShellModule = {
  invoke: fake.invoke,
  listen: fake.listen,
  hasNativeBridge: () => true,
};
