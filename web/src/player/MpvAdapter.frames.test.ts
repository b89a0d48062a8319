import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from '../i18n/translate';
import {
  CUT_PRE_ROLL,
  CUT_SEGMENTS,
  frameTimesOf,
  OFFSET_SEGMENTS,
  VFR_RATE,
  VFR_SEGMENTS,
} from '../test/frameFixtures';
import { drain, FakeMpv } from '../test/fakeMpv';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { deferred, type Deferred } from '../test/testSupport';
import type { FrameSegment, FrameTimes } from './frameTimes';
import { MAX_SEEK_READ_BACK, MpvAdapter } from './MpvAdapter';

let shell: FakeShell;
let mpv: FakeMpv;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
  setCurrentLanguage('en');
  shell = installFakeShell();
  mpv = new FakeMpv(shell);
  shell.reply('libmpv|command', ({ name, args }) => {
    if (name === 'loadfile') setTimeout(() => mpv.fileLoaded(), 5);
    return mpv.command(String(name), args as unknown[]);
  });
});

afterEach(() => {
  vi.useRealTimers();
});

interface FileModel {
  segments: FrameSegment[];
  fps: number;
  /** Frames libmpv decodes before the first frame meant to be shown. */
  preRoll?: number;
  /** libmpv's times are frame / fps, as on a constant-rate file from zero. */
  onGrid?: boolean;
}

const VFR: FileModel = { segments: VFR_SEGMENTS, fps: VFR_RATE };
const OFFSET: FileModel = { segments: OFFSET_SEGMENTS, fps: 29.97 };
const CUT: FileModel = { segments: CUT_SEGMENTS, fps: 30, preRoll: CUT_PRE_ROLL };
const CFR: FileModel = { segments: [{ start: 0, step: 1 / 25, count: 250 }], fps: 25, onGrid: true };

/** The time of frame `index` (counted from the first frame meant to be shown) in `file`. */
const timeOf = (file: FileModel, index: number) => frameTimesOf(file.segments)[index];

/** An adapter that has loaded `file` and read its frame times, showing frame `index` (of those meant to be shown). */
async function loaded(file: FileModel, index = 0): Promise<MpvAdapter> {
  const adapter = await MpvAdapter.create();
  const preRoll = file.preRoll ?? 0;
  const times = frameTimesOf(file.segments, preRoll);
  mpv.times = file.onGrid ? null : times;
  mpv.fps = file.fps;
  mpv.duration = times.at(-1)! + file.segments.at(-1)!.step;
  shell.reply('video_frame_times', () => ({ segments: file.segments }));
  await settled(adapter.load('/v/a.mp4'));
  expect(adapter.getFrameTimes()?.count).toBe(times.length - preRoll);
  mpv.frame = preRoll + index;
  mpv.emit({ event: 'property-change', name: 'time-pos', data: mpv.time });
  mpv.commands.length = 0;
  mpv.shown.length = 0;
  return adapter;
}

async function settled<T>(promise: Promise<T>): Promise<T> {
  await drain();
  return promise;
}

/** The frame shown, counted from the first frame meant to be shown. */
const shownFrame = (file: FileModel) => mpv.frame - (file.preRoll ?? 0);

describe('the frame times of a loaded file', () => {
  it('are read after the load without holding it up, and forgotten when the next load starts', async () => {
    const adapter = await MpvAdapter.create();
    const seen: Array<FrameTimes | null> = [];
    adapter.onFrameTimesChange((frames) => seen.push(frames));
    const answer = deferred<unknown>();
    shell.reply('video_frame_times', () => answer.promise);
    await settled(adapter.load('/v/a.mp4'));
    expect(shell.commandsNamed('video_frame_times').map((call) => call.args)).toEqual([{ path: '/v/a.mp4' }]);
    expect(adapter.getFrameTimes()).toBeNull();
    answer.resolve({ segments: VFR_SEGMENTS });
    await drain();
    expect(adapter.getFrameTimes()?.count).toBe(114);
    shell.reply('video_frame_times', () => new Promise(() => undefined));
    const next = adapter.load('/v/b.mp4');
    await drain();
    await next;
    expect(adapter.getFrameTimes()).toBeNull();
    expect(seen.map((frames) => frames?.count ?? null)).toEqual([114, null]);
  });

  it.each([
    ['before', ['/v/a.mp4', '/v/b.mp4']],
    ['after', ['/v/b.mp4', '/v/a.mp4']],
  ])('of an older load are dropped, answered %s those of the current one', async (_name, order) => {
    const adapter = await MpvAdapter.create();
    const answers: Record<string, Deferred<unknown>> = { '/v/a.mp4': deferred<unknown>(), '/v/b.mp4': deferred<unknown>() };
    const segmentsOf: Record<string, FrameSegment[]> = { '/v/a.mp4': VFR_SEGMENTS, '/v/b.mp4': OFFSET_SEGMENTS };
    shell.reply('video_frame_times', ({ path }) => answers[String(path)].promise);
    await settled(adapter.load('/v/a.mp4'));
    await settled(adapter.load('/v/b.mp4'));
    const seen: Array<number | null> = [];
    adapter.onFrameTimesChange((frames) => seen.push(frames?.count ?? null));
    for (const path of order) {
      answers[path].resolve({ segments: segmentsOf[path] });
      await drain();
    }
    expect(seen).toEqual([120]);
    expect(adapter.getFrameTimes()?.firstTime).toBe(0.023222);
  });

  it('keep the rate\'s grid when they cannot be read, and say so once for the current file', async () => {
    const adapter = await MpvAdapter.create();
    const failures = { '/v/a.mp4': deferred<unknown>(), '/v/b.mp4': deferred<unknown>() };
    shell.reply('video_frame_times', ({ path }) => failures[path as keyof typeof failures].promise);
    await settled(adapter.load('/v/a.mp4'));
    await settled(adapter.load('/v/b.mp4'));
    failures['/v/a.mp4'].reject('superseded');
    failures['/v/b.mp4'].reject('cannot read the file');
    shell.reply('video_frame_times', () => ({ segments: 'none' }));
    await drain();
    expect(adapter.getFrameTimes()).toBeNull();
    const logged = shell.commandsNamed('frontend_log').map((call) => call.args.message);
    expect(logged.filter((line) => String(line).includes('frame times'))).toEqual([
      'MpvAdapter: no frame times for /v/b.mp4: cannot read the file',
    ]);
  });
});

describe('the seek read-back of a file the index alone does not serve', () => {
  const readBacks = () =>
    shell
      .commandsNamed('libmpv|set_property')
      .filter((call) => call.args.name === 'file-local-options/hr-seek-demuxer-offset')
      .map((call) => call.args.value);

  it.each([
    ['as the reader answers it', { seekReadBack: 2.54 }, [2.54]],
    ['at most the bound', { seekReadBack: 60 }, [MAX_SEEK_READ_BACK]],
    ['nothing without one', {}, []],
    ['nothing for none', { seekReadBack: 0 }, []],
    ['nothing for one that is not a number', { seekReadBack: '2.5' }, []],
  ])('is %s', async (_name, readBack, expected) => {
    const adapter = await MpvAdapter.create();
    shell.reply('video_frame_times', () => ({ segments: OFFSET_SEGMENTS, ...readBack }));
    await settled(adapter.load('/v/a.ts'));
    expect(adapter.getFrameTimes()).not.toBeNull();
    expect(readBacks()).toEqual(expected);
  });

  it('is set only for the current load, and a refusal changes nothing else', async () => {
    const adapter = await MpvAdapter.create();
    const answers: Record<string, Deferred<unknown>> = { '/v/a.ts': deferred<unknown>(), '/v/b.ts': deferred<unknown>() };
    shell.reply('video_frame_times', ({ path }) => answers[String(path)].promise);
    shell.reply('libmpv|set_property', () => {
      throw new Error('property unavailable');
    });
    await settled(adapter.load('/v/a.ts'));
    await settled(adapter.load('/v/b.ts'));
    answers['/v/a.ts'].resolve({ segments: OFFSET_SEGMENTS, seekReadBack: 9 });
    await drain();
    expect(readBacks()).toEqual([]);
    answers['/v/b.ts'].resolve({ segments: OFFSET_SEGMENTS, seekReadBack: 1.04 });
    await drain();
    expect(readBacks()).toEqual([1.04]);
    expect(adapter.getFrameTimes()?.firstTime).toBe(0.023222);
    const logged = shell.commandsNamed('frontend_log').map((call) => String(call.args.message));
    expect(logged.filter((line) => line.includes('hr-seek-demuxer-offset'))).toEqual([
      'MpvAdapter: file-local-options/hr-seek-demuxer-offset not set: property unavailable',
    ]);
  });
});

describe('seeks by the frame times', () => {
  it.each([
    // file, asked, frame shown
    ['inside a 30 fps frame', VFR, 0.42, 12],
    ['inside a 24 fps frame', VFR, 1.06, 31],
    ['just before a 24 fps frame ends', VFR, 1 + 16 / 24 - 0.002, 45],
    ['inside a 60 fps frame', VFR, 2.51, 84],
    ['past the end', VFR, 30, 113],
    ['before a late first frame', OFFSET, 0, 0],
    ['inside a frame of a late start', OFFSET, 1.03, 30],
    ['before a cut file\'s first frame', CUT, 0, 0],
  ] as const)('%s shows the frame that holds the time, and its time', async (_name, file, asked, frame) => {
    const adapter = await loaded(file, 50);
    adapter.seek(asked);
    await drain();
    expect(mpv.named('seek')).toEqual([[timeOf(file, frame), 'absolute+exact']]);
    expect(shownFrame(file)).toBe(frame);
    expect(adapter.getTime()).toBe(timeOf(file, frame));
  });

  it('keeps the time of the frame libmpv shows, not the grid\'s target, before the frame times are known', async () => {
    const adapter = await MpvAdapter.create();
    mpv.times = frameTimesOf(VFR_SEGMENTS);
    mpv.fps = VFR_RATE;
    mpv.duration = 3;
    mpv.emit({ event: 'property-change', name: 'duration', data: 3 });
    adapter.seek(1.02);
    await drain();
    expect(mpv.frame).toBe(30);
    expect(adapter.getTime()).toBe(1);
  });
});

describe('steps by the frame times', () => {
  it.each([
    // file, from, request, frame shown after
    ['back in the 24 fps part', VFR, 45, -3, 42],
    ['back from the 24 fps part into the 30 fps part', VFR, 31, -3, 28],
    ['back from the 60 fps part into the 24 fps part', VFR, 55, -2, 53],
    ['forward through the 24 fps part', VFR, 50, 6, 56],
    ['back on a late start', OFFSET, 31, -2, 29],
  ] as const)('%s moves one frame a step, without seeking', async (_name, file, from, request, to) => {
    const adapter = await loaded(file, from);
    adapter.stepFrame(request);
    await drain();
    expect(mpv.named('seek')).toEqual([]);
    expect(shownFrame(file)).toBe(to);
    expect(adapter.getTime()).toBe(timeOf(file, to));
  });

  it.each([
    // a back-step moves, request, frame shown after, seeks
    ['a back-step that does not move', 0, -1, 44, [44]],
    ['a back-step that goes two frames', 2, -1, 44, [44]],
    ['a back-step that goes two frames of three', 2, -3, 42, [42]],
  ])('%s in the 24 fps part hands over to an exact seek to the wanted frame', async (_name, moves, request, to, seeks) => {
    const adapter = await loaded(VFR, 45);
    mpv.backStepFrames = moves;
    adapter.stepFrame(request);
    await drain();
    expect(mpv.named('seek')).toEqual(seeks.map((frame) => [timeOf(VFR, frame), 'absolute+exact']));
    expect(shownFrame(VFR)).toBe(to);
    expect(adapter.getTime()).toBe(timeOf(VFR, to));
  });

  it('corrects a seek that shows another frame, by the frames it missed by', async () => {
    const adapter = await loaded(VFR, 45);
    mpv.backStepFrames = 0;
    const targets: number[] = [];
    shell.reply('libmpv|command', ({ name, args }) => {
      if (name !== 'seek') return mpv.command(String(name), args as unknown[]);
      // A seek that lands two frames late, as some streams do.
      targets.push(Number((args as number[])[0]));
      return mpv.command('seek', [targets.at(-1)! + 2 / 24]);
    });
    adapter.stepFrame(-1);
    await drain();
    expect(targets).toEqual([timeOf(VFR, 44), timeOf(VFR, 42)]);
    expect(shownFrame(VFR)).toBe(44);
  });

  it('moves a cut file off the frames before its first one, and never back to them', async () => {
    const adapter = await MpvAdapter.create();
    mpv.times = frameTimesOf(CUT_SEGMENTS, CUT_PRE_ROLL);
    mpv.fps = 30;
    mpv.duration = 2.5;
    const answer = deferred<unknown>();
    shell.reply('video_frame_times', () => answer.promise);
    await settled(adapter.load('/v/cut.mp4'));
    expect(mpv.time).toBe(-0.5);
    answer.resolve({ segments: CUT_SEGMENTS });
    await drain();
    expect([mpv.frame, adapter.getTime()]).toEqual([CUT_PRE_ROLL, 0]);
    mpv.commands.length = 0;
    adapter.stepFrame(-1);
    await drain();
    expect(mpv.commands).toEqual([]);
    adapter.stepFrame(2);
    adapter.stepFrame(-5);
    adapter.seek(0);
    await drain();
    expect(Math.min(...mpv.shown)).toBe(CUT_PRE_ROLL);
    expect([mpv.frame, adapter.getTime()]).toEqual([CUT_PRE_ROLL, 0]);
  });
});

describe('a constant-rate file from zero with its frame times', () => {
  it.each([
    [45, 29.96],
    [12.5, 12.48],
    [7.03, 7],
  ])('seeks from %d to %d as by the rate alone', async (asked, target) => {
    const adapter = await loaded(CFR, 100);
    mpv.emit({ event: 'property-change', name: 'duration', data: 30 });
    adapter.seek(asked);
    await drain();
    expect(mpv.named('seek')).toEqual([[target, 'absolute+exact']]);
    expect(adapter.getTime()).toBe(target);
  });

  it.each([
    // a back-step moves, request, frame shown after, seeks
    [1, -2, 98, 0],
    [0, -1, 99, 1],
    [2, -1, 99, 1],
    [2, -3, 97, 1],
  ])('with back-steps moving %d frames, a request of %d ends on frame %d as by the rate alone', async (moves, request, end, seeks) => {
    const adapter = await loaded(CFR, 100);
    mpv.backStepFrames = moves;
    adapter.stepFrame(request);
    await drain();
    expect(mpv.frame).toBe(end);
    expect(adapter.getTime()).toBe(end / 25);
    expect(mpv.named('seek')).toHaveLength(seeks);
  });
});
