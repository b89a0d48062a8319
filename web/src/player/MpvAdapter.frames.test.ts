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

/** 100 frames at 25 fps from zero. */
const PLAIN_SEGMENTS: FrameSegment[] = [{ start: 0, step: 1 / 25, count: 100 }];

/** The segments `by` seconds later. */
const shifted = (segments: FrameSegment[], by: number) => segments.map((segment) => ({ ...segment, start: segment.start + by }));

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

const logged = () => shell.commandsNamed('frontend_log').map((call) => String(call.args.message));
const droppedLines = () => logged().filter((line) => line.startsWith('MpvAdapter: frame times dropped'));

const readBacks = () =>
  shell
    .commandsNamed('libmpv|set_property')
    .filter((call) => call.args.name === 'file-local-options/hr-seek-demuxer-offset')
    .map((call) => call.args.value);

/** The native side answers a moment after it is asked, as a real read of the file does. */
function answerLater(answer: unknown): () => Promise<unknown> {
  return () => new Promise((resolve) => setTimeout(() => resolve(answer), 20));
}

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
    mpv.times = frameTimesOf(OFFSET_SEGMENTS);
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
    mpv.times = frameTimesOf(OFFSET_SEGMENTS);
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

  const REFUSAL = '读取帧时间失败 /v/a.ts: 视频帧的时间戳倒退或重复';

  it.each([
    ['set when the times are refused', () => ({ error: REFUSAL, seekReadBack: 2.54 }), [2.54], REFUSAL],
    ['not set when the times are refused without one', () => ({ error: REFUSAL }), [], REFUSAL],
    ['set for an answer without frames', () => ({ segments: [], seekReadBack: 2.54 }), [2.54], 'the answer holds no frame times'],
  ])('is %s, and the rate counts the frames', async (_name, answer, expected, reason) => {
    const adapter = await MpvAdapter.create();
    shell.reply('video_frame_times', answer);
    await settled(adapter.load('/v/a.ts'));
    expect(adapter.getFrameTimes()).toBeNull();
    expect(readBacks()).toEqual(expected);
    expect(logged().filter((line) => line.includes('frame times'))).toEqual([
      `MpvAdapter: no frame times for /v/a.ts: ${reason}`,
    ]);
  });

  it('is kept when libmpv contradicts the frame times: it says where seeks start reading, not which frames there are', async () => {
    const adapter = await MpvAdapter.create();
    mpv.times = frameTimesOf(PLAIN_SEGMENTS);
    shell.reply('video_frame_times', answerLater({ segments: shifted(PLAIN_SEGMENTS, 0.02), seekReadBack: 1.5 }));
    await settled(adapter.load('/v/a.ts'));
    expect(droppedLines()).toHaveLength(1);
    expect(adapter.getFrameTimes()).toBeNull();
    expect(readBacks()).toEqual([1.5]);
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
    expect(droppedLines()).toEqual([]);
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
    expect(droppedLines()).toEqual([]);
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
    expect(droppedLines()).toEqual([]);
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
    // The frames before the first one are no contradiction of the frame times.
    expect(droppedLines()).toEqual([]);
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

describe('frame times that libmpv contradicts', () => {
  /** Loads a file whose frames libmpv shows at `shown`, answering `segments` for it. */
  async function loadedWith(shown: number[], segments: FrameSegment[]): Promise<{ adapter: MpvAdapter; seen: Array<number | null> }> {
    const adapter = await MpvAdapter.create();
    const seen: Array<number | null> = [];
    adapter.onFrameTimesChange((frames) => seen.push(frames?.count ?? null));
    mpv.times = shown;
    mpv.fps = 25;
    mpv.duration = shown.at(-1)! + 0.04;
    shell.reply('video_frame_times', answerLater({ segments }));
    await settled(adapter.load('/v/a.avi'));
    return { adapter, seen };
  }

  /** Shows libmpv's frame `frame` as if the picture had been there all along. */
  function showing(frame: number): void {
    mpv.frame = frame;
    mpv.emit({ event: 'property-change', name: 'time-pos', data: mpv.time });
  }

  const PLAIN = frameTimesOf(PLAIN_SEGMENTS);
  // libmpv shows the variable-rate file; the list has its middle second at 25 fps instead of 24.
  const MIDDLE_AT_25: FrameSegment[] = [VFR_SEGMENTS[0], { start: 1, step: 1 / 25, count: 25 }, VFR_SEGMENTS[2]];

  it.each([
    [
      'that leave out frames, at a step over the gap',
      PLAIN,
      [{ start: 0, step: 1 / 25, count: 50 }, { start: 2.4, step: 1 / 25, count: 40 }],
      (adapter: MpvAdapter) => {
        adapter.seek(1.97);
        adapter.stepFrame(1);
      },
      'a step landed at 2 s, inside listed frame 49 from 1.96 s',
    ],
    [
      'that add frames before the first one shown',
      PLAIN,
      shifted(PLAIN_SEGMENTS, -0.12),
      () => undefined,
      'the first frame shown starts at 0 s, the first listed at -0.12 s',
    ],
    [
      'shifted half a frame earlier',
      PLAIN,
      shifted(PLAIN_SEGMENTS, -0.02),
      () => undefined,
      'the first frame shown starts at 0 s, the first listed at -0.02 s',
    ],
    [
      'shifted half a frame later, where the move to the first frame lands',
      PLAIN,
      shifted(PLAIN_SEGMENTS, 0.02),
      () => undefined,
      'the seek to the first frame landed at 0.04 s, inside listed frame 0 from 0.02 s',
    ],
    [
      'with a part at another rate, where an exact seek lands',
      frameTimesOf(VFR_SEGMENTS),
      MIDDLE_AT_25,
      (adapter: MpvAdapter) => adapter.seek(1.5),
      'an exact seek landed at 1.5 s, inside listed frame 42 from 1.48 s',
    ],
    [
      'with a part at another rate, where a back-step lands',
      frameTimesOf(VFR_SEGMENTS),
      MIDDLE_AT_25,
      (adapter: MpvAdapter) => {
        showing(36);
        adapter.stepFrame(-1);
      },
      'a back-step landed at 1.208333 s, inside listed frame 35 from 1.2 s',
    ],
  ])('%s are dropped once, and the rate counts the frames', async (_name, shown, segments, act, seen) => {
    const { adapter, seen: changes } = await loadedWith(shown, segments);
    act(adapter);
    await drain();
    expect(droppedLines()).toEqual([`MpvAdapter: frame times dropped for /v/a.avi: ${seen}`]);
    expect(adapter.getFrameTimes()).toBeNull();
    expect(changes.at(-1)).toBeNull();
    // From here on the rate counts: a back-step judged by it, and libmpv's own time for the frame shown.
    const from = mpv.frame;
    adapter.stepFrame(2);
    adapter.stepFrame(-1);
    await drain();
    expect(mpv.frame).toBe(from + 1);
    expect(adapter.getTime()).toBe(mpv.time);
    expect(droppedLines()).toHaveLength(1);
  });

  const EARLY = shifted(PLAIN_SEGMENTS, -0.12);
  const EARLY_SEEN = 'the first frame shown starts at 0 s, the first listed at -0.12 s';

  it.each([
    ['before', 'listed from the first frame shown', PLAIN_SEGMENTS, []],
    ['after', 'listed from the first frame shown', PLAIN_SEGMENTS, []],
    ['before', 'that add frames before the first one shown', EARLY, [EARLY_SEEN]],
    ['after', 'that add frames before the first one shown', EARLY, [EARLY_SEEN]],
  ])('judge the first frame shown, answered %s it is shown: %s', async (order, _name, segments, seen) => {
    const adapter = await MpvAdapter.create();
    mpv.times = PLAIN;
    shell.reply('libmpv|command', ({ name, args }) => {
      if (name === 'loadfile') setTimeout(() => mpv.fileLoaded(200), 5);
      return mpv.command(String(name), args as unknown[]);
    });
    const answerAfterMs = order === 'before' ? 20 : 400;
    shell.reply('video_frame_times', () => new Promise((resolve) => setTimeout(() => resolve({ segments }), answerAfterMs)));
    const loading = adapter.load('/v/a.avi');
    // Three steps go out as soon as the first frame is shown, before frame times answered later
    // come: where the picture then is does not count.
    await vi.advanceTimersByTimeAsync(50);
    await loading;
    adapter.stepFrame(3);
    await drain();
    expect(mpv.frame).toBe(3);
    expect(droppedLines()).toEqual(seen.map((line) => `MpvAdapter: frame times dropped for /v/a.avi: ${line}`));
    expect(adapter.getFrameTimes() === null).toBe(seen.length > 0);
  });

  it('judge the first frame shown even when it comes before the player names the load\'s entry', async () => {
    const adapter = await MpvAdapter.create();
    mpv.times = PLAIN;
    mpv.answersLate = true;
    shell.reply('libmpv|command', ({ name, args }) => {
      const answer = mpv.command(String(name), args as unknown[]);
      if (name === 'loadfile') mpv.fileLoaded();
      return answer;
    });
    shell.reply('video_frame_times', answerLater({ segments: EARLY }));
    await settled(adapter.load('/v/a.avi'));
    expect(droppedLines()).toEqual([`MpvAdapter: frame times dropped for /v/a.avi: ${EARLY_SEEN}`]);
  });

  it('hold at the end of a file whose audio outlasts the video: "time-pos" shows the audio\'s end there', async () => {
    const { adapter } = await loadedWith(PLAIN, PLAIN_SEGMENTS);
    mpv.timeAtEnd = 4.5;
    adapter.seek(30);
    await drain();
    expect([mpv.frame, adapter.getTime()]).toEqual([99, 4.5]);
    adapter.stepFrame(-1);
    adapter.stepFrame(1);
    adapter.stepFrame(1);
    await drain();
    expect([mpv.frame, adapter.getTime()]).toEqual([99, 4.5]);
    expect(droppedLines()).toEqual([]);
    expect(adapter.getFrameTimes()?.count).toBe(100);
  });
});
