import { vi } from 'vitest';
import type { FakeShell } from './fakeShell';

const UNAVAILABLE = 'property unavailable';

/**
 * A small model of libmpv behind the fake bridge, close to what libmpv 0.35 does:
 * no "frame-number" (only "estimated-frame-number"), frame steps move one frame,
 * a frame step plays one frame (libmpv reports "pause" false, then true as it shows it) and
 * shows nothing at the last frame,
 * an exact seek shows the first frame whose time is at least the target − 5 ms,
 * announced by "seek" then "playback-restart" (a back-step is such a seek too),
 * time changes arrive as property changes, and a "loadfile" makes a playlist
 * entry and is answered before its file starts: the file shown before it ends
 * ("end-file", reason "stop"), then the new one starts ("start-file"), both
 * naming their entry; what ends the opening is up to the test.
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
  /** An exact seek takes this long to land; a frame step sent meanwhile is lost. */
  seekLatencyMs = 0;
  private seekPending = false;
  /** The playlist's entry, made by the last "loadfile" (0 before any). */
  private entry = 0;
  /** The entry whose file has started and not ended. */
  private playingEntry: number | null = null;
  /**
   * The page hears of a new file before it hears the answer to its "loadfile", as
   * WebKit may hand a command's answer to the page after events sent later.
   */
  answersLate = false;
  /** Every frame shown, in order. */
  readonly shown: number[] = [];
  /**
   * The display time of every frame libmpv decodes, when they are not frame / fps: a variable
   * rate, a first frame later than zero, or frames before zero that a cut file decodes but does
   * not mean to show. The estimated frame number is then the time × fps, as libmpv counts it.
   */
  times: number[] | null = null;
  /** While the last frame is shown, "time-pos" shows this instead: where a longer stream ends. */
  timeAtEnd: number | null = null;

  constructor(private readonly shell: FakeShell) {
    shell.reply('libmpv|get_property', ({ name }) => this.read(String(name)));
    shell.reply('libmpv|command', ({ name, args }) => this.command(String(name), args as unknown[]));
    shell.reply('file_exists', ({ path }) => this.existingFiles.has(String(path)));
  }

  get time(): number {
    if (this.timeAtEnd !== null && this.frame === this.lastFrame) return this.timeAtEnd;
    return this.times ? this.times[this.frame] : this.frame / this.fps;
  }

  private get lastFrame(): number {
    return this.times ? this.times.length - 1 : Math.round(this.duration * this.fps) - 1;
  }

  /** The first frame whose time is at least `target` − 5 ms. */
  private frameFrom(target: number): number {
    if (!this.times) return Math.ceil((target - 0.005) * this.fps - 1e-9);
    const found = this.times.findIndex((time) => time >= target - 0.005);
    return found < 0 ? this.lastFrame : found;
  }

  emit(payload: Record<string, unknown>): void {
    this.shell.emit('mpv-event-main', payload);
  }

  /**
   * A file has loaded and its first frame is shown, as libmpv announces them;
   * the frame may come a moment after "file-loaded", as it does for real files.
   */
  fileLoaded(firstFrameAfterMs = 0): void {
    this.emit({ event: 'file-loaded' });
    if (firstFrameAfterMs === 0) this.emit({ event: 'playback-restart' });
    else setTimeout(() => this.emit({ event: 'playback-restart' }), firstFrameAfterMs);
  }

  /** The file shown ends with an error, as when libmpv cannot open it. */
  fileFailed(error = 'unrecognized file format'): void {
    this.fileEnded('error', error);
  }

  fileEnded(reason: 'eof' | 'error', error?: string): void {
    this.emit({ event: 'end-file', playlistEntryId: this.playingEntry, reason, ...(error ? { error } : {}) });
    this.playingEntry = null;
  }

  private read(name: string): number {
    if (this.unavailable.has(name)) throw UNAVAILABLE;
    switch (name) {
      case 'time-pos':
        return this.time;
      case 'playlist/0/id':
        if (this.entry === 0) throw UNAVAILABLE;
        return this.entry;
      case 'duration':
        return this.duration;
      case 'container-fps':
      case 'estimated-vf-fps':
        return this.fps;
      case 'frame-number':
        throw 'failed to get mpv property frame-number: property not found';
      case 'estimated-frame-number':
        if (!this.frameNumbersAvailable) throw UNAVAILABLE;
        if (this.times) return Math.max(0, Math.round(this.time * this.fps));
        return this.frame + this.frameNumberOffset;
      default:
        throw UNAVAILABLE;
    }
  }

  /** What libmpv does with a command; tests that wrap the bridge pass commands on here. */
  command(name: string, args: unknown[]): null {
    this.commands.push([name, args]);
    if (name === 'loadfile') this.loadFile();
    if (name === 'frame-step') this.frameStep();
    if (name === 'frame-back-step') this.seekTo(this.frame - this.backStepFrames);
    if (name === 'seek') this.seekTo(this.frameFrom(Number(args[0])));
    return null;
  }

  private loadFile(): void {
    this.entry += 1;
    const entry = this.entry;
    const start = () => {
      // An entry replaced before its start never starts.
      if (entry !== this.entry) return;
      if (this.playingEntry !== null) this.emit({ event: 'end-file', playlistEntryId: this.playingEntry, reason: 'stop' });
      this.playingEntry = entry;
      this.emit({ event: 'start-file', playlistEntryId: entry });
    };
    if (this.answersLate) start();
    else setTimeout(start, 0);
  }

  private seekTo(frame: number): void {
    this.emit({ event: 'seek' });
    const land = () => {
      this.seekPending = false;
      this.emit({ event: 'playback-restart' });
      this.showFrame(frame);
    };
    if (this.seekLatencyMs === 0) return land();
    this.seekPending = true;
    setTimeout(land, this.seekLatencyMs);
  }

  private frameStep(): void {
    if (this.seekPending || this.stepPending) return;
    if (this.frame >= this.lastFrame) return;
    this.emit({ event: 'property-change', name: 'pause', data: false });
    const show = () => {
      this.stepPending = false;
      this.emit({ event: 'property-change', name: 'pause', data: true });
      this.showFrame(this.frame + 1);
    };
    if (this.stepLatencyMs === 0) return show();
    this.stepPending = true;
    setTimeout(show, this.stepLatencyMs);
  }

  private showFrame(frame: number): void {
    this.frame = Math.max(0, frame);
    this.shown.push(this.frame);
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
