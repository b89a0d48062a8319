import { vi } from 'vitest';
import type { KestrinoShell } from '../shell/shell';

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Reply = (args: Record<string, unknown>) => unknown;

/**
 * A stand-in for the native shell's injected `window.__KESTRINO__`: records every
 * call, answers each command through a reply function (null when none is set;
 * a thrown value becomes the rejection) and delivers events on demand.
 */
export class FakeShell implements KestrinoShell {
  windowLabel = 'main';
  readonly calls: ShellCall[] = [];
  private readonly replies = new Map<string, Reply>();
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  reply(cmd: string, answer: Reply): this {
    this.replies.set(cmd, answer);
    return this;
  }

  invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    this.calls.push({ cmd, args });
    const answer = this.replies.get(cmd);
    return answer ? answer(args) : null;
  });

  listen = vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return () => {
      set.delete(handler);
    };
  });

  version = vi.fn(async () => '1.0.0');

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  commandsNamed(cmd: string): ShellCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}

export function installFakeShell(): FakeShell {
  const shell = new FakeShell();
  window.__KESTRINO__ = shell;
  return shell;
}
