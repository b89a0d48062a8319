import { describe, expect, it } from 'vitest';
import { CUT_SEGMENTS, OFFSET_SEGMENTS, VFR_RATE, VFR_SEGMENTS } from '../test/frameFixtures';
import { FrameTimes, type FrameSegment } from './frameTimes';
import {
  effectiveFps,
  formatClock,
  formatLiveTimecode,
  formatMarkTimecode,
  frameDuration,
  frameIndexAt,
  frameStartTime,
  integerFps,
  padNumber,
  seekTargetTime,
} from './timecode';

const indexOf = (segments: FrameSegment[]) => FrameTimes.from({ segments });

describe('timecodes', () => {
  it.each([
    [12.5, 25, '00:00:12:13', '00:00:12', '00:00:12 #313'],
    [59.99, 29.97, '00:00:59:28', '00:00:59', '00:00:59 #1798'],
    [10, 29.97, '00:00:10:00', '00:00:10', '00:00:10 #300'],
    [0.99, 120, '00:00:00:119', '00:00:00', '00:00:00 #119'],
    [1.5, undefined, '00:00:01:13', '00:00:01', '00:00:01 #38'],
    [1.5, 0, '00:00:01:13', '00:00:01', '00:00:01 #38'],
    [1.5, 1000, '00:00:01:120', '00:00:01', '00:00:01 #360'],
    [360000, 25, '100:00:00:00', '100:00:00', '100:00:00 #9000000'],
    [-3, 25, '00:00:00:00', '00:00:00', '00:00:00 #0'],
    [Number.NaN, 30, '00:00:00:00', '00:00:00', '00:00:00 #0'],
    ['12', 25, '00:00:00:00', '00:00:00', '00:00:00 #0'],
    [1.5, 0.4, '00:00:02:00', '00:00:01', '00:00:01 #2'],
    [3725.04, 25, '01:02:05:01', '01:02:05', '01:02:05 #93126'],
    // Under two frames a second, frames are named by the seconds to their start.
    [40, 1.25, '00:00:40:00', '00:00:40', '00:00:40 #50'],
    [0.8, 1.25, '00:00:00:01', '00:00:00', '00:00:00 #1'],
    [2.1, 1 / 0.7, '00:00:02:00', '00:00:02', '00:00:02 #3'],
  ])('t=%o at %o fps: live %s, clock %s, mark %s', (t, fps, live, clock, mark) => {
    expect(formatLiveTimecode(t, fps)).toBe(live);
    expect(formatClock(t)).toBe(clock);
    expect(formatMarkTimecode(t, fps)).toBe(mark);
  });

  it.each([
    [undefined, 25, 25],
    [Number.POSITIVE_INFINITY, 25, 25],
    [-5, 25, 25],
    [29.97, 29.97, 30],
    [0.4, 1, 1],
    [500, 240, 240],
    [23.976, 23.976, 24],
  ])('rate %o is taken as %d (integer %d)', (fps, effective, integer) => {
    expect(effectiveFps(fps)).toBe(effective);
    expect(integerFps(fps)).toBe(integer);
    expect(frameDuration(fps)).toBe(1 / effective);
  });

  it('rounds halves upwards', () => {
    expect(frameIndexAt(12.5, 25)).toBe(313);
    expect(frameIndexAt(0.02, 25)).toBe(1);
  });

  it.each([
    [5, 2, '05'],
    [123, 2, '123'],
    [-4, 2, '00'],
    [0, 3, '000'],
  ])('padNumber(%d, %d) is %s', (n, width, text) => {
    expect(padNumber(n, width)).toBe(text);
  });
});

describe('frameStartTime', () => {
  const RATES = [24000 / 1001, 25, 30000 / 1001, 60, 120];

  it.each(RATES)('at %d fps every time inside a frame gives that frame\'s start', (rate) => {
    for (const frame of [0, 1, 2, 157, 158, 1799, 10_000, 215_999]) {
      const start = frame / rate;
      // A frame's own start, its timestamp rounded to the millisecond as some
      // containers store it, points inside it and just before the next one.
      for (const t of [start, Math.round(start * 1000) / 1000, (frame + 0.5) / rate, (frame + 0.72) / rate, (frame + 0.85) / rate]) {
        expect(frameStartTime(t, rate) * rate, `frame ${frame} at ${t}`).toBeCloseTo(frame, 9);
      }
    }
  });

  it.each([
    // t, fps, duration, frame shown
    [6.62, 24000 / 1001, 0, 158],
    [6.62, 24000 / 1001, 60, 158],
    [45, 25, 30, 749],
    [30, 25, 30, 749],
    [29.97, 25, 30, 749],
    [29.95, 25, 30, 748],
    [10.01, 24000 / 1001, 10.01, 239],
    [0.02, 25, 0.04, 0],
    [5, 25, 0.01, 0],
    [-1, 25, 30, 0],
    [Number.NaN, 25, 30, 0],
    [1.5, 0, 0, 37],
  ])('t=%d at %d fps with duration %d shows frame %d', (t, fps, duration, frame) => {
    expect(frameStartTime(t, fps, duration)).toBeCloseTo(frame / effectiveFps(fps), 12);
  });
});

describe('timecodes by the real frame times', () => {
  const LATE_SEGMENTS = [{ start: 2, step: 1 / 30, count: 120 }];
  /** The rate libmpv reports for these is their average, or 240 at most. */
  const PARTS_OF_4_S = [
    { start: 0, step: 1 / 30, count: 120 },
    { start: 4, step: 1 / 24, count: 96 },
    { start: 8, step: 1 / 60, count: 240 },
  ];
  const SCREEN_RECORDING = [
    { start: 0, step: 1 / 60, count: 600 },
    { start: 10, step: 1 / 6, count: 300 },
  ];
  const CONSTANT_480 = [{ start: 0, step: 1 / 480, count: 4800 }];
  /** A frame every 5 s; libmpv reports 0.2 fps, which the page takes as 1. */
  const SLIDESHOW = [{ start: 0, step: 5, count: 13 }];
  const EVERY_0_8_S = [{ start: 0, step: 0.8, count: 100 }];
  const TWO_FRAMES_3_S_APART = [{ start: 0.7, step: 3, count: 2 }];

  it.each([
    // segments, rate, t, live, mark
    ['variable rate, frame 12', VFR_SEGMENTS, VFR_RATE, 0.4, '00:00:00:12', '00:00:00 #12'],
    ['variable rate, inside frame 12', VFR_SEGMENTS, VFR_RATE, 0.42, '00:00:00:12', '00:00:00 #12'],
    ['variable rate, first frame at 24 fps', VFR_SEGMENTS, VFR_RATE, 1, '00:00:01:00', '00:00:01 #30'],
    ['variable rate, frame 45 at 24 fps', VFR_SEGMENTS, VFR_RATE, 1 + 15 / 24, '00:00:01:15', '00:00:01 #45'],
    ['variable rate, last frame', VFR_SEGMENTS, VFR_RATE, 2 + 59 / 60, '00:00:02:59', '00:00:02 #113'],
    ['variable rate, past the end', VFR_SEGMENTS, VFR_RATE, 50, '00:00:02:59', '00:00:02 #113'],
    ['four seconds each at 30, 24, 60 fps, frame 30', PARTS_OF_4_S, 38, 1, '00:00:01:00', '00:00:01 #30'],
    ['four seconds each at 30, 24, 60 fps, frame 182', PARTS_OF_4_S, 38, 4 + 62 / 24, '00:00:06:14', '00:00:06 #182'],
    ['four seconds each at 30, 24, 60 fps, inside frame 182', PARTS_OF_4_S, 38, 6.6, '00:00:06:14', '00:00:06 #182'],
    ['four seconds each at 30, 24, 60 fps, frame 215', PARTS_OF_4_S, 38, 8 - 1 / 24, '00:00:07:23', '00:00:07 #215'],
    ['screen recording, last 60 fps frame', SCREEN_RECORDING, 15, 10 - 1 / 60, '00:00:09:59', '00:00:09 #599'],
    ['screen recording, first 6 fps frame', SCREEN_RECORDING, 15, 10, '00:00:10:00', '00:00:10 #600'],
    ['screen recording, at 35.2 s', SCREEN_RECORDING, 15, 35.2, '00:00:35:01', '00:00:35 #751'],
    ['constant 480 fps, frame 480', CONSTANT_480, 480, 1, '00:00:01:00', '00:00:01 #480'],
    ['constant 480 fps, frame 719', CONSTANT_480, 480, 719 / 480, '00:00:01:239', '00:00:01 #719'],
    ['constant 480 fps, a hair before frame 960', CONSTANT_480, 480, 2 - 0.0001, '00:00:02:00', '00:00:02 #960'],
    ['slideshow at 0.2 fps, the frame at 60 s', SLIDESHOW, 0.2, 60, '00:01:00:00', '00:01:00 #12'],
    ['slideshow at 0.2 fps, inside the frame at 15 s', SLIDESHOW, 0.2, 17, '00:00:15:00', '00:00:15 #3'],
    ['1.25 fps, the frame at 40 s', EVERY_0_8_S, 1.25, 40, '00:00:40:00', '00:00:40 #50'],
    ['1.25 fps, the second frame of second 0', EVERY_0_8_S, 1.25, 0.8, '00:00:00:01', '00:00:00 #1'],
    ['two frames 3 s apart, the second', TWO_FRAMES_3_S_APART, 1 / 3, 3.7, '00:00:03:00', '00:00:03 #1'],
    ['late audio, first frame', OFFSET_SEGMENTS, 29.97, 0.023222, '00:00:00:00', '00:00:00 #0'],
    ['late audio, before the first frame', OFFSET_SEGMENTS, 29.97, 0, '00:00:00:00', '00:00:00 #0'],
    ['late audio, frame 29', OFFSET_SEGMENTS, 29.97, 0.023222 + (29 * 1001) / 30000, '00:00:00:29', '00:00:00 #29'],
    ['late audio, frame 30', OFFSET_SEGMENTS, 29.97, 0.023222 + (30 * 1001) / 30000, '00:00:01:00', '00:00:01 #30'],
    ['first frame at 2 s', LATE_SEGMENTS, 30, 2, '00:00:00:00', '00:00:00 #0'],
    ['first frame at 2 s, frame 45', LATE_SEGMENTS, 30, 3.5, '00:00:01:15', '00:00:01 #45'],
    ['not a number', VFR_SEGMENTS, VFR_RATE, Number.NaN, '00:00:00:00', '00:00:00 #0'],
  ])('%s', (_name, segments, fps, t, live, mark) => {
    expect(formatLiveTimecode(t, fps, indexOf(segments))).toBe(live);
    expect(formatMarkTimecode(t, fps, indexOf(segments))).toBe(mark);
  });

  it.each([
    ['constant 25 fps from zero', [{ start: 0, step: 1 / 25, count: 750 }], 25],
    ['constant 23.976 fps from zero', [{ start: 0, step: 1001 / 24000, count: 720 }], 24000 / 1001],
    ['a cut file from its first shown frame', CUT_SEGMENTS, 30],
  ])('%s keeps the rate\'s own numbers, inside frames and before zero too', (_name, segments, fps) => {
    const frames = indexOf(segments);
    for (const t of [-0.5, 0, 0.03, 0.99, 1.5, 2.4, 24.999, 30]) {
      expect(formatLiveTimecode(t, fps, frames), `live at ${t}`).toBe(formatLiveTimecode(t, fps));
      expect(formatMarkTimecode(t, fps, frames), `mark at ${t}`).toBe(formatMarkTimecode(t, fps));
      expect(seekTargetTime(t, fps, 30, frames), `seek to ${t}`).toBe(frameStartTime(t, fps, 30));
    }
  });

  it.each([
    // segments, rate, asked, target
    ['inside a 24 fps frame', VFR_SEGMENTS, VFR_RATE, 1.06, 1 + 1 / 24],
    ['a hair before a 60 fps frame', VFR_SEGMENTS, VFR_RATE, 2 + 3 / 60 - 0.0005, 2 + 3 / 60],
    ['past the last frame', VFR_SEGMENTS, VFR_RATE, 9, 2 + 59 / 60],
    ['before a late first frame', OFFSET_SEGMENTS, 29.97, 0, 0.023222],
    ['not a number', OFFSET_SEGMENTS, 29.97, Number.NaN, 0.023222],
  ])('a seek %s goes to the frame\'s own start', (_name, segments, fps, asked, target) => {
    expect(seekTargetTime(asked, fps, 4, indexOf(segments))).toBeCloseTo(target, 12);
  });
});
