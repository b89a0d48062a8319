import { vi } from 'vitest';
import type { FakeShell } from './fakeShell';

const UNAVAILABLE = 'property unavailable';

/**
 * A small model of libmpv behind the fake bridge, close to what libmpv 0.35 does:
 * no "frame-number" (only "estimated-frame-number"), frame steps move one frame,
 * an exact seek shows the first frame whose time is at least the target − 5 ms and
 * answers with a "seek" event, and time changes arrive as property changes.
 * Fields allow injecting the faults the adapter must cope with.
 */
export class FakeMpv {
  fps = 25;
  frame = 0;
  duration = 10;
  /** How far one "frame-back-step" moves; 0 means it is stuck. */
  backStepFrames = 1;
  frameNumbersAvailable = true;
  /** Added to the frame numbers libmpv reports (a file whose first frame is not numbered 0). */
  frameNumberOffset = 0;
  readonly unavailable = new Set<string>();
  readonly commands: Array<[string, unknown[]]> = [];
  existingFiles = new Set<string>();
  /** A frame step takes this long to show its frame; one sent meanwhile is lost. */
  stepLatencyMs = 0;
  private stepPending = false;

  constructor(private readonly shell: FakeShell) {
    shell.reply('libmpv|get_property', ({ name }) => this.read(String(name)));
    shell.reply('libmpv|command', ({ name, args }) => this.command(String(name), args as unknown[]));
    shell.reply('file_exists', ({ path }) => this.existingFiles.has(String(path)));
  }

  get time(): number {
    return this.frame / this.fps;
  }

  emit(payload: Record<string, unknown>): void {
    this.shell.emit('mpv-event-main', payload);
  }

  private read(name: string): number {
    if (this.unavailable.has(name)) throw UNAVAILABLE;
    switch (name) {
      case 'time-pos':
        return this.time;
      case 'duration':
        return this.duration;
      case 'container-fps':
      case 'estimated-vf-fps':
        return this.fps;
      case 'estimated-frame-number':
        if (!this.frameNumbersAvailable) throw UNAVAILABLE;
        return this.frame + this.frameNumberOffset;
      default:
        throw UNAVAILABLE;
    }
  }

  private command(name: string, args: unknown[]): null {
    this.commands.push([name, args]);
    if (name === 'frame-step') this.frameStep();
    if (name === 'frame-back-step') this.showFrame(this.frame - this.backStepFrames);
    if (name === 'seek') {
      const target = Number(args[0]);
      this.showFrame(Math.ceil((target - 0.005) * this.fps - 1e-9));
      this.emit({ event: 'seek' });
    }
    return null;
  }

  private frameStep(): void {
    if (this.stepLatencyMs === 0) {
      this.showFrame(this.frame + 1);
      return;
    }
    if (this.stepPending) return;
    this.stepPending = true;
    setTimeout(() => {
      this.stepPending = false;
      this.showFrame(this.frame + 1);
    }, this.stepLatencyMs);
  }

  private showFrame(frame: number): void {
    this.frame = Math.max(0, frame);
    this.emit({ event: 'property-change', name: 'time-pos', data: this.time });
  }

  named(name: string): unknown[][] {
    return this.commands.filter(([command]) => command === name).map(([, args]) => args);
  }
}

/** Runs every timer and the promise chains between them until nothing is left. */
export async function drain(): Promise<void> {
  for (let round = 0; round < 10; round += 1) await vi.runAllTimersAsync();
}
