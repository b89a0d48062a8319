import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from '../i18n/translate';
import { drain, FakeMpv } from '../test/fakeMpv';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { BACK_STEP_TIMEOUT_MS } from './backStep';
import { MpvAdapter } from './MpvAdapter';

let shell: FakeShell;
let mpv: FakeMpv;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
  setCurrentLanguage('en');
  shell = installFakeShell();
  mpv = new FakeMpv(shell);
});

afterEach(() => {
  vi.useRealTimers();
});

const logLines = () => shell.commandsNamed('frontend_log').map((call) => call.args.message);
const bridgeCalls = () => shell.calls.filter((call) => call.cmd.startsWith('libmpv|'));

async function startedAdapter(): Promise<MpvAdapter> {
  const adapter = await MpvAdapter.create();
  shell.calls.length = 0;
  return adapter;
}

/** Starts an adapter that already shows a loaded file at `frame`. */
async function adapterAt(frame: number, { playing = false } = {}): Promise<MpvAdapter> {
  const adapter = await startedAdapter();
  mpv.frame = frame;
  mpv.emit({ event: 'property-change', name: 'duration', data: mpv.duration });
  mpv.emit({ event: 'property-change', name: 'time-pos', data: mpv.time });
  mpv.emit({ event: 'property-change', name: 'pause', data: !playing });
  mpv.commands.length = 0;
  shell.calls.length = 0;
  return adapter;
}

describe('start-up', () => {
  it('builds the options, creates the player, subscribes, then sets the margins', async () => {
    shell.reply('runtime_mpv_options', () => ({
      vo: 'x11',
      volume: 42,
      mute: true,
      empty: null,
      list: [1],
      nested: { a: 1 },
    }));
    await MpvAdapter.create();
    expect(shell.calls.map((call) => call.cmd)).toEqual([
      'video_surface_id',
      'runtime_mpv_options',
      'libmpv|init',
      'libmpv|set_video_margin_ratio',
    ]);
    const init = shell.commandsNamed('libmpv|init')[0].args as {
      windowLabel: string;
      mpvConfig: { initialOptions: Record<string, unknown>; observedProperties: Record<string, string> };
    };
    expect(init.windowLabel).toBe('main');
    expect(Object.entries(init.mpvConfig.initialOptions)).toEqual([
      ['vo', 'x11'],
      ['hwdec', 'auto-safe'],
      ['keep-open', 'yes'],
      ['force-window', 'yes'],
      ['osc', 'no'],
      ['osd-level', '0'],
      ['input-default-bindings', 'no'],
      ['input-vo-keyboard', 'no'],
      ['hr-seek-framedrop', 'no'],
      ['pause', 'yes'],
      ['user-agent', 'Kestrino/0.1'],
      ['demuxer-lavf-o', 'advanced_editlist=1'],
      ['cache', 'no'],
      ['volume', 42],
      ['mute', true],
    ]);
    expect(Object.entries(init.mpvConfig.observedProperties)).toEqual([
      ['pause', 'flag'],
      ['time-pos', 'double'],
      ['duration', 'double'],
      ['container-fps', 'double'],
      ['estimated-vf-fps', 'double'],
      ['eof-reached', 'flag'],
    ]);
    expect(shell.listenerCount('mpv-event-main')).toBe(2);
    expect(shell.commandsNamed('libmpv|set_video_margin_ratio')[0].args).toEqual({
      windowLabel: 'main',
      ratio: { right: 0.26, bottom: 0.12 },
    });
  });

  it('gives a surface id to libmpv as the last word on "wid" and leaves the margins', async () => {
    shell.reply('video_surface_id', () => 77).reply('runtime_mpv_options', () => ({ wid: 5 }));
    await MpvAdapter.create();
    const init = shell.commandsNamed('libmpv|init')[0].args as { mpvConfig: { initialOptions: object } };
    expect(Object.entries(init.mpvConfig.initialOptions).at(-1)).toEqual(['wid', 77]);
    expect(shell.commandsNamed('libmpv|set_video_margin_ratio')).toEqual([]);
  });

  it('starts with the built-in options when the extra options cannot be read', async () => {
    shell.reply('runtime_mpv_options', () => {
      throw 'no such variable';
    });
    await MpvAdapter.create();
    const init = shell.commandsNamed('libmpv|init')[0].args as { mpvConfig: { initialOptions: object } };
    expect(Object.keys(init.mpvConfig.initialOptions)).toHaveLength(13);
  });

  it.each([
    ['a refused create', () => shell.reply('libmpv|init', () => { throw 'no display'; }), 'libmpv 初始化失败：no display'],
    ['a failed subscription', () => shell.listen.mockRejectedValueOnce('bus gone'), 'libmpv 初始化失败：bus gone'],
  ])('rejects with the start-up message after %s', async (_name, breakIt, message) => {
    setCurrentLanguage('zh-CN');
    breakIt();
    await expect(MpvAdapter.create()).rejects.toThrow(message);
  });

  it('gives up on a create that does not answer within 15 s', async () => {
    setCurrentLanguage('zh-CN');
    shell.reply('libmpv|init', () => new Promise(() => undefined));
    const created = MpvAdapter.create();
    const outcome = expect(created).rejects.toThrow('libmpv 初始化失败：libmpv 初始化超时（图形环境不可用？）');
    await vi.advanceTimersByTimeAsync(14_999);
    expect(shell.listenerCount('mpv-event-main')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
  });
});

describe('load', () => {
  it.each([
    ['a blank path', '  \t', 'Video path is empty'],
    ['an empty path', '', 'Video path is empty'],
  ])('refuses %s without a command', async (_name, path, message) => {
    const adapter = await startedAdapter();
    await expect(adapter.load(path)).rejects.toThrow(message);
    expect(bridgeCalls()).toEqual([]);
  });

  it('refuses after dispose', async () => {
    const adapter = await startedAdapter();
    await adapter.dispose();
    await expect(adapter.load('/v/a.mp4')).rejects.toThrow('Player has been disposed');
  });

  it('loads, then reads the metadata once the file is loaded, logging each stage', async () => {
    const adapter = await startedAdapter();
    mpv.fps = 29.97;
    mpv.duration = 12.5;
    // The frame times come later, with lines of their own.
    shell.reply('video_frame_times', () => new Promise(() => undefined));
    shell.reply('libmpv|command', ({ name, args }) => {
      if (name === 'loadfile') setTimeout(() => mpv.emit({ event: 'file-loaded' }), 100);
      return mpv.command(String(name), args as unknown[]);
    });
    const loaded = adapter.load(' /v/a.mp4');
    await vi.advanceTimersByTimeAsync(100);
    await loaded;
    expect(shell.commandsNamed('libmpv|command')[0].args).toEqual({
      windowLabel: 'main',
      name: 'loadfile',
      args: [' /v/a.mp4', 'replace'],
    });
    expect(logLines()).toEqual([
      'MpvAdapter.load:  /v/a.mp4',
      'MpvAdapter.load: loadfile command returned',
      'mpv event: start-file',
      'mpv event: file-loaded',
      'MpvAdapter.load: file-loaded=true',
      'MpvAdapter.load: metadata 12.5s 29.97fps',
    ]);
    expect([adapter.getDuration(), adapter.getFrameRate()]).toEqual([12.5, 29.97]);
  });

  it.each([
    [42, 'resolves'],
    [0, 'rejects'],
    [null, 'rejects'],
  ])('without "file-loaded" and a duration read as %o it %s after 20 s', async (duration, outcome) => {
    const adapter = await startedAdapter();
    if (duration === null) mpv.unavailable.add('duration');
    else mpv.duration = duration;
    const loaded = adapter.load('/v/a.mp4');
    const settled = vi.fn();
    loaded.then(settled, settled);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    if (outcome === 'resolves') await expect(loaded).resolves.toBeUndefined();
    else await expect(loaded).rejects.toThrow('Could not load video: /v/a.mp4');
  });

  it('does not take the previous file\'s duration and rate as proof of a load', async () => {
    const adapter = await startedAdapter();
    mpv.emit({ event: 'property-change', name: 'duration', data: 30 });
    mpv.emit({ event: 'property-change', name: 'container-fps', data: 50 });
    for (const name of ['duration', 'container-fps', 'estimated-vf-fps', 'time-pos']) mpv.unavailable.add(name);
    const loaded = expect(adapter.load('/v/broken.mp4')).rejects.toThrow('Could not load video: /v/broken.mp4');
    await vi.advanceTimersByTimeAsync(20_000);
    await loaded;
    expect([adapter.getTime(), adapter.getDuration(), adapter.getFrameRate()]).toEqual([0, 0, 25]);
  });

  it('ends the wait at once when the file ends with an error', async () => {
    const adapter = await startedAdapter();
    const errors: string[] = [];
    adapter.onError((message) => errors.push(message));
    mpv.unavailable.add('duration');
    shell.reply('libmpv|command', ({ name, args }) => {
      if (name === 'loadfile') setTimeout(() => mpv.fileFailed(), 50);
      return mpv.command(String(name), args as unknown[]);
    });
    const loaded = expect(adapter.load('/v/notes.txt.mp4')).rejects.toThrow('Could not load video: /v/notes.txt.mp4');
    await vi.advanceTimersByTimeAsync(50);
    await loaded;
    expect(errors).toEqual(['mpv playback failed. Check the video format or decoder.']);
    expect(logLines()).toContain('MpvAdapter.load: file-loaded=false');
    expect(logLines()).toContain('mpv event: end-file reason=error error=unrecognized file format');
  });

  it('passes on the bridge\'s refusal of "loadfile" as it is', async () => {
    const adapter = await startedAdapter();
    shell.reply('libmpv|command', () => {
      throw 'command refused';
    });
    await expect(adapter.load('/v/a.mp4')).rejects.toBe('command refused');
  });
});

describe('loads that follow one another', () => {
  /** libmpv as the model has it, with a hook run right after each "loadfile" is answered, before its file starts. */
  function afterEachLoadfile(hook: (path: string) => void): void {
    shell.reply('libmpv|command', ({ name, args }) => {
      if (name === 'loadfile') setTimeout(() => hook(String((args as unknown[])[0])), 0);
      return mpv.command(String(name), args as unknown[]);
    });
  }

  it('sends a new load at once while the one before still waits for its file, which then ends as superseded', async () => {
    const adapter = await startedAdapter();
    // The first file never opens (a pipe that nobody writes).
    const first = adapter.load('/v/hangs.mp4');
    const firstSettled = vi.fn();
    first.then(firstSettled, firstSettled);
    await vi.advanceTimersByTimeAsync(3_000);
    afterEachLoadfile((path) => {
      if (path === '/v/b.mp4') setTimeout(() => mpv.fileLoaded(30), 50);
    });
    const second = adapter.load('/v/b.mp4');
    await vi.advanceTimersByTimeAsync(0);
    expect(mpv.named('loadfile').map(([path]) => path)).toEqual(['/v/hangs.mp4', '/v/b.mp4']);
    expect(firstSettled).toHaveBeenCalledWith(undefined);
    await vi.advanceTimersByTimeAsync(100);
    await expect(second).resolves.toBeUndefined();
    expect(logLines()).toContain('MpvAdapter.load: file-loaded=true');
  });

  it.each([
    ['its file loading', { event: 'file-loaded' }],
    ['its file failing', { event: 'end-file', playlistEntryId: 1, reason: 'error', error: 'loading failed' }],
    ['its file reaching the end', { event: 'end-file', playlistEntryId: 1, reason: 'eof' }],
    ['its end of file', { event: 'property-change', name: 'eof-reached', data: true }],
  ])("does not take the older load's news of %s, late, for the newer one", async (_name, late) => {
    const adapter = await startedAdapter();
    const errors: string[] = [];
    const ended = vi.fn();
    adapter.onError((message) => errors.push(message));
    adapter.onEnded(ended);
    mpv.unavailable.add('duration');
    const first = adapter.load('/v/a.mp4');
    await vi.advanceTimersByTimeAsync(10);
    // The older file's news comes between the newer load's answer and the start of its file.
    afterEachLoadfile(() => mpv.emit(late));
    const second = adapter.load('/v/b.mp4');
    const secondSettled = vi.fn();
    second.then(secondSettled, secondSettled);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(secondSettled).not.toHaveBeenCalled();
    expect([errors, ended.mock.calls.length]).toEqual([[], 0]);
    mpv.unavailable.delete('duration');
    mpv.fileLoaded();
    await vi.advanceTimersByTimeAsync(0);
    await expect(second).resolves.toBeUndefined();
    await expect(first).resolves.toBeUndefined();
  });

  it('ends the newer load at once when its own file fails', async () => {
    const adapter = await startedAdapter();
    const errors: string[] = [];
    adapter.onError((message) => errors.push(message));
    mpv.unavailable.add('duration');
    void adapter.load('/v/a.mp4');
    await vi.advanceTimersByTimeAsync(10);
    const second = expect(adapter.load('/v/bad.mp4')).rejects.toThrow('Could not load video: /v/bad.mp4');
    await vi.advanceTimersByTimeAsync(10);
    mpv.fileFailed();
    await vi.advanceTimersByTimeAsync(0);
    await second;
    expect(errors).toEqual(['mpv playback failed. Check the video format or decoder.']);
  });

  it('takes a file-loaded that came before the newer load was answered as the older file\'s', async () => {
    const adapter = await startedAdapter();
    mpv.unavailable.add('duration');
    void adapter.load('/v/a.mp4');
    await vi.advanceTimersByTimeAsync(10);
    shell.reply('libmpv|command', ({ name, args }) => {
      // libmpv was still opening the older file when the newer "loadfile" reached it.
      if (name === 'loadfile') mpv.emit({ event: 'file-loaded' });
      return mpv.command(String(name), args as unknown[]);
    });
    const second = adapter.load('/v/b.mp4');
    const settled = vi.fn();
    second.then(settled, settled);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(settled).not.toHaveBeenCalled();
    mpv.unavailable.delete('duration');
    mpv.fileLoaded();
    await vi.advanceTimersByTimeAsync(0);
    await expect(second).resolves.toBeUndefined();
  });

  it.each([
    ['loading', () => mpv.fileLoaded(), 'resolves'],
    [
      'failing',
      () => {
        mpv.unavailable.add('duration');
        mpv.fileFailed();
      },
      'rejects',
    ],
  ])('takes the news of its own file %s that reaches the page before the player\'s answer', async (_name, news, outcome) => {
    const adapter = await startedAdapter();
    const errors: string[] = [];
    adapter.onError((message) => errors.push(message));
    mpv.answersLate = true;
    shell.reply('libmpv|command', ({ name, args }) => {
      const answer = mpv.command(String(name), args as unknown[]);
      if (name === 'loadfile') news();
      return answer;
    });
    const loaded = adapter.load('/v/a.mp4');
    const settled = vi.fn();
    loaded.then(settled, settled);
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toHaveBeenCalled();
    if (outcome === 'resolves') {
      await expect(loaded).resolves.toBeUndefined();
      expect(errors).toEqual([]);
    } else {
      await expect(loaded).rejects.toThrow('Could not load video: /v/a.mp4');
      expect(errors).toEqual(['mpv playback failed. Check the video format or decoder.']);
    }
  });

  it('keeps reporting the file shown when a newer load is refused', async () => {
    const adapter = await startedAdapter();
    const ended = vi.fn();
    adapter.onEnded(ended);
    afterEachLoadfile(() => mpv.fileLoaded());
    await drainedLoad(adapter.load('/v/a.mp4'));
    shell.reply('libmpv|command', () => {
      throw 'command refused';
    });
    await expect(adapter.load('/v/b.mp4')).rejects.toBe('command refused');
    mpv.fileEnded('eof');
    expect(ended).toHaveBeenCalledTimes(1);
  });

  it('drops the moves asked for while a file loads: they were meant for the file before it', async () => {
    const adapter = await adapterAt(100);
    const loaded = adapter.load('/v/b.mp4');
    await vi.advanceTimersByTimeAsync(10);
    adapter.stepFrame(1);
    adapter.stepFrame(-1);
    adapter.seek(3);
    adapter.refreshFrame();
    mpv.fileLoaded();
    await drain();
    await loaded;
    expect(mpv.commands.map(([name]) => name)).toEqual(['loadfile']);
    adapter.stepFrame(1);
    await drain();
    expect(mpv.commands.map(([name]) => name)).toEqual(['loadfile', 'frame-step']);
  });
});

/** Lets a load run to its end with every timer. */
async function drainedLoad(load: Promise<void>): Promise<void> {
  await drain();
  await load;
}

describe('transport', () => {
  it.each([
    // At 25 fps: past the end is the last frame's start, inside a frame is its start.
    [30, 45, 29.96],
    [30, -5, 0],
    [30, Number.NaN, 0],
    [30, 12.5, 12.48],
    [30, 12.48, 12.48],
    [0, 7, 7],
  ])('with duration %d a seek to %d goes exactly to %d', async (duration, wanted, target) => {
    const adapter = await startedAdapter();
    mpv.emit({ event: 'property-change', name: 'duration', data: duration });
    const times: number[] = [];
    adapter.onTimeUpdate((time) => times.push(time));
    adapter.seek(wanted);
    await drain();
    expect(mpv.named('seek')).toEqual([[target, 'absolute+exact']]);
    expect(adapter.getTime()).toBe(target);
    expect(times.at(-1)).toBe(target);
  });

  it.each([
    [10, 4],
    [0.1, 0.25],
    [Number.NaN, 0.25],
    [1.5, 1.5],
  ])('speed %d is set as %d', async (wanted, speed) => {
    const adapter = await startedAdapter();
    adapter.setSpeed(wanted);
    await drain();
    expect(shell.commandsNamed('libmpv|set_property').map((call) => call.args)).toEqual([
      { windowLabel: 'main', name: 'speed', value: speed },
    ]);
  });

  it('toggles with a log line and reports failures to the error listeners', async () => {
    const adapter = await startedAdapter();
    const errors: string[] = [];
    adapter.onError((message) => errors.push(message));
    adapter.toggle();
    await drain();
    expect(mpv.named('cycle')).toEqual([['pause']]);
    expect(logLines()).toEqual(['mpv: toggle pause']);
    shell.reply('libmpv|command', () => {
      throw 'mpv is gone';
    });
    adapter.toggle();
    await drain();
    expect(errors).toEqual(['mpv is gone']);
  });

  it('does nothing after dispose', async () => {
    const adapter = await startedAdapter();
    await adapter.dispose();
    shell.calls.length = 0;
    adapter.toggle();
    adapter.seek(3);
    adapter.setSpeed(2);
    adapter.refreshFrame();
    adapter.stepFrame(2);
    await drain();
    expect(bridgeCalls()).toEqual([]);
  });
});

describe('refreshFrame', () => {
  it('does nothing without a duration', async () => {
    const adapter = await startedAdapter();
    adapter.refreshFrame();
    await drain();
    expect(mpv.commands).toEqual([]);
  });

  it.each([
    ['paused in the middle', 120, false, 120 / 25],
    ['paused on the last frame', 250, false, 10 - 0.001],
    ['playing', 120, true, 120 / 25],
  ])('%s redraws the frame in place without stepping', async (_name, frame, playing, target) => {
    const adapter = await adapterAt(frame, { playing });
    adapter.refreshFrame();
    await drain();
    expect(mpv.commands).toEqual([['seek', [target, 'absolute+exact']]]);
    expect(mpv.frame).toBe(frame);
  });
});

describe('forward steps', () => {
  it.each([0.7, -0.4, 0, Number.NaN])('a request of %d frames does nothing', async (frames) => {
    const adapter = await adapterAt(10);
    adapter.stepFrame(frames);
    await drain();
    expect(bridgeCalls()).toEqual([]);
  });

  it('pauses first, reads where the picture stopped, then sends each step as the previous one shows its frame', async () => {
    const adapter = await adapterAt(10, { playing: true });
    const playback: boolean[] = [];
    adapter.onPlaybackChange((playing) => playback.push(playing));
    adapter.stepFrame(3);
    await drain();
    expect(bridgeCalls().map((call) => call.args.name)).toEqual([
      'pause',
      'time-pos',
      'frame-step',
      'frame-step',
      'frame-step',
    ]);
    expect(mpv.frame).toBe(13);
    expect(adapter.getTime()).toBe(13 / 25);
    // libmpv plays each step's frame, but the page never shows the player as playing.
    expect(playback).toEqual([false]);
  });

  it('shows libmpv playing on instead of stepping once the step has waited its 400 ms', async () => {
    const adapter = await adapterAt(10);
    const playback: boolean[] = [];
    adapter.onPlaybackChange((playing) => playback.push(playing));
    shell.reply('libmpv|command', ({ name }) => {
      if (name === 'frame-step') mpv.emit({ event: 'property-change', name: 'pause', data: false });
      return null;
    });
    adapter.stepFrame(1);
    await vi.advanceTimersByTimeAsync(390);
    expect(playback).toEqual([]);
    await vi.advanceTimersByTimeAsync(30);
    expect(playback).toEqual([true]);
  });

  it('lets each step land before the next one, whatever was read before the request', async () => {
    const adapter = await adapterAt(0);
    mpv.stepLatencyMs = 40;
    mpv.frame = 50;
    adapter.stepFrame(3);
    await drain();
    expect(mpv.frame).toBe(53);
    adapter.stepFrame(2);
    await drain();
    expect(mpv.frame).toBe(55);
  });

  it('waits 400 ms for each step at the last frame, where a step shows nothing', async () => {
    const adapter = await adapterAt(249);
    adapter.stepFrame(2);
    await vi.advanceTimersByTimeAsync(390);
    expect(mpv.named('frame-step')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30);
    expect(mpv.named('frame-step')).toHaveLength(2);
    await drain();
    expect(adapter.getTime()).toBe(249 / 25);
  });
});

describe('backward steps', () => {
  it('steps back frame by frame without the fallback when each step lands', async () => {
    const adapter = await adapterAt(100);
    adapter.stepFrame(-2.9);
    await drain();
    expect(mpv.named('frame-back-step')).toHaveLength(2);
    expect(mpv.named('seek')).toEqual([]);
    expect(mpv.frame).toBe(98);
  });

  it.each([
    // start, request, frames one back-step moves, offset of the reported numbers, end frame, seeks at most
    [100, -1, 2, 0, 99, 2],
    [100, -3, 2, 0, 97, 2],
    [0, -1, 0, 0, 0, 1],
    [2, -5, 1, 0, 0, 1],
    [1, -5, 3, 0, 0, 1],
    [0, -5, 0, 1, 0, 1],
  ])(
    'from frame %d a step of %d (back-step moving %d, numbers offset by %d) ends on frame %d',
    async (start, request, moves, offset, end, seeks) => {
      const adapter = await adapterAt(start);
      mpv.backStepFrames = moves;
      mpv.frameNumberOffset = offset;
      adapter.stepFrame(request);
      await drain();
      expect(mpv.frame).toBe(end);
      expect(mpv.named('seek').length).toBeGreaterThanOrEqual(1);
      expect(mpv.named('seek').length).toBeLessThanOrEqual(seeks);
      expect(adapter.getTime()).toBe(end / 25);
    },
  );

  it('judges by time without frame numbers and falls back to one exact seek', async () => {
    const adapter = await adapterAt(50);
    mpv.frameNumbersAvailable = false;
    mpv.backStepFrames = 0;
    adapter.stepFrame(-1);
    await vi.advanceTimersByTimeAsync(1_150);
    expect(mpv.named('seek')).toEqual([]);
    await drain();
    expect(mpv.named('seek')).toEqual([[49 / 25, 'absolute+exact']]);
    expect(mpv.frame).toBe(49);
  });

  it('reports a failed request and goes on with the next one', async () => {
    const adapter = await adapterAt(100);
    const errors: string[] = [];
    adapter.onError((message) => errors.push(message));
    shell.reply('libmpv|command', ({ name }) => {
      if (name === 'frame-back-step') throw 'back-step refused';
      mpv.commands.push([String(name), []]);
      return null;
    });
    adapter.stepFrame(-1);
    adapter.stepFrame(1);
    await drain();
    expect(errors).toEqual(['back-step refused']);
    expect(mpv.named('frame-step')).toHaveLength(1);
  });
});

describe('one queue for everything that moves the picture', () => {
  const SEEK_LATENCY_MS = 80;

  async function seekingAdapter(frame: number): Promise<MpvAdapter> {
    const adapter = await adapterAt(frame);
    mpv.seekLatencyMs = SEEK_LATENCY_MS;
    mpv.stepLatencyMs = 10;
    mpv.shown.length = 0;
    return adapter;
  }

  it.each([
    // what is asked for at once (seek targets in frames, 0.6 into the frame), the frames shown, seeks sent
    ['a step right after a seek', [['seek', 40], ['step', 1]], [40, 41], 1],
    ['two steps right after a seek', [['seek', 40], ['step', 1], ['step', 1]], [40, 41, 42], 1],
    ['a back-step right after a seek', [['seek', 40], ['step', -1]], [40, 39], 1],
    ['a back-step after a seek, then another seek', [['seek', 40], ['step', -1], ['seek', 120]], [40, 120], 2],
    ['a seek while steps wait', [['step', 1], ['step', 1], ['step', 1], ['seek', 70]], [101, 70], 1],
    ['a step after seeks that supersede a waiting one', [['seek', 10], ['seek', 20], ['seek', 30], ['step', 1]], [10, 30, 31], 2],
  ] as const)('%s lands in order', async (_name, requests, shown, seeks) => {
    const end = shown[shown.length - 1];
    const adapter = await seekingAdapter(100);
    for (const [kind, value] of requests) {
      if (kind === 'seek') adapter.seek((value + 0.6) / 25);
      else adapter.stepFrame(value);
    }
    await drain();
    expect(mpv.shown).toEqual(shown);
    expect(mpv.frame).toBe(end);
    expect(adapter.getTime()).toBe(end / 25);
    expect(mpv.named('seek')).toHaveLength(seeks);
  });

  it('never sends a frame step while a seek is under way', async () => {
    const adapter = await seekingAdapter(100);
    const sent: Array<[string, number]> = [];
    shell.reply('libmpv|command', ({ name, args }) => {
      sent.push([String(name), performance.now()]);
      return mpv.command(String(name), args as unknown[]);
    });
    adapter.seek(2);
    adapter.stepFrame(1);
    await drain();
    const seekAt = sent.find(([name]) => name === 'seek')![1];
    const stepAt = sent.find(([name]) => name === 'frame-step')![1];
    expect(stepAt - seekAt).toBeGreaterThanOrEqual(SEEK_LATENCY_MS);
    expect(mpv.frame).toBe(51);
  });

  it('backs a step off a seek as fast as off a still frame', async () => {
    const adapter = await seekingAdapter(100);
    const started = performance.now();
    adapter.seek(40 / 25);
    adapter.stepFrame(-1);
    await vi.advanceTimersByTimeAsync(2 * SEEK_LATENCY_MS + 20);
    expect(mpv.frame).toBe(39);
    expect(performance.now() - started).toBeLessThan(BACK_STEP_TIMEOUT_MS);
    expect(mpv.named('seek')).toHaveLength(1);
  });

  it('runs a load after the motion under way and drops the steps waiting for the old file', async () => {
    const adapter = await seekingAdapter(100);
    shell.reply('libmpv|command', ({ name, args }) => {
      if (name === 'loadfile') setTimeout(() => mpv.emit({ event: 'file-loaded' }), 5);
      return mpv.command(String(name), args as unknown[]);
    });
    adapter.stepFrame(1);
    adapter.stepFrame(1);
    const loaded = adapter.load('/v/b.mp4');
    mpv.emit({ event: 'playback-restart' });
    await drain();
    await loaded;
    expect(mpv.commands.map(([name]) => name)).toEqual(['frame-step', 'loadfile']);
  });

  it('sends only the newest of the loads asked for while a motion is under way', async () => {
    const adapter = await seekingAdapter(100);
    shell.reply('libmpv|command', ({ name, args }) => {
      if (name === 'loadfile') setTimeout(() => mpv.fileLoaded(), 5);
      return mpv.command(String(name), args as unknown[]);
    });
    adapter.stepFrame(1);
    const first = adapter.load('/v/a.mp4');
    const second = adapter.load('/v/b.mp4');
    await drain();
    await Promise.all([first, second]);
    expect(mpv.commands).toEqual([
      ['frame-step', []],
      ['loadfile', ['/v/b.mp4', 'replace']],
    ]);
  });

  it('asks for a property libmpv lacks only once', async () => {
    const adapter = await adapterAt(10);
    mpv.backStepFrames = 2;
    adapter.stepFrame(-1);
    adapter.stepFrame(-1);
    await drain();
    const asked = shell.commandsNamed('libmpv|get_property').map((call) => call.args.name);
    expect(asked.filter((name) => name === 'frame-number')).toHaveLength(1);
    expect(mpv.frame).toBe(8);
  });

  it('holds the picture still for a capture asked for during a burst of steps', async () => {
    const adapter = await adapterAt(10);
    mpv.stepLatencyMs = 10;
    mpv.existingFiles.add('/shot.png');
    adapter.stepFrame(1);
    adapter.stepFrame(1);
    const seen = adapter.whenStill(async () => {
      const time = adapter.getTime();
      await adapter.screenshot('/shot.png');
      return [time, mpv.frame];
    });
    adapter.stepFrame(1);
    await drain();
    expect(await seen).toEqual([12 / 25, 12]);
    expect(mpv.frame).toBe(13);
  });
});

describe('property changes and events', () => {
  it.each([
    [{ name: 'pause', data: null }, false],
    [{ name: 'pause', data: false }, true],
    [{ name: 'pause', data: true }, false],
  ])('%o sets playing to %s', async (change, playing) => {
    const adapter = await startedAdapter();
    const seen: boolean[] = [];
    adapter.onPlaybackChange((value) => seen.push(value));
    mpv.emit({ event: 'property-change', ...change });
    expect(seen).toEqual([playing]);
  });

  it.each([
    ['duration', -3, 'getDuration', 0],
    ['duration', 'x', 'getDuration', 0],
    ['container-fps', 0, 'getFrameRate', 25],
    ['container-fps', 59.94, 'getFrameRate', 59.94],
    ['estimated-vf-fps', 30, 'getFrameRate', 25],
    ['time-pos', 4.2, 'getTime', 4.2],
    ['speed', 2, 'getTime', 0],
  ] as const)('%s = %o leaves %s at %d', async (name, data, getter, value) => {
    const adapter = await startedAdapter();
    mpv.emit({ event: 'property-change', name, data });
    expect(adapter[getter]()).toBe(value);
  });

  it('reports the end of a file once until the next file starts', async () => {
    const adapter = await startedAdapter();
    const ended = vi.fn();
    adapter.onEnded(ended);
    mpv.emit({ event: 'property-change', name: 'eof-reached', data: false });
    expect(ended).not.toHaveBeenCalled();
    mpv.emit({ event: 'property-change', name: 'eof-reached', data: true });
    mpv.emit({ event: 'end-file', reason: 'eof' });
    expect(ended).toHaveBeenCalledTimes(1);
    mpv.emit({ event: 'start-file' });
    mpv.emit({ event: 'end-file', reason: 'eof' });
    expect(ended).toHaveBeenCalledTimes(2);
    expect(logLines()).toContain('mpv event: end-file reason=eof error=undefined');
  });

  it('stops reporting to a removed ended listener', async () => {
    const adapter = await startedAdapter();
    const ended = vi.fn();
    adapter.onEnded(ended)();
    mpv.emit({ event: 'end-file', reason: 'eof' });
    expect(ended).not.toHaveBeenCalled();
  });
});

describe('screenshot', () => {
  it.each([
    [1, 'resolves'],
    [30, 'resolves'],
    [null, 'rejects'],
  ])('with the file appearing at check %o it %s', async (appearsAt, outcome) => {
    const adapter = await startedAdapter();
    let checks = 0;
    shell.reply('file_exists', () => {
      checks += 1;
      return checks === appearsAt;
    });
    const shot = adapter.screenshot('/d/s/m.png.incoming.png');
    const result =
      outcome === 'resolves'
        ? expect(shot).resolves.toBeUndefined()
        : expect(shot).rejects.toThrow('Screenshot file was not created');
    await drain();
    await result;
    expect(mpv.named('screenshot-to-file')).toEqual([['/d/s/m.png.incoming.png', 'video']]);
    expect(checks).toBe(appearsAt ?? 30);
  });

  it('waits for a running step sequence before capturing', async () => {
    const adapter = await adapterAt(10);
    mpv.existingFiles.add('/shot.png');
    adapter.stepFrame(3);
    const shot = adapter.screenshot('/shot.png');
    await drain();
    await shot;
    expect(mpv.commands.map(([name]) => name)).toEqual(['frame-step', 'frame-step', 'frame-step', 'screenshot-to-file']);
    expect(mpv.frame).toBe(13);
  });
});

describe('dispose', () => {
  it('unsubscribes before destroying the player, once', async () => {
    const adapter = await startedAdapter();
    await adapter.dispose();
    await adapter.dispose();
    expect(shell.listenerCount('mpv-event-main')).toBe(0);
    expect(shell.commandsNamed('libmpv|destroy')).toEqual([{ cmd: 'libmpv|destroy', args: { windowLabel: 'main' } }]);
  });

  it('lets a pending load run out to its time-out', async () => {
    const adapter = await startedAdapter();
    mpv.unavailable.add('duration');
    const loaded = expect(adapter.load('/v/a.mp4')).rejects.toThrow('Could not load video');
    await vi.advanceTimersByTimeAsync(10);
    await adapter.dispose();
    await vi.advanceTimersByTimeAsync(20_000);
    await loaded;
  });
});
