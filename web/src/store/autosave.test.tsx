import { act, render, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { useBeforeClose } from '../shell/useBeforeClose';
import { FrameTimes } from '../player/frameTimes';
import { OFFSET_SEGMENTS } from '../test/frameFixtures';
import { installFakeShell } from '../test/fakeShell';
import { MarksAutosave, marksJson, useMarksAutosave } from './autosave';
import type { Mark } from './marks';
import { NativeMarksStore, type MarksStore } from './marksStore';
import { WorkspaceStore } from './workspaceStore';

const store = () => WorkspaceStore.getState();

class RecordingMarksStore implements MarksStore {
  readonly saves: Array<[string, Mark[]]> = [];
  failWith: unknown = null;

  async load(): Promise<unknown> {
    return [];
  }

  async save(videoPath: string, marks: Mark[]): Promise<void> {
    this.saves.push([videoPath, marks]);
    if (this.failWith !== null) throw this.failWith;
  }
}

function mountAutosave(marksStore: MarksStore) {
  const autosave = new MarksAutosave();
  const messages: string[] = [];
  const hook = renderHook(
    ({ loadedPath }: { loadedPath: string | null }) =>
      useMarksAutosave({ autosave, loadedPath, marksStore, showMessage: (message) => messages.push(message) }),
    { initialProps: { loadedPath: null as string | null }, wrapper: I18nProvider },
  );
  /** Plays the open flow of the application root for one video. */
  const open = (path: string, stored: unknown[]) => {
    act(() => {
      autosave.setSnapshot('');
      store().setVideoLoading(path);
    });
    hook.rerender({ loadedPath: null });
    act(() => {
      store().setVideoReady(60, 25);
      store().setMarks(stored);
      autosave.setSnapshot(marksJson(store().marks));
    });
    hook.rerender({ loadedPath: path });
  };
  return { autosave, messages, open, hook };
}

const edit = (id: string, note: string) => act(() => store().updateMarkNote(id, note));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  WorkspaceStore.setState(WorkspaceStore.getInitialState(), true);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('marks autosave', () => {
  it('writes a burst of edits once, 350 ms after the last one', async () => {
    const marksStore = new RecordingMarksStore();
    const { open } = mountAutosave(marksStore);
    open('/v/a.mp4', [{ id: 'a', timestamp: 1 }]);
    edit('a', 'o');
    await wait(100);
    edit('a', 'on');
    await wait(100);
    edit('a', 'one');
    await wait(349);
    expect(marksStore.saves).toEqual([]);
    await wait(1);
    expect(marksStore.saves).toEqual([['/v/a.mp4', [{ id: 'a', timestamp: 1, timecode: '00:00:01 #25', note: 'one' }]]]);
  });

  it('never writes back what it loaded, even when the stored marks needed cleaning', async () => {
    const marksStore = new RecordingMarksStore();
    const { open } = mountAutosave(marksStore);
    open('/v/a.mp4', [
      { id: 'a', timestamp: 1, timecode: 'stale' },
      { id: 'a', timestamp: 2 },
    ]);
    act(() => store().setFps(25));
    await wait(1_000);
    expect(marksStore.saves).toEqual([]);
  });

  it('does not write back timecodes counted again by the frame times that come after the marks', async () => {
    const marksStore = new RecordingMarksStore();
    const { open } = mountAutosave(marksStore);
    open('/v/a.mp4', [{ id: 'a', timestamp: 1.024222, timecode: '00:00:01 #26' }]);
    act(() => store().setFrameTimes(FrameTimes.from({ segments: OFFSET_SEGMENTS })));
    expect(store().marks[0].timecode).toBe('00:00:01 #30');
    await wait(1_000);
    expect(marksStore.saves).toEqual([]);
    edit('a', 'seen');
    await wait(350);
    expect(marksStore.saves).toEqual([
      ['/v/a.mp4', [{ id: 'a', timestamp: 1.024222, timecode: '00:00:01 #30', note: 'seen' }]],
    ]);
  });

  it('still writes an edit made before the frame times came, with their timecodes', async () => {
    const marksStore = new RecordingMarksStore();
    const { open } = mountAutosave(marksStore);
    open('/v/a.mp4', [{ id: 'a', timestamp: 1.024222 }]);
    edit('a', 'early');
    await wait(100);
    act(() => store().setFrameTimes(FrameTimes.from({ segments: OFFSET_SEGMENTS })));
    await wait(350);
    expect(marksStore.saves).toEqual([
      ['/v/a.mp4', [{ id: 'a', timestamp: 1.024222, timecode: '00:00:01 #30', note: 'early' }]],
    ]);
  });

  it('writes nothing for an edit undone within the delay', async () => {
    const marksStore = new RecordingMarksStore();
    const { open } = mountAutosave(marksStore);
    open('/v/a.mp4', [{ id: 'a', timestamp: 1, note: 'x' }]);
    edit('a', 'xy');
    await wait(200);
    edit('a', 'x');
    await wait(1_000);
    expect(marksStore.saves).toEqual([]);
  });

  it.each([
    ['while the video loads', () => store().setVideoLoading('/v/a.mp4'), '/v/a.mp4'],
    ['in the error state', () => store().setVideoError('boom'), '/v/a.mp4'],
    ['for marks that did not load', () => undefined, null],
  ])('stays disarmed %s', async (_name, change, loadedPath) => {
    const marksStore = new RecordingMarksStore();
    const { open, hook } = mountAutosave(marksStore);
    open('/v/a.mp4', [{ id: 'a', timestamp: 1 }]);
    act(() => change());
    hook.rerender({ loadedPath });
    act(() => store().setMarks([{ id: 'b', timestamp: 2 }]));
    await wait(1_000);
    expect(marksStore.saves).toEqual([]);
  });

  it('shows a failed save once and writes the whole list at the next change', async () => {
    const marksStore = new RecordingMarksStore();
    marksStore.failWith = 'disk full';
    const { open, messages } = mountAutosave(marksStore);
    open('/v/a.mp4', [{ id: 'a', timestamp: 1 }]);
    edit('a', 'one');
    await wait(350);
    expect(messages).toEqual(['笔记保存失败：disk full']);
    marksStore.failWith = null;
    await wait(1_000);
    expect(marksStore.saves).toHaveLength(1);
    edit('a', 'one');
    await wait(350);
    expect(marksStore.saves).toHaveLength(2);
    expect(messages).toHaveLength(1);
  });

  it('writes a change still in its delay when another video starts loading', async () => {
    const marksStore = new RecordingMarksStore();
    const { open } = mountAutosave(marksStore);
    open('/v/a.mp4', [{ id: 'a', timestamp: 1 }]);
    edit('a', 'last words');
    await wait(100);
    open('/v/b.mp4', [{ id: 'b', timestamp: 2 }]);
    expect(marksStore.saves).toEqual([
      ['/v/a.mp4', [{ id: 'a', timestamp: 1, timecode: '00:00:01 #25', note: 'last words' }]],
    ]);
    await wait(1_000);
    expect(marksStore.saves).toHaveLength(1);
  });

  it('does not let a late failure of the previous video write the next one back', async () => {
    const marksStore = new RecordingMarksStore();
    let failLater: (reason: unknown) => void = () => undefined;
    marksStore.save = vi.fn(() => new Promise<void>((_resolve, reject) => (failLater = reject)));
    const { open } = mountAutosave(marksStore);
    open('/v/a.mp4', [{ id: 'a', timestamp: 1 }]);
    edit('a', 'x');
    await wait(100);
    open('/v/b.mp4', [{ id: 'b', timestamp: 2 }]);
    await act(async () => failLater('disk full'));
    act(() => store().setFps(25));
    await wait(1_000);
    expect(marksStore.save).toHaveBeenCalledTimes(1);
  });
});

describe('window close', () => {
  const marksStore = new NativeMarksStore();

  function ClosingWorkspace({ autosave }: { autosave: MarksAutosave }) {
    useMarksAutosave({ autosave, loadedPath: '/v/a.mp4', marksStore, showMessage: () => undefined });
    useBeforeClose(() => autosave.flush());
    return null;
  }

  it('writes the save waiting in its delay before answering the close request', async () => {
    const shell = installFakeShell();
    const autosave = new MarksAutosave();
    render(<ClosingWorkspace autosave={autosave} />, { wrapper: I18nProvider });
    act(() => {
      store().setVideoLoading('/v/a.mp4');
      store().setVideoReady(10, 25);
      store().setMarks([{ id: 'a', timestamp: 1 }]);
      autosave.setSnapshot(marksJson(store().marks));
    });
    edit('a', 'closing');
    await act(async () => shell.emit('before-close', null));
    expect(shell.calls).toEqual([
      {
        cmd: 'save_marks',
        args: { videoPath: '/v/a.mp4', marks: [{ id: 'a', timestamp: 1, timecode: '00:00:01 #25', note: 'closing' }] },
      },
      { cmd: 'shell|close_ready', args: {} },
    ]);
  });
});
