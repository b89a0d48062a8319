// The open video's real frame times, as the native side reads them from the file: the frames
// meant to be shown, in display order, on libmpv's own clock. Frame i of a segment starts at
// start + i × step; frame 0 of the first segment is the video's first frame.

import { isFiniteNumber } from './numbers';

export interface FrameSegment {
  start: number;
  step: number;
  count: number;
}

/**
 * A time this much before a frame's start counts as that frame: floating-point error, or a
 * container that rounds its timestamps to the millisecond (libmpv accepts a frame up to 5 ms early).
 */
export const START_TOLERANCE = 0.001;

/** How far before a frame's start a time still counts as that frame, with frames at least `shortest` long. */
export function startTolerance(shortest: number): number {
  return Math.min(START_TOLERANCE, shortest / 10);
}

/** Two intervals between frames this close are one interval: they differ by the rounding of the times alone. */
const SAME_INTERVAL = 1e-9;

function readSegment(value: unknown): FrameSegment | null {
  if (value === null || typeof value !== 'object') return null;
  const { start, step, count } = value as Record<string, unknown>;
  if (!isFiniteNumber(start) || !isFiniteNumber(step) || !Number.isInteger(count) || (count as number) < 1) {
    return null;
  }
  // A segment of one frame has no step to speak of.
  if (step < 0 || (step === 0 && count !== 1)) return null;
  return { start, step, count: count as number };
}

function lastTimeOf(segment: FrameSegment): number {
  return segment.start + (segment.count - 1) * segment.step;
}

/** The last index in 0..length−1 whose value passes `atOrBefore`, searching a list sorted by it; −1 for none. */
export function lastAtOrBefore(length: number, atOrBefore: (index: number) => boolean): number {
  let low = 0;
  let high = length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (atOrBefore(middle)) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}

/**
 * The answer's seek read-back: how far before an exact seek's target libmpv must start reading for
 * the seek to land on it, in a file without an index or with open GOPs. Null when the answer has
 * none.
 */
export function seekReadBackOf(answer: unknown): number | null {
  if (answer === null || typeof answer !== 'object') return null;
  const { seekReadBack } = answer as Record<string, unknown>;
  return isFiniteNumber(seekReadBack) && seekReadBack > 0 ? seekReadBack : null;
}

export class FrameTimes {
  /** How many frames the video has. */
  readonly count: number;
  /** When the first frame starts. */
  readonly firstTime: number;
  /** The time from every frame to the next when it is one and the same throughout; null when it changes, or for one frame. */
  readonly interval: number | null;
  private readonly firstIndexes: number[];
  private readonly tolerance: number;
  private gridChecked: { rate: number; fits: boolean } | null = null;

  private constructor(private readonly segments: readonly FrameSegment[]) {
    this.firstIndexes = [];
    let count = 0;
    let shortest = Number.POSITIVE_INFINITY;
    let longest = 0;
    const noteInterval = (length: number) => {
      shortest = Math.min(shortest, length);
      longest = Math.max(longest, length);
    };
    segments.forEach((segment, index) => {
      this.firstIndexes.push(count);
      count += segment.count;
      if (segment.count > 1) noteInterval(segment.step);
      if (index > 0) noteInterval(segment.start - lastTimeOf(segments[index - 1]));
    });
    this.count = count;
    this.firstTime = segments[0].start;
    this.interval = Number.isFinite(shortest) && longest - shortest <= SAME_INTERVAL ? shortest : null;
    this.tolerance = startTolerance(shortest);
  }

  /** The frame times of the native answer; null when it is not a list of ordered segments. */
  static from(answer: unknown): FrameTimes | null {
    if (answer === null || typeof answer !== 'object') return null;
    const { segments } = answer as Record<string, unknown>;
    if (!Array.isArray(segments) || segments.length === 0) return null;
    const read: FrameSegment[] = [];
    for (const value of segments) {
      const segment = readSegment(value);
      if (!segment) return null;
      const previous = read.at(-1);
      if (previous && segment.start <= lastTimeOf(previous)) return null;
      read.push(segment);
    }
    return new FrameTimes(read);
  }

  /** When frame `index` starts; an index outside the video gives its first or last frame. */
  timeOf(index: number): number {
    const frame = Math.min(this.count - 1, Math.max(0, Math.floor(index)));
    const at = lastAtOrBefore(this.segments.length, (segment) => this.firstIndexes[segment] <= frame);
    const segment = this.segments[at];
    return segment.start + (frame - this.firstIndexes[at]) * segment.step;
  }

  /**
   * The frame whose display interval holds `t`: −1 before the first frame, the last frame from its
   * start on. A time a hair before a frame's start counts as that frame.
   */
  frameAt(t: number): number {
    if (!Number.isFinite(t)) return -1;
    const reach = t + this.tolerance;
    const at = lastAtOrBefore(this.segments.length, (segment) => this.segments[segment].start <= reach);
    if (at < 0) return -1;
    const segment = this.segments[at];
    const within = segment.step > 0 ? Math.floor((reach - segment.start) / segment.step) : 0;
    return this.firstIndexes[at] + Math.min(segment.count - 1, within);
  }

  /**
   * Whether `t`, the time libmpv gives the frame it shows, is a frame of the list: a frame's start,
   * a hair either way. From the last frame's start on every time is: at the end of a file
   * "time-pos" may show where a longer stream ends.
   */
  lists(t: number): boolean {
    const index = this.frameAt(t);
    return index >= 0 && (index === this.count - 1 || t <= this.timeOf(index) + this.tolerance);
  }

  /**
   * Whether `t`, the time of the first frame libmpv shows of the file, fits the list: its first
   * frame, or one before it that a cut file decodes but does not mean to show.
   */
  opensAt(t: number): boolean {
    return t <= this.firstTime + this.tolerance;
  }

  /**
   * Whether frame i starts at i / rate for every i, within a millisecond (less at high rates), as
   * on a constant-rate file whose first frame is at zero: then the rate alone names every frame.
   */
  fitsGrid(rate: number): boolean {
    if (this.gridChecked?.rate !== rate) {
      const allowed = startTolerance(1 / rate);
      const fits = this.segments.every((segment, index) => {
        const first = this.firstIndexes[index];
        const last = first + segment.count - 1;
        return (
          Math.abs(segment.start - first / rate) <= allowed && Math.abs(lastTimeOf(segment) - last / rate) <= allowed
        );
      });
      this.gridChecked = { rate, fits };
    }
    return this.gridChecked.fits;
  }
}
