// The root with the real dialogs and flows: the roads that cross from a view
// through the root into a dialog or a flow and back.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WorkspaceStore } from '../store/workspaceStore';
import { writeRecent } from '../store/recent';
import { prepareRootTest, renderRoot, settle, ShellWorld } from '../test/rootTestHarness';

const store = () => WorkspaceStore.getState();
const toastText = () => document.querySelector('.toast')?.firstChild?.textContent ?? null;
let world: ShellWorld;

beforeEach(() => {
  prepareRootTest();
  world = new ShellWorld();
});

afterEach(() => {
  vi.useRealTimers();
});

async function startedRoot() {
  renderRoot();
  await settle();
}

const openMenuItem = async (item: string) => {
  fireEvent.click(screen.getByLabelText('Open'));
  fireEvent.click(screen.getByRole('menuitem', { name: item }));
  await settle();
};

describe('the root with its dialogs and flows', () => {
  it('opens a video from the recent dialog, which closes and lets the frame be redrawn', async () => {
    writeRecent([{ path: '/v/a.mp4', name: 'a.mp4', isDir: false, openedAt: 1 }]);
    await startedRoot();
    await openMenuItem('Recent');
    await settle(200);
    expect(document.querySelector('.app')?.className).toBe('app is-covered');
    fireEvent.click(document.querySelector('.recent-open') as Element);
    await settle();
    expect([store().status, document.querySelector('.recent-dialog'), document.querySelector('.app')?.className]).toEqual([
      'ready',
      null,
      'app',
    ]);
    world.mpv.commands.length = 0;
    await settle(120);
    expect(world.mpv.named('seek')).toHaveLength(1);
  });

  it('falls back to the in-app picker, which opens the chosen file from the folder of nothing open yet', async () => {
    world.shell.reply('pick_video_file', () => ({ available: false, path: null, error: null }));
    world.shell.reply('list_videos', () => ({
      path: '/home/u',
      parent: '/home',
      entries: [{ name: 'clip.mp4', path: '/home/u/clip.mp4', isDir: false }],
    }));
    await startedRoot();
    await openMenuItem('Video file');
    expect(world.calls('list_videos')).toEqual([{ path: null }]);
    fireEvent.click(screen.getByRole('button', { name: /clip\.mp4/ }));
    await settle();
    expect([store().videoPath, document.querySelector('.picker')]).toEqual(['/home/u/clip.mp4', null]);
  });

  it('adds a mark with its screenshot from the M key and saves it', async () => {
    world.shell.reply('screenshot_path', ({ markId }) => `/data/screenshots/k/${String(markId)}.png`);
    await startedRoot();
    writeRecent([{ path: '/v/a.mp4', name: 'a.mp4', isDir: false, openedAt: 1 }]);
    await openMenuItem('Recent');
    fireEvent.click(document.querySelector('.recent-open') as Element);
    await settle(200);
    world.shell.reply('file_exists', () => true);
    fireEvent.keyDown(window, { key: 'm', code: 'KeyM' });
    await settle(400);
    const [mark] = store().marks;
    expect(mark.screenshot).toBe(`/data/screenshots/k/${mark.id}.png`);
    expect(world.calls('finalize_screenshot')).toEqual([
      { source: `/data/screenshots/k/${mark.id}.png.incoming.png`, target: `/data/screenshots/k/${mark.id}.png` },
    ]);
    expect(document.querySelectorAll('.mark-item.is-active')).toHaveLength(1);
    const saved = world.calls('save_marks').at(-1) as { marks: Array<{ screenshot?: string }> };
    expect(saved.marks[0].screenshot).toBe(mark.screenshot);
  });

  it('exports into the export folder and says where', async () => {
    window.localStorage.setItem('kestrino.exportDir', '/home/u/out');
    world.shell.reply('path_is_dir', ({ path }) => path === '/home/u/out');
    world.shell.reply('file_exists', () => false);
    await startedRoot();
    writeRecent([{ path: '/v/Clip.Final.mkv', name: 'Clip.Final.mkv', isDir: false, openedAt: 1 }]);
    await openMenuItem('Recent');
    fireEvent.click(document.querySelector('.recent-open') as Element);
    await settle(200);
    act(() => store().addMark());
    fireEvent.click(screen.getByRole('button', { name: /Export/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Export Markdown' }));
    await settle();
    expect(world.calls('export_markdown')).toEqual([
      { videoPath: '/v/Clip.Final.mkv', marks: store().marks, target: '/home/u/out/Clip.Final-notes.md' },
    ]);
    expect(toastText()).toBe('Exported to /home/u/out/Clip.Final-notes.md');
  });
});

describe('while a video loads', () => {
  const drop = (path: string) =>
    act(async () => {
      world.shell.emit('drag-drop', { type: 'drop', paths: [path], position: { x: 0, y: 0 } });
      await vi.advanceTimersByTimeAsync(0);
    });
  const press = (init: KeyboardEventInit) => fireEvent.keyDown(window, init);
  const moves = () => world.mpv.commands.filter(([name]) => name !== 'loadfile').map(([name]) => name);

  /** /v/a.mp4 ready on frame 100, then /v/b.mp4 loading; its first frame comes 40 ms after "file-loaded", as usual. */
  async function loadingAfterA() {
    world.firstFrameAfterMs = 40;
    world.shell.reply('screenshot_path', ({ markId }) => `/data/screenshots/k/${String(markId)}.png`);
    world.shell.reply('file_exists', () => true);
    await startedRoot();
    await drop('/v/a.mp4');
    await settle(200);
    act(() => world.mpv.emit({ event: 'property-change', name: 'time-pos', data: 4 }));
    world.mpv.frame = 100;
    world.held.add('/v/b.mp4');
    await drop('/v/b.mp4');
    expect(store().status).toBe('loading');
    world.mpv.commands.length = 0;
  }

  async function finishB() {
    await act(async () => world.finishLoad('/v/b.mp4'));
    await settle(1_000);
    expect([store().status, store().videoPath]).toEqual(['ready', '/v/b.mp4']);
  }

  it('M adds no mark, neither now nor once the new video is ready', async () => {
    await loadingAfterA();
    press({ key: 'm', code: 'KeyM' });
    await settle();
    expect(toastText()).toBe('Open a video first.');
    await finishB();
    expect(store().marks).toEqual([]);
    expect(world.mpv.named('screenshot-to-file')).toEqual([]);
    expect(world.calls('save_marks')).toEqual([]);
  });

  it('the player keys do nothing to the new video, which starts on its first frame', async () => {
    await loadingAfterA();
    for (const init of [
      { code: 'ArrowRight' },
      { code: 'ArrowRight', shiftKey: true },
      { code: 'ArrowLeft' },
      { code: 'KeyJ' },
      { code: 'KeyL' },
      { code: 'Space' },
      { code: 'KeyK' },
    ]) {
      expect(press(init)).toBe(false);
    }
    await finishB();
    expect(moves()).toEqual([]);
    expect([world.mpv.frame, store().currentTime]).toEqual([0, 0]);
    press({ code: 'ArrowRight' });
    await settle(1_000);
    expect(world.mpv.frame).toBe(1);
  });

  it('a video opened while another one hangs in its opening loads at once', async () => {
    await startedRoot();
    world.held.add('/v/pipe.mp4');
    await drop('/v/pipe.mp4');
    await settle(3_000);
    expect(store().status).toBe('loading');
    await drop('/v/b.mp4');
    await settle(100);
    expect(world.loadedFiles()).toEqual(['/v/pipe.mp4', '/v/b.mp4']);
    expect([store().status, store().videoPath]).toEqual(['ready', '/v/b.mp4']);
    await settle(20_000);
    expect([store().status, store().videoPath, toastText()]).toEqual(['ready', '/v/b.mp4', null]);
  });
});
