// The driver of the application root's suites: the fake shell with its libmpv
// model and the loads, and the root rendered inside the language provider.
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { LANGUAGE_STORAGE_KEY } from '../i18n/translate';
import { FakeMpv } from './fakeMpv';
import { installFakeShell, type FakeShell } from './fakeShell';
import { WorkspaceStore } from '../store/workspaceStore';
import { AppRoot } from '../app/AppRoot';
import { flowDoubles } from './rootDoubles';

/** Lets promise chains and due timers run (fake timers). */
export async function settle(ms = 0): Promise<void> {
  for (let round = 0; round < 4; round += 1) {
    await act(() => vi.advanceTimersByTimeAsync(round === 0 ? ms : 0));
  }
}

/**
 * The libmpv model behind the fake bridge, plus the loads: once its file has started, a
 * "loadfile" is answered with "file-loaded" and its first frame (`firstFrameAfterMs` later),
 * unless the path is held (answered by `finishLoad`) or broken (answered with an "end-file" error).
 */
export class ShellWorld {
  readonly shell: FakeShell;
  readonly mpv: FakeMpv;
  readonly storedMarks = new Map<string, unknown>();
  readonly held = new Set<string>();
  readonly broken = new Set<string>();
  firstFrameAfterMs = 0;

  constructor() {
    this.shell = installFakeShell();
    this.mpv = new FakeMpv(this.shell);
    this.shell.reply('load_marks', ({ videoPath }) => this.storedMarks.get(String(videoPath)) ?? []);
    this.shell.reply('announcements_fetch', () => ({ announcements: [], serverTime: null, minIntervalSeconds: null }));
    this.shell.reply('migrate_local_data', () => ({ marks: 0, screenshots: 0, errors: [] }));
    const answer = this.shell.invoke.getMockImplementation();
    if (!answer) throw new Error('the fake shell has no invoke');
    this.shell.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
      const reply = await answer(cmd, args);
      if (cmd === 'libmpv|command' && args.name === 'loadfile') this.loadfileSent(String((args.args as unknown[])[0]));
      return reply;
    });
  }

  private loadfileSent(path: string): void {
    this.mpv.frame = 0;
    // After the file's start, which libmpv reports after its answer.
    setTimeout(() => this.opened(path), 0);
  }

  private opened(path: string): void {
    if (this.held.has(path)) return;
    if (this.broken.has(path)) {
      this.mpv.unavailable.add('duration');
      this.mpv.fileFailed();
      return;
    }
    this.finishLoad(path);
  }

  finishLoad(path: string): void {
    this.held.delete(path);
    this.mpv.unavailable.delete('duration');
    this.mpv.fileLoaded(this.firstFrameAfterMs);
  }

  loadedFiles(): string[] {
    return this.mpv.named('loadfile').map(([path]) => String(path));
  }

  logLines(): string[] {
    return this.shell.commandsNamed('frontend_log').map((call) => String(call.args.message));
  }

  calls(cmd: string): Array<Record<string, unknown>> {
    return this.shell.commandsNamed(cmd).map((call) => call.args);
  }
}

export function renderRoot(language = 'en') {
  window.localStorage.setItem(LANGUAGE_STORAGE_KEY, language);
  return render(<AppRoot />, { wrapper: I18nProvider });
}

/** A stand-in for the stage's layout box, which jsdom does not compute. */
export class FakeResizeObserver {
  static instances: FakeResizeObserver[] = [];
  readonly observed: Element[] = [];
  disconnected = false;

  constructor(readonly callback: () => void) {
    FakeResizeObserver.instances.push(this);
  }

  observe(element: Element): void {
    this.observed.push(element);
  }

  unobserve(): void {}

  disconnect(): void {
    this.disconnected = true;
  }

  resize(): void {
    this.callback();
  }
}

/** The common start of every root test: fake clocks and frames, a layout stand-in, a fresh store. */
export function prepareRootTest(): void {
  // What Testing Library sets up itself when the runner exposes globals.
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  Element.prototype.scrollIntoView = vi.fn();
  WorkspaceStore.setState(WorkspaceStore.getInitialState(), true);
  flowDoubles.reset();
}
