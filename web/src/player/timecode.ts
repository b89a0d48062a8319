// Frame and timecode math shared by the adapter, the store and the views.
// Every nearest-integer step takes halves upwards (312.5 gives 313).
//
// The rate alone names the frames of a constant-rate file whose first frame is at zero. Any
// other file (a variable rate, a first frame later than zero) is counted by its real frame
// times once they are known: frame numbers then count the frames themselves from the first
// one, which is 0 and shows 00:00:00:00.

import { isFiniteNumber } from './numbers';
import { lastAtOrBefore, startTolerance, type FrameTimes } from './frameTimes';

export const DEFAULT_FPS = 25;
const MIN_FPS = 1;
const MAX_FPS = 240;

export function effectiveFps(fps?: unknown): number {
  if (!isFiniteNumber(fps) || fps <= 0) return DEFAULT_FPS;
  return Math.min(MAX_FPS, Math.max(MIN_FPS, fps));
}

export function integerFps(fps?: unknown): number {
  return Math.max(1, Math.round(effectiveFps(fps)));
}

export function sanitizeTime(t?: unknown): number {
  return isFiniteNumber(t) && t >= 0 ? t : 0;
}

export function frameIndexAt(t?: unknown, fps?: unknown): number {
  return Math.round(sanitizeTime(t) * effectiveFps(fps));
}

export function frameDuration(fps?: unknown): number {
  return 1 / effectiveFps(fps);
}

export function padNumber(n: number, width: number): string {
  return String(Math.max(0, n)).padStart(width, '0');
}

function clockFields(seconds: number): string[] {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return [hours, minutes, seconds % 60].map((field) => padNumber(field, 2));
}

/** Guards the clock of a frame's start against a difference of two times falling a hair short of a second. */
const CLOCK_EPSILON = 1e-9;

/**
 * Below two frames a second every frame would count as a second of its own (a frame every 5 s would
 * show frame 12 as second 12), so such frames are named by the seconds to their start instead.
 */
const MIN_COUNTING_RATE = 2;

/** The real frame times when the rate's grid does not name the frames; null when it does, or when none are known. */
export function framesOffGrid(frames: FrameTimes | null | undefined, fps?: unknown): FrameTimes | null {
  return frames && !frames.fitsGrid(effectiveFps(fps)) ? frames : null;
}

/** The number of the frame shown at `t`: counted by the real frame times when they are off the grid. */
export function shownFrameIndex(t?: unknown, fps?: unknown, frames?: FrameTimes | null): number {
  const real = framesOffGrid(frames, fps);
  if (!real) return frameIndexAt(t, fps);
  return isFiniteNumber(t) ? Math.max(0, real.frameAt(t)) : 0;
}

/** The whole seconds in a time from the first frame's start; a hair short of a second counts as that second. */
function wholeSeconds(fromFirst: number): number {
  return Math.floor(fromFirst + CLOCK_EPSILON);
}

/** The whole seconds from the first frame's start to frame `index`'s. */
function secondsToFrame(frames: FrameTimes, index: number): number {
  return wholeSeconds(frames.timeOf(index) - frames.firstTime);
}

function liveFields(seconds: number, frame: number): string {
  return [...clockFields(seconds), padNumber(frame, 2)].join(':');
}

/** Frame `index` counted as whole seconds of `perSecond` frames and the frames left over. */
function countedTimecode(index: number, perSecond: number): string {
  return liveFields(Math.floor(index / perSecond), index % perSecond);
}

/** Frame `index` named by the whole seconds to its start and the frames that start earlier within that second. */
function clockedTimecode(index: number, secondsTo: (index: number) => number): string {
  const seconds = secondsTo(index);
  const firstOfSecond = lastAtOrBefore(index, (earlier) => secondsTo(earlier) < seconds) + 1;
  return liveFields(seconds, index - firstOfSecond);
}

/**
 * Frames a second by which frames one interval apart are counted: the rate's own on its grid, else
 * that of the interval, which may pass the 240 the rate is limited to. Null when the interval changes.
 */
function countingRate(fps: unknown, real: FrameTimes | null): number | null {
  if (!real) return integerFps(fps);
  return real.interval === null ? null : Math.round(1 / real.interval);
}

/**
 * HH:MM:SS:FF of the frame shown at `t`. Frames one interval apart, at two or more frames a second,
 * are counted, and numbered within each second, by the integer rate. Any other frames (an interval
 * that changes, or a slower one) show the whole seconds from the first frame's start to theirs,
 * numbered by the frames that start before them within that second.
 */
export function formatLiveTimecode(t?: unknown, fps?: unknown, frames?: FrameTimes | null): string {
  const real = framesOffGrid(frames, fps);
  const index = shownFrameIndex(t, fps, real);
  const perSecond = countingRate(fps, real);
  if (perSecond !== null && perSecond >= MIN_COUNTING_RATE) return countedTimecode(index, perSecond);
  if (real) return clockedTimecode(index, (frame) => secondsToFrame(real, frame));
  const rate = effectiveFps(fps);
  return clockedTimecode(index, (frame) => wholeSeconds(frame / rate));
}

/** HH:MM:SS */
export function formatClock(t?: unknown): string {
  return clockFields(Math.floor(sanitizeTime(t))).join(':');
}

/** HH:MM:SS #N; off the grid, the clock counts from the first frame's start to the shown frame's. */
export function formatMarkTimecode(t?: unknown, fps?: unknown, frames?: FrameTimes | null): string {
  const real = framesOffGrid(frames, fps);
  if (!real) return `${formatClock(t)} #${frameIndexAt(t, fps)}`;
  const index = shownFrameIndex(t, fps, real);
  return `${clockFields(secondsToFrame(real, index)).join(':')} #${index}`;
}

/**
 * The start of the frame whose display interval holds `t`, never past the last
 * frame of a known duration. A time that falls a hair short of a frame's start
 * counts as that frame.
 */
export function frameStartTime(t: unknown, fps: unknown, duration = 0): number {
  const rate = effectiveFps(fps);
  const tolerance = startTolerance(1 / rate) * rate;
  let index = Math.floor(sanitizeTime(t) * rate + tolerance);
  if (duration > 0) {
    const lastIndex = Math.max(0, Math.ceil(duration * rate - tolerance) - 1);
    index = Math.min(index, lastIndex);
  }
  return index / rate;
}

/**
 * Where an exact seek goes to show the frame whose display interval holds `t`: that frame's own
 * start, never before the first frame (libmpv may decode frames before it that are not meant to
 * be shown).
 */
export function seekTargetTime(t: unknown, fps: unknown, duration = 0, frames?: FrameTimes | null): number {
  const real = framesOffGrid(frames, fps);
  if (real) return real.timeOf(Math.max(0, real.frameAt(sanitizeTime(t))));
  const start = frameStartTime(t, fps, duration);
  return frames ? Math.max(start, frames.firstTime) : start;
}
