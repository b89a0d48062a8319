import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from '../i18n/translate';
import { MpvAdapter } from '../player/MpvAdapter';
import { createMark, type Mark } from '../store/marks';
import { initialWorkspaceState, WorkspaceStore } from '../store/workspaceStore';
import { drain, FakeMpv } from '../test/fakeMpv';
import { frameTimesOf, VFR_RATE, VFR_SEGMENTS } from '../test/frameFixtures';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { addMarkWithScreenshot, captureScreenshot, screenshotSaved, screenshotToAnnotate } from './capture';

const VIDEO = '/videos/clip.mp4';
const shotOf = (markId: string) => `/data/screenshots/k/${markId}.png`;
const incomingOf = (markId: string) => `${shotOf(markId)}.incoming.png`;

let shell: FakeShell;
let mpv: FakeMpv;
let adapter: MpvAdapter;
let messages: string[];
const notify = (message: string) => messages.push(message);
const store = () => WorkspaceStore.getState();

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
  setCurrentLanguage('en');
  shell = installFakeShell();
  mpv = new FakeMpv(shell);
  shell.reply('screenshot_path', ({ markId }) => shotOf(String(markId)));
  adapter = await MpvAdapter.create();
  shell.calls.length = 0;
  messages = [];
  WorkspaceStore.setState(initialWorkspaceState);
});

afterEach(() => {
  vi.useRealTimers();
});

function readyVideo(marks: Mark[] = []): void {
  store().setVideoLoading(VIDEO);
  store().setVideoReady(10, 25);
  store().setMarks(marks);
}

/** The player writes every capture it is asked for. */
function playerWritesCaptures(): void {
  shell.reply('file_exists', () => true);
}

const nativeCalls = () =>
  shell.calls.filter((call) => !call.cmd.startsWith('libmpv|') && call.cmd !== 'file_exists' && call.cmd !== 'frontend_log');

/** Runs the player's polling to its end; the outcome is held so that a rejection is never left unhandled. */
async function settle<T>(promise: Promise<T>): Promise<T> {
  const outcome = promise.then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );
  await drain();
  const result = await outcome;
  if (!result.ok) throw result.error;
  return result.value;
}

describe('captureScreenshot', () => {
  it('captures beside the target, finalizes it and sets the mark screenshot', async () => {
    const mark = createMark(1, 25);
    readyVideo([mark]);
    playerWritesCaptures();
    await expect(settle(captureScreenshot(adapter, mark.id, VIDEO))).resolves.toBe(shotOf(mark.id));
    expect(mpv.named('screenshot-to-file')).toEqual([[incomingOf(mark.id), 'video']]);
    expect(nativeCalls()).toEqual([
      { cmd: 'screenshot_path', args: { videoPath: VIDEO, markId: mark.id } },
      { cmd: 'finalize_screenshot', args: { source: incomingOf(mark.id), target: shotOf(mark.id) } },
    ]);
    expect(store().marks[0].screenshot).toBe(shotOf(mark.id));
  });

  it('fails without cleaning when no target path is given', async () => {
    shell.reply('screenshot_path', () => {
      throw '视频路径为空';
    });
    await expect(settle(captureScreenshot(adapter, 'm1', VIDEO))).rejects.toBe('视频路径为空');
    expect(nativeCalls().map((call) => call.cmd)).toEqual(['screenshot_path']);
    expect(mpv.named('screenshot-to-file')).toEqual([]);
  });

  it.each([
    ['the player writes no file', () => undefined, 'Screenshot file was not created'],
    [
      'finalizing fails',
      () => {
        playerWritesCaptures();
        shell.reply('finalize_screenshot', () => {
          throw '写入截图失败';
        });
      },
      '写入截图失败',
    ],
  ])('discards the capture when %s and keeps the earlier screenshot', async (_case, arrange, error) => {
    const mark = { ...createMark(1, 25), screenshot: '/old.png' };
    readyVideo([mark]);
    arrange();
    shell.reply('discard_screenshot_temp', () => {
      throw 'ignored';
    });
    await expect(settle(captureScreenshot(adapter, mark.id, VIDEO))).rejects.toBe(error);
    expect(shell.commandsNamed('discard_screenshot_temp')).toEqual([
      { cmd: 'discard_screenshot_temp', args: { path: incomingOf(mark.id) } },
    ]);
    expect(store().marks[0].screenshot).toBe('/old.png');
  });

  it('changes no mark of a video opened meanwhile', async () => {
    const mark = createMark(1, 25);
    readyVideo([mark]);
    playerWritesCaptures();
    const capture = captureScreenshot(adapter, mark.id, VIDEO);
    store().setVideoLoading('/videos/other.mp4');
    store().setVideoReady(10, 25);
    store().setMarks([createMark(2, 25)]);
    await expect(settle(capture)).resolves.toBe(shotOf(mark.id));
    expect(store().marks.map((each) => each.screenshot)).toEqual([undefined]);
  });

  it('asks nothing of the native side without a player', async () => {
    await expect(captureScreenshot(null, 'm1', VIDEO)).rejects.toBe('Player is not ready yet.');
    expect(shell.calls).toEqual([]);
  });
});

describe('addMarkWithScreenshot', () => {
  it.each(['empty', 'loading', 'error'] as const)('adds nothing while the status is %s', async (status) => {
    WorkspaceStore.setState({ status, videoPath: status === 'empty' ? null : VIDEO });
    await addMarkWithScreenshot({ adapter, notify });
    expect(messages).toEqual(['Open a video first.']);
    expect(store().marks).toEqual([]);
    expect(shell.calls).toEqual([]);
  });

  it('adds nothing when asked while a video loads, also once that video is ready', async () => {
    store().setVideoLoading(VIDEO);
    playerWritesCaptures();
    const loaded = adapter.load(VIDEO);
    const marked = addMarkWithScreenshot({ adapter, notify });
    await vi.advanceTimersByTimeAsync(10);
    mpv.fileLoaded(40);
    await loaded;
    store().setVideoReady(10, 25);
    await settle(marked);
    expect(messages).toEqual(['Open a video first.']);
    expect([store().marks, mpv.named('screenshot-to-file')]).toEqual([[], []]);
  });

  it('adds the mark at the current time with its screenshot', async () => {
    readyVideo();
    store().setTime(2);
    playerWritesCaptures();
    await settle(addMarkWithScreenshot({ adapter, notify }));
    const [mark] = store().marks;
    expect(mark).toMatchObject({ timestamp: 2, screenshot: shotOf(mark.id) });
    expect(store().activeMarkId).toBe(mark.id);
    expect(messages).toEqual([]);
  });

  it('takes the time and the picture of the frame the steps asked for before it land on', async () => {
    readyVideo();
    mpv.emit({ event: 'property-change', name: 'duration', data: 10 });
    mpv.frame = 50;
    mpv.stepLatencyMs = 15;
    adapter.onTimeUpdate(store().setTime);
    playerWritesCaptures();
    const captured: number[] = [];
    shell.reply('libmpv|command', ({ name, args }) => {
      if (name === 'screenshot-to-file') captured.push(mpv.frame);
      return mpv.command(String(name), args as unknown[]);
    });
    for (let i = 0; i < 3; i += 1) adapter.stepFrame(1);
    const marked = addMarkWithScreenshot({ adapter, notify });
    adapter.stepFrame(1);
    await settle(marked);
    await drain();
    expect(store().marks.map((mark) => mark.timestamp)).toEqual([53 / 25]);
    expect(store().marks[0].timecode).toBe('00:00:02 #53');
    expect(captured).toEqual([53]);
    expect(mpv.frame).toBe(54);
  });

  it('marks the frame a seek inside it shows, by that frame\'s time and number, in a variable-rate file', async () => {
    mpv.times = frameTimesOf(VFR_SEGMENTS);
    mpv.fps = VFR_RATE;
    mpv.duration = 3;
    const captured: number[] = [];
    shell.reply('video_frame_times', () => ({ segments: VFR_SEGMENTS }));
    shell.reply('libmpv|command', ({ name, args }) => {
      if (name === 'loadfile') setTimeout(() => mpv.fileLoaded(), 5);
      if (name === 'screenshot-to-file') captured.push(mpv.frame);
      return mpv.command(String(name), args as unknown[]);
    });
    adapter.onTimeUpdate(store().setTime);
    adapter.onFrameTimesChange(store().setFrameTimes);
    store().setVideoLoading(VIDEO);
    await settle(adapter.load(VIDEO));
    store().setVideoReady(3, VFR_RATE);
    playerWritesCaptures();
    store().setTime(1.06);
    adapter.seek(1.06);
    await settle(addMarkWithScreenshot({ adapter, notify }));
    expect(store().marks.map((mark) => [mark.timestamp, mark.timecode])).toEqual([[1 + 1 / 24, '00:00:01 #31']]);
    expect(captured).toEqual([31]);
  });

  it('keeps the new mark without a screenshot when the player writes no file', async () => {
    readyVideo();
    await settle(addMarkWithScreenshot({ adapter, notify }));
    expect(messages).toEqual(['Screenshot failed: Screenshot file was not created']);
    expect(store().marks).toHaveLength(1);
    expect(store().marks[0]).not.toHaveProperty('screenshot');
    expect(shell.commandsNamed('discard_screenshot_temp')).toHaveLength(1);
  });
});

describe('screenshotToAnnotate', () => {
  it('takes a mark with a screenshot as it is, without a capture', async () => {
    const mark = { ...createMark(1, 25), screenshot: '/shot.png' };
    readyVideo([mark]);
    await expect(screenshotToAnnotate(mark, { adapter, notify })).resolves.toEqual(mark);
    expect(shell.calls).toEqual([]);
  });

  it('captures the frame shown now for a mark without one, leaving the player where it is', async () => {
    const mark = createMark(1, 25);
    readyVideo([mark]);
    mpv.frame = 100;
    playerWritesCaptures();
    const editing = await settle(screenshotToAnnotate(mark, { adapter, notify }));
    expect(editing).toEqual({ ...mark, screenshot: shotOf(mark.id) });
    expect(mpv.named('seek')).toEqual([]);
    expect(mpv.frame).toBe(100);
  });

  it('opens nothing when the capture fails', async () => {
    const mark = createMark(1, 25);
    readyVideo([mark]);
    await expect(settle(screenshotToAnnotate(mark, { adapter, notify }))).resolves.toBeNull();
    expect(messages).toEqual(['Screenshot failed: Screenshot file was not created']);
  });

  it('opens nothing without a screenshot and without a video', async () => {
    await expect(screenshotToAnnotate(createMark(1, 25), { adapter, notify })).resolves.toBeNull();
    expect(shell.calls).toEqual([]);
    expect(messages).toEqual([]);
  });
});

it('a saved annotation keeps the mark and its path as they were', () => {
  const mark = { ...createMark(1, 25), screenshot: '/shot.png' };
  readyVideo([mark]);
  const before = store().marks;
  screenshotSaved(mark);
  expect(store().marks).toEqual(before);
});
