import { describe, expect, it } from 'vitest';
import { VFR_SEGMENTS } from '../test/frameFixtures';
import { FrameTimes } from './frameTimes';

function frames(answer: unknown): FrameTimes {
  const read = FrameTimes.from(answer);
  if (!read) throw new Error('the answer was refused');
  return read;
}

describe('FrameTimes', () => {
  it.each([
    ['nothing', null],
    ['a text', 'segments'],
    ['no segments', {}],
    ['an empty list', { segments: [] }],
    ['no frames', { segments: [{ start: 0, step: 0.04, count: 0 }] }],
    ['a fractional count', { segments: [{ start: 0, step: 0.04, count: 1.5 }] }],
    ['a text for a number', { segments: [{ start: '0', step: 0.04, count: 3 }] }],
    ['a time that is no number', { segments: [{ start: Number.NaN, step: 0.04, count: 3 }] }],
    ['a negative step', { segments: [{ start: 0, step: -0.04, count: 3 }] }],
    ['no step between frames', { segments: [{ start: 0, step: 0, count: 2 }] }],
    ['a segment inside the one before', { segments: [{ start: 0, step: 0.04, count: 3 }, { start: 0.08, step: 0.04, count: 3 }] }],
  ])('refuses %s', (_name, answer) => {
    expect(FrameTimes.from(answer)).toBeNull();
  });

  it('counts frames across segments and gives each its start', () => {
    const vfr = frames({ segments: VFR_SEGMENTS });
    expect([vfr.count, vfr.firstTime]).toEqual([114, 0]);
    expect([12, 30, 45, 54, 113].map((index) => vfr.timeOf(index))).toEqual([
      12 / 30,
      1,
      1 + 15 / 24,
      2,
      2 + 59 / 60,
    ]);
    expect([-4, 500].map((index) => vfr.timeOf(index))).toEqual([0, 2 + 59 / 60]);
  });

  it.each([
    // t, frame shown
    [-0.5, -1],
    [0, 0],
    [0.4, 12],
    [0.999, 30],
    [1.02, 30],
    [1 + 15 / 24, 45],
    [1 + 15 / 24 - 0.0004, 45],
    [1 + 15 / 24 - 0.002, 44],
    [1.99, 53],
    [2.05, 57],
    [9, 113],
    [Number.NaN, -1],
  ])('in a variable-rate file %d s shows frame %d', (t, index) => {
    expect(frames({ segments: VFR_SEGMENTS }).frameAt(t)).toBe(index);
  });

  it('holds a frame until the next segment starts and counts nothing before the first frame', () => {
    const late = frames({ segments: [{ start: 2, step: 0.04, count: 5 }, { start: 3, step: 0.04, count: 5 }] });
    expect([1.99, 2, 2.5, 2.99, 3].map((t) => late.frameAt(t))).toEqual([-1, 0, 4, 4, 5]);
    const single = frames({ segments: [{ start: 0.5, step: 0, count: 1 }] });
    expect([0.4, 0.5, 7].map((t) => single.frameAt(t))).toEqual([-1, 0, 0]);
  });

  it.each([
    ['constant 25 fps from zero', true, [{ start: 0, step: 1 / 25, count: 750 }], 25],
    ['constant 23.976 fps from zero', true, [{ start: 0, step: 1001 / 24000, count: 5000 }], 24000 / 1001],
    ['the same at the rounded rate libmpv may report', true, [{ start: 0, step: 1001 / 30000, count: 3000 }], 29.97],
    ['a cut file (its decoded frames before zero are not listed)', true, [{ start: 0, step: 1 / 30, count: 75 }], 30],
    ['a first frame 23 ms late', false, [{ start: 0.023222, step: 1001 / 30000, count: 120 }], 29.97],
    ['a first frame at 2 s', false, [{ start: 2, step: 1 / 30, count: 120 }], 30],
    ['a variable rate', false, VFR_SEGMENTS, 37.84],
    ['a step that drifts off the rate', false, [{ start: 0, step: 1 / 25, count: 750 }], 25.01],
    ['a missing frame', false, [{ start: 0, step: 0.04, count: 10 }, { start: 0.44, step: 0.04, count: 10 }], 25],
  ])('%s fits the rate\'s grid: %s', (_name, fits, segments, rate) => {
    expect(frames({ segments }).fitsGrid(rate)).toBe(fits);
  });

  it.each([
    ['one segment', [{ start: 2, step: 0.04, count: 10 }], 0.04],
    ['segments that go on at their step', [{ start: 0, step: 0.04, count: 10 }, { start: 0.4, step: 0.04, count: 1 }], 0.04],
    ['a variable rate', VFR_SEGMENTS, null],
    ['a missing frame', [{ start: 0, step: 0.04, count: 10 }, { start: 0.44, step: 0.04, count: 10 }], null],
    ['a frame of its own length before the next segment', [{ start: 0, step: 0.04, count: 1 }, { start: 0.05, step: 0.04, count: 3 }], null],
    ['one frame', [{ start: 0.5, step: 0, count: 1 }], null],
  ])('%s has one interval between frames: %o', (_name, segments, interval) => {
    expect(frames({ segments }).interval).toBe(interval);
  });

  it('takes times a container rounded to the millisecond as the grid', () => {
    const segments = Array.from({ length: 500 }, (_, index) => ({
      start: Math.round((index * 1001) / 24) / 1000,
      step: 0,
      count: 1,
    }));
    expect(frames({ segments }).fitsGrid(24000 / 1001)).toBe(true);
  });
});
