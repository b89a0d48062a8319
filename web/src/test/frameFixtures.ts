import type { FrameSegment } from '../player/frameTimes';

/** A variable-rate file: 30 frames at 30 fps, 24 at 24 fps, 60 at 60 fps, one second each. */
export const VFR_SEGMENTS: FrameSegment[] = [
  { start: 0, step: 1 / 30, count: 30 },
  { start: 1, step: 1 / 24, count: 24 },
  { start: 2, step: 1 / 60, count: 60 },
];
/** The average rate libmpv reports for it. */
export const VFR_RATE = 37.84;

/** An MPEG-TS stream at 29.97 fps whose audio starts 23 ms before its first frame. */
export const OFFSET_SEGMENTS: FrameSegment[] = [{ start: 0.023222, step: 1001 / 30000, count: 120 }];

/** A file cut at a non-key frame: 15 frames before zero are decoded, but only those from zero are listed. */
export const CUT_SEGMENTS: FrameSegment[] = [{ start: 0, step: 1 / 30, count: 75 }];
export const CUT_PRE_ROLL = 15;

/** Every frame's time, segment by segment, after `before` decoded frames at the first step before the first. */
export function frameTimesOf(segments: readonly FrameSegment[], before = 0): number[] {
  const { start, step } = segments[0];
  const preRoll = Array.from({ length: before }, (_, index) => start - (before - index) * step);
  return [
    ...preRoll,
    ...segments.flatMap((segment) =>
      Array.from({ length: segment.count }, (_, index) => segment.start + index * segment.step),
    ),
  ];
}
