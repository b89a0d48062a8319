import { translate } from '../i18n/translate';
import { errorMessage, invoke, listen, windowLabel } from '../shell/shell';
import { sleep, timedWait, withTimeout, type TimedWait } from './async';
import { seekToFrame, stepBackward, type SteppingPlayer } from './backStep';
import { FileLoads } from './fileLoads';
import { FrameTimes, seekReadBackOf, START_TOLERANCE } from './frameTimes';
import { MotionQueue, type MoveKind } from './motionQueue';
import { clampFinite, isFiniteNumber } from './numbers';
import { frontendLog, getVideoSurfaceId } from './surface';
import { DEFAULT_FPS, seekTargetTime } from './timecode';

type PropertyFormat = 'flag' | 'double';

export const OBSERVED_PROPERTIES: ReadonlyArray<readonly [string, PropertyFormat]> = [
  ['pause', 'flag'],
  ['time-pos', 'double'],
  ['duration', 'double'],
  ['container-fps', 'double'],
  ['estimated-vf-fps', 'double'],
  ['eof-reached', 'flag'],
];

export const LOAD_TIMEOUT_MS = 20_000;
export const SEEK_EVENT_TIMEOUT_MS = 2_000;
export const INIT_TIMEOUT_MS = 15_000;
export const FORWARD_STEP_TIMEOUT_MS = 400;
export const SCREENSHOT_POLL_MS = 50;
export const SCREENSHOT_CHECKS = 30;
export const MIN_SPEED = 0.25;
export const MAX_SPEED = 4;
/** The marks column (26vw) and the controls footer stay free of the picture. */
export const VIDEO_MARGINS = { right: 0.26, bottom: 0.12 };

const BUILT_IN_OPTIONS: Readonly<Record<string, string>> = {
  vo: 'gpu-next,gpu',
  hwdec: 'auto-safe',
  'keep-open': 'yes',
  'force-window': 'yes',
  osc: 'no',
  'osd-level': '0',
  'input-default-bindings': 'no',
  'input-vo-keyboard': 'no',
  'hr-seek-framedrop': 'no',
  pause: 'yes',
  'user-agent': 'Kestrino/0.1',
  // libmpv reads MP4 without libavformat's edit-list handling unless asked: the pre-roll of a cut
  // at a non-key frame would be shown at load and reachable by stepping back.
  'demuxer-lavf-o': 'advanced_editlist=1',
  // Exact seeks go through the file's index, not the demuxer cache (which libmpv's default turns on
  // for files it takes for network streams): a seek in the cache starts decoding at the key frame
  // whose packets hold the earliest time, but in an open GOP the frames shown just before a key
  // frame are decoded after it, from the GOP before, so a seek to one of them lands on the key
  // frame. Where the index alone does not serve, the file is read from further back instead
  // (readBackToKeyFrames).
  cache: 'no',
};

type OptionValue = string | number | boolean;

/** The furthest libmpv reads back before an exact seek's target. */
export const MAX_SEEK_READ_BACK = 20;
const SEEK_READ_BACK = 'file-local-options/hr-seek-demuxer-offset';

/** A bridge event as the page reads it. */
export interface PlayerEvent {
  event: string;
  name?: string;
  data?: unknown;
  reason?: string;
  error?: string;
  /** "start-file" and "end-file": libmpv's id of the file's playlist entry. */
  playlistEntryId?: number;
}

/** The id of the playlist's only entry: "loadfile" with "replace" leaves one. */
const PLAYLIST_ENTRY = 'playlist/0/id';

/** The bridge's rejection text for a property this libmpv does not have at all. */
const PROPERTY_NOT_FOUND = 'property not found';

/** A wait for a "time-pos" change that passes its test. */
interface TimeWaiter {
  test: (time: number) => boolean;
  settle: (happened: boolean) => void;
}

interface MediaReadings {
  time: number | null;
  duration: number | null;
}

function isOptionValue(value: unknown): value is OptionValue {
  return typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean';
}

export function buildInitialOptions(extra: unknown, surfaceId: number | string | null): Record<string, OptionValue> {
  const options: Record<string, OptionValue> = { ...BUILT_IN_OPTIONS };
  if (extra !== null && typeof extra === 'object' && !Array.isArray(extra)) {
    for (const [name, value] of Object.entries(extra)) {
      if (isOptionValue(value)) options[name] = value;
    }
  }
  // Set last so that it wins over an extra "wid".
  if (surfaceId !== null) options.wid = surfaceId;
  return options;
}

async function readRuntimeOptions(): Promise<unknown> {
  try {
    return await invoke('runtime_mpv_options');
  } catch {
    return {};
  }
}

async function fileExists(path: string): Promise<boolean> {
  try {
    return (await invoke<boolean>('file_exists', { path })) === true;
  } catch {
    return false;
  }
}

/** The reason the native side gives for refusing a file's frame times while it answers its read-back. */
function frameTimesRefusalOf(answer: unknown): string | null {
  if (answer === null || typeof answer !== 'object') return null;
  const { error } = answer as Record<string, unknown>;
  return typeof error === 'string' ? error : null;
}

/** A time as the log gives it: to the microsecond, without the noise of its last bits. */
function inSeconds(time: number): string {
  return `${Number(time.toFixed(6))} s`;
}

/** Where a time that is no frame of the frame times falls among them. */
function unlistedPlace(frames: FrameTimes, time: number): string {
  const index = frames.frameAt(time);
  if (index < 0) return `before the first listed frame at ${inSeconds(frames.firstTime)}`;
  return `inside listed frame ${index} from ${inSeconds(frames.timeOf(index))}`;
}

/** Drives the window's libmpv instance through the shell's libmpv bridge. */
export class MpvAdapter {
  private initialized = false;
  private time = 0;
  private duration = 0;
  private fps = DEFAULT_FPS;
  private playing = false;
  private endedNotified = false;
  private disposed = false;
  private readonly motions = new MotionQueue(() => this.untilLanded());
  private readonly loads = new FileLoads();
  private holdingStill = false;
  /** A seek (or a new file) has begun and libmpv has not shown its frame yet. */
  private restartPending = false;
  private readonly missingProperties = new Set<string>();
  /** The loaded file's real frame times, once the native side has read them; null until then. */
  private frameTimes: FrameTimes | null = null;
  /** Counts the loads, so that the frame times read for an older file are not taken for this one. */
  private frameTimesRequest = 0;
  /** The path of the file loaded last, as the log names it. */
  private loadedPath = '';
  /** The playlist entry whose file has loaded and whose first frame libmpv has not shown yet. */
  private firstFrameAwaited: { entry: unknown } | null = null;
  /** The first frame libmpv showed of a file since this load began: its entry, and when it starts. */
  private firstFrame: { entry: unknown; time: number } | null = null;
  /** A frame step or back-step is under way: libmpv's brief unpause for it is not shown. */
  private stepping = false;
  /** The play state libmpv last reported, shown or not. */
  private reportedPlaying = false;
  /** Pending waits for a "time-pos" change that passes their test. */
  private readonly timeWaiters = new Set<TimeWaiter>();
  private unlistenProperties: (() => void) | null = null;
  private unlistenEvents: (() => void) | null = null;
  private readonly label = windowLabel();

  private readonly timeListeners = new Set<(time: number) => void>();
  private readonly playbackListeners = new Set<(playing: boolean) => void>();
  private readonly durationListeners = new Set<(duration: number) => void>();
  private readonly fpsListeners = new Set<(fps: number) => void>();
  private readonly frameTimesListeners = new Set<(frames: FrameTimes | null) => void>();
  private readonly errorListeners = new Set<(message: string) => void>();
  private readonly endedListeners = new Set<() => void>();
  private readonly eventWaiters = new Map<string, Set<(happened: boolean) => void>>();

  static async create(): Promise<MpvAdapter> {
    const adapter = new MpvAdapter();
    await adapter.initialize();
    return adapter;
  }

  private async initialize(): Promise<void> {
    const surfaceId = await getVideoSurfaceId();
    const initialOptions = buildInitialOptions(await readRuntimeOptions(), surfaceId);
    const observedProperties = Object.fromEntries(OBSERVED_PROPERTIES);
    const timeoutMessage = translate('mpvInitTimeout');
    const eventName = `mpv-event-${this.label}`;
    try {
      await withTimeout(
        invoke('libmpv|init', { windowLabel: this.label, mpvConfig: { initialOptions, observedProperties } }),
        INIT_TIMEOUT_MS,
        timeoutMessage,
      );
      this.unlistenProperties = await listen<PlayerEvent>(eventName, (payload) => {
        if (payload?.event !== 'property-change') return;
        if (!OBSERVED_PROPERTIES.some(([name]) => name === payload.name)) return;
        this.handlePropertyChange(payload.name as string, payload.data);
      });
      this.unlistenEvents = await listen<PlayerEvent>(eventName, (payload) => this.handleMpvEvent(payload));
    } catch (failure) {
      throw new Error(translate('mpvInitFailed', { error: errorMessage(failure) }));
    }
    if (surfaceId === null) {
      await invoke('libmpv|set_video_margin_ratio', { windowLabel: this.label, ratio: VIDEO_MARGINS }).catch(
        () => undefined,
      );
    }
    this.initialized = true;
  }

  // ---- bridge calls ----

  private command(name: string, args: unknown[] = []): Promise<unknown> {
    return invoke('libmpv|command', { windowLabel: this.label, name, args });
  }

  private setProperty(name: string, value: unknown): Promise<unknown> {
    return invoke('libmpv|set_property', { windowLabel: this.label, name, value });
  }

  private async readProperty(name: string, format: 'double' | 'int64'): Promise<number | null> {
    // A property this libmpv lacks stays lacking: asking again only costs a round trip.
    if (this.missingProperties.has(name)) return null;
    try {
      const value = await invoke('libmpv|get_property', { windowLabel: this.label, name, format });
      return isFiniteNumber(value) ? value : null;
    } catch (failure) {
      if (errorMessage(failure).endsWith(PROPERTY_NOT_FOUND)) this.missingProperties.add(name);
      return null;
    }
  }

  private readNumber(name: string): Promise<number | null> {
    return this.readProperty(name, 'double');
  }

  private async readFrameNumber(): Promise<number | null> {
    // libmpv 0.35 has no "frame-number"; the estimate stands in for it.
    const exact = await this.readProperty('frame-number', 'int64');
    return exact ?? (await this.readProperty('estimated-frame-number', 'int64'));
  }

  private async refreshMetadata(): Promise<MediaReadings> {
    const [time, duration, containerFps, estimatedFps] = await Promise.all([
      this.readNumber('time-pos'),
      this.readNumber('duration'),
      this.readNumber('container-fps'),
      this.readNumber('estimated-vf-fps'),
      this.readFrameNumber(),
    ]);
    if (time !== null) this.updateTime(time);
    if (duration !== null) this.updateDuration(duration);
    const rate = containerFps ?? estimatedFps;
    if (rate !== null && rate > 0) this.updateFps(rate);
    return { time, duration };
  }

  private async refreshTime(): Promise<void> {
    const time = await this.readNumber('time-pos');
    if (time !== null) this.updateTime(time);
  }

  // ---- state and listeners ----

  private updateTime(time: number): void {
    this.time = time;
    for (const listener of this.timeListeners) listener(time);
  }

  private updateDuration(duration: number): void {
    this.duration = Math.max(0, duration);
    for (const listener of this.durationListeners) listener(this.duration);
  }

  private updateFps(fps: number): void {
    this.fps = fps;
    for (const listener of this.fpsListeners) listener(fps);
  }

  private updateFrameTimes(frames: FrameTimes | null): void {
    this.frameTimes = frames;
    for (const listener of this.frameTimesListeners) listener(frames);
  }

  private updatePlaying(playing: boolean): void {
    this.playing = playing;
    for (const listener of this.playbackListeners) listener(playing);
  }

  private emitError(message: string): void {
    for (const listener of this.errorListeners) listener(message);
  }

  private notifyEnded(): void {
    if (this.endedNotified) return;
    this.endedNotified = true;
    for (const listener of this.endedListeners) listener();
  }

  /** Values of the previous file must not vouch for the next one. */
  private resetMediaState(path: string): void {
    this.time = 0;
    this.duration = 0;
    this.fps = DEFAULT_FPS;
    this.frameTimesRequest += 1;
    this.loadedPath = path;
    this.firstFrameAwaited = null;
    this.firstFrame = null;
    if (this.frameTimes) this.updateFrameTimes(null);
  }

  getTime(): number {
    return this.time;
  }

  getDuration(): number {
    return this.duration;
  }

  getFrameRate(): number {
    return this.fps;
  }

  getFrameTimes(): FrameTimes | null {
    return this.frameTimes;
  }

  onTimeUpdate(listener: (time: number) => void): void {
    this.timeListeners.add(listener);
  }

  onPlaybackChange(listener: (playing: boolean) => void): void {
    this.playbackListeners.add(listener);
  }

  onDurationChange(listener: (duration: number) => void): void {
    this.durationListeners.add(listener);
  }

  onFrameRateChange(listener: (fps: number) => void): void {
    this.fpsListeners.add(listener);
  }

  /** Called with the loaded file's frame times once they are read, and with null when a load starts. */
  onFrameTimesChange(listener: (frames: FrameTimes | null) => void): void {
    this.frameTimesListeners.add(listener);
  }

  onError(listener: (message: string) => void): void {
    this.errorListeners.add(listener);
  }

  onEnded(listener: () => void): () => void {
    this.endedListeners.add(listener);
    return () => {
      this.endedListeners.delete(listener);
    };
  }

  // ---- events ----

  private waitForEvent(name: string, ms: number): Promise<boolean> {
    const waiters = this.eventWaiters.get(name) ?? new Set();
    this.eventWaiters.set(name, waiters);
    const wait: TimedWait<boolean> = timedWait(ms, false, () => waiters.delete(wait.settle));
    waiters.add(wait.settle);
    return wait.ended;
  }

  private resolveEvent(name: string): void {
    const waiters = this.eventWaiters.get(name);
    if (!waiters) return;
    this.eventWaiters.delete(name);
    for (const settle of [...waiters]) settle(true);
  }

  private handlePropertyChange(name: string, data: unknown): void {
    switch (name) {
      case 'pause':
        this.reportedPlaying = data === false;
        if (!this.stepping) this.updatePlaying(this.reportedPlaying);
        break;
      case 'time-pos':
        if (typeof data !== 'number') break;
        this.updateTime(data);
        for (const waiter of [...this.timeWaiters]) if (waiter.test(data)) waiter.settle(true);
        break;
      case 'duration':
        if (isFiniteNumber(data)) this.updateDuration(data);
        break;
      case 'container-fps':
        if (isFiniteNumber(data) && data > 0) this.updateFps(data);
        break;
      case 'eof-reached':
        if (data === true && this.loads.current) {
          this.reportedPlaying = false;
          this.updatePlaying(false);
          this.notifyEnded();
        }
        break;
    }
  }

  private handleMpvEvent(payload: PlayerEvent): void {
    switch (payload?.event) {
      case 'file-loaded':
        frontendLog('mpv event: file-loaded');
        this.restartPending = true;
        this.loads.fileLoaded();
        this.firstFrameAwaited = { entry: this.loads.playingEntry };
        break;
      case 'seek':
        this.restartPending = true;
        this.resolveEvent('seek');
        break;
      case 'playback-restart':
        // Only a restart that follows a seek or a load says a frame landed.
        if (!this.restartPending) break;
        this.restartPending = false;
        // Read before anything waiting for this frame may move the picture on.
        if (this.firstFrameAwaited) this.readFirstFrame(this.firstFrameAwaited.entry);
        this.resolveEvent('playback-restart');
        break;
      case 'end-file': {
        this.restartPending = false;
        frontendLog(`mpv event: end-file reason=${payload.reason} error=${payload.error}`);
        // A failed file ends its load's wait at once; the load then reports the failure.
        const ending = this.loads.fileEnded(payload.playlistEntryId, payload.reason === 'error');
        if (ending !== 'current') break;
        if (payload.reason === 'eof') this.notifyEnded();
        if (payload.reason === 'error') this.emitError(translate('mpvPlaybackFailed'));
        break;
      }
      case 'start-file':
        this.loads.fileStarted(payload.playlistEntryId);
        this.endedNotified = false;
        frontendLog('mpv event: start-file');
        break;
      case 'shutdown':
        frontendLog('mpv event: shutdown');
        break;
    }
  }

  // ---- loading ----

  /**
   * Loads a file. A newer load goes to the player as soon as the motion under
   * way has landed, without waiting for the file of an older one, whose load
   * then ends as superseded: it resolves without reading anything.
   */
  async load(path: string): Promise<void> {
    if (this.disposed) throw new Error(translate('playerDisposed'));
    if (path.trim() === '') throw new Error(translate('emptyVideoPath'));
    this.loads.supersede();
    return this.motions.load(() => this.loadNow(path));
  }

  private async loadNow(path: string): Promise<void> {
    frontendLog(`MpvAdapter.load: ${path}`);
    this.resetMediaState(path);
    const load = this.loads.begin(LOAD_TIMEOUT_MS);
    try {
      await this.command('loadfile', [path, 'replace']);
    } catch (failure) {
      this.loads.refused(load);
      throw failure;
    }
    frontendLog('MpvAdapter.load: loadfile command returned');
    // The entry the load made: loads go to the player one at a time, so no other has replaced it yet.
    this.loads.accepted(await this.readProperty(PLAYLIST_ENTRY, 'int64'));
    const outcome = await load.outcome;
    if (outcome === 'superseded') {
      frontendLog('MpvAdapter.load: superseded');
      return;
    }
    if (outcome === 'failed') this.emitError(translate('mpvPlaybackFailed'));
    const loaded = outcome === 'loaded';
    frontendLog(`MpvAdapter.load: file-loaded=${loaded}`);
    const fresh = await this.refreshMetadata();
    frontendLog(`MpvAdapter.load: metadata ${this.duration}s ${this.fps}fps`);
    // Only what was read for this file counts: a duration left from the
    // previous one would report a failed load as a success.
    const durationRead = fresh.duration !== null && fresh.duration > 0;
    if (!loaded && !durationRead) throw new Error(translate('videoLoadFailed', { path }));
    this.readFrameTimes(path);
  }

  /**
   * Asks the native side for the file's real frame times without holding up the load: a long file
   * takes a while to index, and the rate's grid serves until then. An answer that comes after
   * another load has started is dropped. The native side may refuse the times and still know how
   * far back exact seeks must read: that is set all the same.
   */
  private readFrameTimes(path: string): void {
    const request = this.frameTimesRequest;
    const current = () => request === this.frameTimesRequest && !this.disposed;
    const noTimes = (reason: string) => frontendLog(`MpvAdapter: no frame times for ${path}: ${reason}`);
    invoke('video_frame_times', { path }).then(
      (answer) => {
        if (!current()) return;
        this.readBackToKeyFrames(seekReadBackOf(answer));
        const frames = FrameTimes.from(answer);
        if (!frames) {
          noTimes(frameTimesRefusalOf(answer) ?? 'the answer holds no frame times');
          return;
        }
        this.updateFrameTimes(frames);
        this.holdToFirstFrame();
        this.keepToFirstFrame(frames);
      },
      (failure: unknown) => {
        if (current()) noTimes(errorMessage(failure));
      },
    );
  }

  /**
   * Notes when the first frame libmpv shows of a file starts: the frame times must name it. The
   * file may be one a newer load replaced, or the player may not have named the newest load's
   * entry yet: the entry decides once the frame times are there.
   */
  private readFirstFrame(entry: unknown): void {
    this.firstFrameAwaited = null;
    const request = this.frameTimesRequest;
    void this.readNumber('time-pos').then((time) => {
      if (time === null || request !== this.frameTimesRequest) return;
      this.firstFrame = { entry, time };
      this.holdToFirstFrame();
    });
  }

  /** Frame times that begin after the first frame libmpv showed leave out frames, or are not its times. */
  private holdToFirstFrame(): void {
    const frames = this.frameTimes;
    const first = this.firstFrame;
    if (!frames || !first || !this.loads.isWanted(first.entry) || frames.opensAt(first.time)) return;
    this.dropFrameTimes(
      `the first frame shown starts at ${inSeconds(first.time)}, the first listed at ${inSeconds(frames.firstTime)}`,
    );
  }

  /**
   * Reads the time of the frame a motion landed on. Frame times the motion went by (`frames`, still
   * the file's) must name that frame; where they do not, they are not libmpv's and are dropped.
   */
  private async readLanding(frames: FrameTimes | null, motion: string): Promise<void> {
    const time = await this.readNumber('time-pos');
    if (time === null) return;
    this.updateTime(time);
    if (!frames || frames !== this.frameTimes || frames.lists(time)) return;
    this.dropFrameTimes(`${motion} landed at ${inSeconds(time)}, ${unlistedPlace(frames, time)}`);
  }

  /** libmpv contradicts the frame times: the rate counts the frames from here on, as for a file without them. */
  private dropFrameTimes(seen: string): void {
    frontendLog(`MpvAdapter: frame times dropped for ${this.loadedPath}: ${seen}`);
    this.updateFrameTimes(null);
  }

  /**
   * An exact seek lands on a later frame unless libmpv starts decoding at a key frame that gives the
   * target: in a file without an index it must start reading well before the target, and in open
   * GOPs before the key frame that follows the frames shown just before it. Only this file is read
   * that far back: for every file it would slow each back-step. libmpv drops the setting with the
   * file; until it is set, seeks in such a file are merely less exact.
   */
  private readBackToKeyFrames(readBack: number | null): void {
    if (readBack === null) return;
    this.setProperty(SEEK_READ_BACK, Math.min(MAX_SEEK_READ_BACK, readBack)).catch((failure: unknown) =>
      frontendLog(`MpvAdapter: ${SEEK_READ_BACK} not set: ${errorMessage(failure)}`),
    );
  }

  /**
   * libmpv may show frames that a cut file decodes before its first frame but does not mean to
   * show; the picture moves on to the first frame as soon as the frame times say where it is.
   */
  private keepToFirstFrame(frames: FrameTimes): void {
    this.runMotion('refresh', async () => {
      if (this.frameTimes !== frames) return;
      const time = (await this.readNumber('time-pos')) ?? this.time;
      if (frames.frameAt(time) >= 0) return;
      await seekToFrame(this.steppingPlayer, frames, 0);
      await this.readLanding(frames, 'the seek to the first frame');
    });
  }

  // ---- transport ----

  private runCommand(action: () => Promise<unknown>): void {
    if (this.disposed) return;
    action().catch((failure: unknown) => this.emitError(errorMessage(failure)));
  }

  toggle(): void {
    this.runCommand(async () => {
      frontendLog('mpv: toggle pause');
      await this.command('cycle', ['pause']);
    });
  }

  /**
   * Shows the frame whose display interval holds `seconds`. libmpv's exact seek
   * shows the first frame starting at or after its target, so a target inside a
   * frame is moved back to that frame's start first.
   */
  seek(seconds: number): void {
    const frames = this.frameTimes;
    const target = seekTargetTime(
      clampFinite(seconds, 0, this.duration > 0 ? this.duration : seconds),
      this.fps,
      this.duration,
      frames,
    );
    this.runMotion('seek', async () => {
      // The time is the shown frame's own, not the target's: a "time-pos" change that came
      // before the command's answer must not be overwritten by the target.
      const landed = await this.seekExactly(target, () => this.updateTime(target));
      if (landed) await this.readLanding(frames, 'an exact seek');
    });
  }

  setSpeed(speed: number): void {
    this.runCommand(() => this.setProperty('speed', clampFinite(speed, MIN_SPEED, MAX_SPEED)));
  }

  /**
   * Redraws the current frame. Paused, it seeks exactly to the shown frame's own
   * time: a frame-step/frame-back-step pair moves the picture at the last frame
   * (the forward step cannot move, the backward one does) and loses a step
   * whenever the two overlap in the player.
   */
  refreshFrame(): void {
    if (this.duration <= 0) return;
    const end = this.duration - START_TOLERANCE;
    const playing = this.playing;
    const timeAtCall = this.time;
    this.runMotion('refresh', async () => {
      const frames = this.frameTimes;
      const position = playing ? timeAtCall : ((await this.readNumber('time-pos')) ?? timeAtCall);
      if ((await this.seekExactly(Math.min(position, end))) && frames) await this.readLanding(frames, 'a redraw');
    });
  }

  /**
   * An exact seek; resolves once libmpv has shown its frame (true) or the wait for it ran out
   * (false). `accepted` runs as soon as libmpv has taken the command.
   */
  private async seekExactly(target: number, accepted: () => void = () => undefined): Promise<boolean> {
    const landed = this.waitForLanding();
    await this.command('seek', [target, 'absolute+exact']);
    accepted();
    return landed;
  }

  // ---- the motion queue ----

  private enqueueMotion(kind: MoveKind, run: () => Promise<void>): Promise<void> {
    return this.motions.move(kind, run);
  }

  private runMotion(kind: MoveKind, run: () => Promise<void>): void {
    if (this.disposed) return;
    this.enqueueMotion(kind, run).catch((failure: unknown) => this.emitError(errorMessage(failure)));
  }

  /** Waits for the frame of a seek or load libmpv is still carrying out (one that started outside the queue). */
  private async untilLanded(): Promise<void> {
    if (!this.restartPending) return;
    if (!(await this.waitForEvent('playback-restart', SEEK_EVENT_TIMEOUT_MS))) this.restartPending = false;
  }

  /** Registered before the command that seeks, so its restart cannot slip past. */
  private waitForLanding(): Promise<boolean> {
    return this.waitForEvent('playback-restart', SEEK_EVENT_TIMEOUT_MS).then((landed) => {
      if (!landed) this.restartPending = false;
      return landed;
    });
  }

  /**
   * Runs `task` once every motion asked for before it has landed; nothing moves
   * the picture until it ends, so what it reads and captures is one frame.
   */
  whenStill<T>(task: () => Promise<T>): Promise<T> {
    let result: T;
    return this.enqueueMotion('still', async () => {
      this.holdingStill = true;
      try {
        result = await task();
      } finally {
        this.holdingStill = false;
      }
    }).then(() => result);
  }

  private async pauseAsync(): Promise<void> {
    try {
      await this.setProperty('pause', true);
      this.reportedPlaying = false;
      this.updatePlaying(false);
    } catch {
      // The step goes on; libmpv pauses for a frame step anyway.
    }
  }

  // ---- frame stepping ----

  stepFrame(frames: number): void {
    const count = Math.trunc(frames);
    if (!Number.isFinite(count) || count === 0) return;
    this.enqueueMotion('step', () => this.performStep(count)).catch((failure: unknown) =>
      this.emitError(errorMessage(failure)),
    );
  }

  private async performStep(count: number): Promise<void> {
    if (this.disposed) throw new Error(translate('playerDisposed'));
    if (this.playing) {
      await this.pauseAsync();
      // While it played, the last reported time may already be a frame behind the picture.
      await this.refreshTime();
    }
    this.stepping = true;
    const frames = this.frameTimes;
    try {
      if (count > 0) await this.stepForward(count);
      else await stepBackward(this.steppingPlayer, frames, -count);
      if (frames) await this.readLanding(frames, count > 0 ? 'a step' : 'a back-step');
    } finally {
      this.stepping = false;
      // libmpv runs a frame step by playing one frame; the page shows the state it ends in.
      if (this.playing !== this.reportedPlaying) this.updatePlaying(this.reportedPlaying);
    }
  }

  /**
   * Each step lands with the "time-pos" change that shows its frame, so the next one goes
   * out at once; only a step that shows nothing (the last frame) is read back after its wait.
   */
  private async stepForward(count: number): Promise<void> {
    for (let i = 0; i < count; i += 1) {
      if (!(await this.frameStep('forward', FORWARD_STEP_TIMEOUT_MS))) await this.refreshTime();
    }
  }

  /** One "frame-step" or "frame-back-step": true once the time has moved that way within `ms`. */
  private async frameStep(direction: 'forward' | 'back', ms: number): Promise<boolean> {
    const from = this.time;
    const moved = this.waitForTime(
      direction === 'forward' ? (time) => time > from + START_TOLERANCE : (time) => time < from - START_TOLERANCE,
      ms,
    );
    await this.command(direction === 'forward' ? 'frame-step' : 'frame-back-step');
    return moved;
  }

  /** The player as the back-steps drive it. */
  private readonly steppingPlayer: SteppingPlayer = {
    time: () => this.time,
    fps: () => this.fps,
    frameBackStep: (ms) => this.frameStep('back', ms),
    seekExactly: (target) => this.seekExactly(target),
    readTime: () => this.readNumber('time-pos'),
    readFrameNumber: () => this.readFrameNumber(),
    refreshTime: () => this.refreshTime(),
  };

  /** Resolves true at the first "time-pos" change that passes `test`, false after `ms`. */
  private waitForTime(test: (time: number) => boolean, ms: number): Promise<boolean> {
    const wait: TimedWait<boolean> = timedWait(ms, false, () => this.timeWaiters.delete(waiter));
    const waiter: TimeWaiter = { test, settle: wait.settle };
    this.timeWaiters.add(waiter);
    return wait.ended;
  }

  // ---- screenshots ----

  /** Writes the current video frame to a PNG file once every motion asked for before has landed. */
  async screenshot(path: string): Promise<void> {
    const grab = () => this.command('screenshot-to-file', [path, 'video']);
    if (this.holdingStill) await grab();
    else await this.whenStill(grab);
    for (let check = 0; check < SCREENSHOT_CHECKS; check += 1) {
      if (await fileExists(path)) return;
      await sleep(SCREENSHOT_POLL_MS);
    }
    throw new Error(translate('screenshotNotCreated'));
  }

  // ---- end ----

  async dispose(): Promise<void> {
    if (this.disposed) return;
    this.disposed = true;
    for (const unlisten of [this.unlistenProperties, this.unlistenEvents]) {
      try {
        unlisten?.();
      } catch {
        // The page is letting go of the player either way.
      }
    }
    this.unlistenProperties = null;
    this.unlistenEvents = null;
    for (const listeners of [
      this.timeListeners,
      this.playbackListeners,
      this.durationListeners,
      this.fpsListeners,
      this.frameTimesListeners,
      this.errorListeners,
      this.endedListeners,
    ]) {
      listeners.clear();
    }
    this.eventWaiters.clear();
    if (this.initialized) {
      await invoke('libmpv|destroy', { windowLabel: this.label }).catch(() => undefined);
    }
  }
}
