import '../test/rootMocks';
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WorkspaceStore } from '../store/workspaceStore';
import { flowDoubles, rendered } from '../test/rootDoubles';
import { reloadPage } from './reload';
import { startPlayerEarly } from './usePlayerStart';
import { prepareRootTest, renderRoot, settle, ShellWorld } from '../test/rootTestHarness';


const store = () => WorkspaceStore.getState();
const app = () => document.querySelector('.app') as HTMLElement;
const toast = () => document.querySelector('.toast');

beforeEach(() => {
  prepareRootTest();
  vi.mocked(reloadPage).mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

/** A root inside the shell whose player has started and which shows /v/a.mp4. */
async function rootWithVideo(world = new ShellWorld()) {
  renderRoot();
  await settle();
  await act(() => rendered.RecentDialog.onSelect({ path: '/v/a.mp4', name: 'a.mp4', isDir: false, openedAt: 1 }));
  await settle();
  expect(store().status).toBe('ready');
  world.mpv.commands.length = 0;
  world.shell.calls.length = 0;
  return world;
}

describe('in a plain browser', () => {
  it('lays out the window, starts nothing and says why in the toast', async () => {
    const { container } = renderRoot();
    await settle();
    expect([...container.querySelectorAll('.app > *')].map((element) => element.className)).toEqual([
      'topbar',
      'workspace',
      'controls',
      'toast',
    ]);
    expect(toast()?.getAttribute('role')).toBe('alert');
    expect(toast()?.textContent).toContain('browser preview');
    expect(screen.getByLabelText('Video surface').className).toBe('stage stage--empty');
    expect((screen.getByTitle('Mark (M)') as HTMLButtonElement).disabled).toBe(true);
  });

  it('answers every open with "notReady"', async () => {
    renderRoot();
    await settle();
    await act(() => rendered.RecentDialog.onSelect({ path: '/v/a.mp4', name: 'a.mp4', isDir: false, openedAt: 1 }));
    expect(toast()?.textContent).toContain('Player is not ready yet.');
    expect(store().status).toBe('empty');
  });
});

describe('start-up inside the shell', () => {
  it('migrates, fetches the announcements, starts the player, then asks for the start-up video once', async () => {
    const world = new ShellWorld();
    renderRoot();
    await settle();
    const commands = world.shell.calls.map((call) => call.cmd);
    expect(commands.slice(0, 3)).toEqual(['migrate_local_data', 'announcements_fetch', 'video_surface_id']);
    expect(commands.indexOf('initial_video')).toBeGreaterThan(commands.indexOf('libmpv|init'));
    expect(commands.filter((cmd) => cmd === 'initial_video')).toHaveLength(1);
    expect(world.shell.listen.mock.calls.map(([event]) => event)).toEqual(
      expect.arrayContaining(['before-close', 'drag-drop', 'mpv-event-main']),
    );
    expect(toast()).toBeNull();
    expect((screen.getByTitle('Mark (M)') as HTMLButtonElement).disabled).toBe(true);
  });

  it('takes the player started before the first render: one start, then the start-up video', async () => {
    const world = new ShellWorld();
    world.shell.reply('initial_video', () => '/v/a.mp4');
    startPlayerEarly();
    renderRoot();
    await settle();
    const commands = world.shell.calls.map((call) => call.cmd);
    expect(commands[0]).toBe('video_surface_id');
    expect(world.shell.commandsNamed('libmpv|init')).toHaveLength(1);
    expect(commands.indexOf('initial_video')).toBeGreaterThan(commands.indexOf('libmpv|init'));
    expect(world.loadedFiles()).toEqual(['/v/a.mp4']);
    expect(store().status).toBe('ready');
  });

  it('shows the failure of the player started before the first render as its own', async () => {
    const world = new ShellWorld();
    world.shell.reply('libmpv|init', () => {
      throw 'no display';
    });
    startPlayerEarly();
    renderRoot();
    await settle();
    expect(document.querySelector('.init-banner-text')?.firstChild?.textContent).toBe(
      'Player initialization failed: libmpv initialization failed: no display',
    );
    expect(world.shell.commandsNamed('libmpv|init')).toHaveLength(1);
  });

  it.each([
    [
      'a report',
      () => ({ marks: 3, screenshots: 2, errors: ['a', 'b'] }),
      'migrate_local_data: marks=3 screenshots=2 errors=2',
    ],
    [
      'a failure',
      () => {
        throw '迁移失败：磁盘已满';
      },
      'migrate_local_data failed: 迁移失败：磁盘已满',
    ],
  ])('logs the migration\'s %s and shows nothing', async (_name, reply, line) => {
    const world = new ShellWorld();
    world.shell.reply('migrate_local_data', reply);
    renderRoot();
    await settle();
    expect(world.logLines()).toContain(line);
    expect(toast()).toBeNull();
  });

  it.each([
    ['no object', 'done', 'migrate_local_data failed: malformed answer: "done"'],
    ['null', null, 'migrate_local_data failed: malformed answer: null'],
    ['no error list', { marks: 1, screenshots: 0 }, 'migrate_local_data failed: malformed answer: {"marks":1,"screenshots":0}'],
    [
      'a count that is no number',
      { marks: '1', screenshots: 0, errors: [] },
      'migrate_local_data failed: malformed answer: {"marks":"1","screenshots":0,"errors":[]}',
    ],
  ])('logs a migration answer with %s as a failure', async (_name, answer, line) => {
    const world = new ShellWorld();
    world.shell.reply('migrate_local_data', () => answer);
    renderRoot();
    await settle();
    expect(world.logLines()).toContain(line);
    expect(toast()).toBeNull();
  });

  it.each([
    ['null', null],
    ['no list', { announcements: 'news' }],
    ['no announcements at all', {}],
    ['an entry that is no object', { announcements: [null] }],
    ['a title that is no text', { announcements: [{ id: 1, title: { text: 'x' }, body: '', level: 'info' }] }],
    ['a body that is no text', { announcements: [{ id: 1, title: 't', body: ['x'], level: 'info' }] }],
    ['an id that is no number', { announcements: [{ id: '1', title: 't', body: '', level: 'info' }] }],
  ])('logs an announcement feed with %s as a failure and shows none', async (_name, feed) => {
    const world = new ShellWorld();
    world.shell.reply('announcements_fetch', () => feed);
    renderRoot();
    await settle();
    expect(world.logLines()).toContain(`announcements_fetch failed: malformed answer: ${JSON.stringify(feed)}`);
    expect(rendered.AnnouncementsDialog.announcements).toEqual([]);
    expect(app().className).toBe('app');
  });

  it('shortens a long malformed answer in its log line', async () => {
    const world = new ShellWorld();
    world.shell.reply('announcements_fetch', () => ({ announcements: 'x'.repeat(1000) }));
    renderRoot();
    await settle();
    const line = world.logLines().find((each) => each.startsWith('announcements_fetch failed: '))!;
    expect(line).toBe(`announcements_fetch failed: malformed answer: {"announcements":"${'x'.repeat(182)}…`);
  });

  it('shows the first three announcements until they are closed, then never again', async () => {
    const world = new ShellWorld();
    const feed = [1, 2, 3, 4, 5].map((id) => ({ id, title: `t${id}`, body: '', level: 'info', priority: 0 }));
    world.shell.reply('announcements_fetch', () => ({ announcements: feed, serverTime: 1, minIntervalSeconds: null }));
    renderRoot();
    await settle();
    expect(rendered.AnnouncementsDialog.announcements.map((entry: { id: number }) => entry.id)).toEqual([1, 2, 3]);
    expect(app().className).toBe('app is-covered');
    act(() => rendered.AnnouncementsDialog.onClose());
    expect(rendered.AnnouncementsDialog.announcements).toEqual([]);
    expect(app().className).toBe('app');
  });

  it('only logs a failed announcement fetch', async () => {
    const world = new ShellWorld();
    world.shell.reply('announcements_fetch', () => {
      throw '无法连接公告服务器：timeout';
    });
    renderRoot();
    await settle();
    expect(world.logLines()).toContain('announcements_fetch failed: 无法连接公告服务器：timeout');
    expect(rendered.AnnouncementsDialog.announcements).toEqual([]);
    expect(toast()).toBeNull();
  });
});

describe('a player that does not start', () => {
  it('nests the adapter\'s time-out in the banner after 15 s and keeps it after the toast is gone', async () => {
    const world = new ShellWorld();
    world.shell.reply('libmpv|init', () => new Promise(() => undefined));
    renderRoot('zh-CN');
    await settle(14_999);
    expect(document.querySelector('.init-banner')).toBeNull();
    await settle(1);
    const message = '播放器初始化失败：libmpv 初始化失败：libmpv 初始化超时（图形环境不可用？）';
    const banner = document.querySelector('.init-banner') as HTMLElement;
    expect(banner.getAttribute('role')).toBe('alert');
    expect(banner.querySelector('.init-banner-text')?.textContent).toBe(
      `${message}Linux 需要 libmpv 2.x（libmpv.so.2）；Windows 需要 libmpv-2.dll。`,
    );
    expect(toast()?.firstChild?.textContent).toBe(message);
    await settle(8_000);
    expect(toast()).toBeNull();
    expect(document.querySelector('.init-banner')).not.toBeNull();
    expect(world.shell.commandsNamed('initial_video')).toEqual([]);
  });

  it('reloads the page from the banner\'s retry button, and every open answers "notReady"', async () => {
    const world = new ShellWorld();
    world.shell.reply('libmpv|init', () => {
      throw 'no display';
    });
    renderRoot();
    await settle();
    expect(document.querySelector('.init-banner-text')?.firstChild?.textContent).toBe(
      'Player initialization failed: libmpv initialization failed: no display',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(reloadPage).toHaveBeenCalledTimes(1);
    world.shell.reply('pick_video_file', () => ({ available: true, path: '/v/a.mp4', error: null }));
    fireEvent.keyDown(window, { key: 'o', code: 'KeyO', ctrlKey: true });
    await settle();
    expect(toast()?.firstChild?.textContent).toBe('Player is not ready yet.');
    expect(world.loadedFiles()).toEqual([]);
  });

  it('disposes a player that starts after the root is gone', async () => {
    const world = new ShellWorld();
    let finishInit: () => void = () => undefined;
    world.shell.reply('libmpv|init', () => new Promise<void>((resolve) => (finishInit = resolve)));
    const { unmount } = renderRoot();
    await settle();
    unmount();
    finishInit();
    await settle();
    expect(world.shell.commandsNamed('libmpv|destroy')).toHaveLength(1);
  });
});

describe('the toast', () => {
  const say = (message: string) => act(() => flowDoubles.markDeps?.notify(message));

  it('stays 8 s, a new message gets its own 8 s, and the same text again does not restart the clock', async () => {
    new ShellWorld();
    renderRoot();
    await settle();
    say('first');
    await settle(5_000);
    say('second');
    await settle(7_999);
    expect(toast()?.firstChild?.textContent).toBe('second');
    say('second');
    await settle(1);
    expect(toast()).toBeNull();
  });

  it('shows one message at a time and closes at once from its button', async () => {
    new ShellWorld();
    renderRoot('zh-CN');
    await settle();
    say('甲');
    say('乙');
    expect(document.querySelectorAll('.toast')).toHaveLength(1);
    const close = screen.getByRole('button', { name: '关闭' });
    expect([close.className, close.textContent]).toEqual(['toast-close', '×']);
    fireEvent.click(close);
    expect(toast()).toBeNull();
  });

  it('shows the player\'s own error text unchanged', async () => {
    const world = await rootWithVideo();
    world.shell.reply('libmpv|command', () => {
      throw 'mpv 命令失败';
    });
    fireEvent.keyDown(window, { key: ' ', code: 'Space' });
    await settle();
    expect(toast()?.firstChild?.textContent).toBe('mpv 命令失败');
  });
});

describe('overlays', () => {
  const seeks = (world: ShellWorld) => world.mpv.named('seek');

  const chooseFromMenu = (item: string) => () => {
    fireEvent.click(screen.getByLabelText('Open'));
    fireEvent.click(screen.getByRole('menuitem', { name: item }));
  };

  it.each([
    ['the open menu', () => fireEvent.click(screen.getByLabelText('Open')), () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['the playlist drawer', () => act(() => store().setPlaylistVisible(true)), () => act(() => rendered.PlaylistDrawer.onClose())],
    ['the recent dialog', chooseFromMenu('Recent'), () => act(() => rendered.RecentDialog.onClose())],
    ['the settings dialog', chooseFromMenu('Settings'), () => act(() => rendered.SettingsDialog.onClose())],
    ['the picker', () => act(() => flowDoubles.exportDeps?.openExportPicker()), () => act(() => rendered.MediaPicker.onClose())],
    [
      'the editor',
      () =>
        act(() =>
          flowDoubles.markDeps?.openEditor({ id: 'm', timestamp: 1, timecode: '', note: '', screenshot: '/s/m.png' }),
        ),
      () => act(() => rendered.ScreenshotEditor.onClose()),
    ],
  ])('%s covers the stage, hides the surface and redraws the frame 120 ms after it closes', async (_name, open, close) => {
    const world = await rootWithVideo();
    open();
    await settle(200);
    expect(app().classList.contains('is-covered')).toBe(true);
    expect(world.calls('video_surface_rect').at(-1)).toMatchObject({ visible: false });
    world.mpv.commands.length = 0;
    close();
    expect(app().classList.contains('is-covered')).toBe(false);
    await settle(119);
    expect(seeks(world)).toEqual([]);
    await settle(1);
    expect(seeks(world)).toHaveLength(1);
    expect(world.calls('video_surface_rect').at(-1)).toMatchObject({ visible: true });
  });

  it('hiding the drawer with the top bar\'s playlist button does not redraw', async () => {
    const world = await rootWithVideo();
    const toggle = screen.getByRole('button', { name: 'Playlist' });
    fireEvent.click(toggle);
    expect([store().playlistVisible, toggle.classList.contains('is-active'), app().className]).toEqual([
      true,
      true,
      'app is-covered',
    ]);
    fireEvent.click(toggle);
    await settle(500);
    expect(store().playlistVisible).toBe(false);
    expect(seeks(world)).toEqual([]);
  });

  it('neither the export menu nor the speed menu covers the stage', async () => {
    await rootWithVideo();
    act(() => store().addMark());
    fireEvent.click(screen.getByRole('button', { name: /Export/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Playback speed' }));
    expect(app().className).toBe('app');
  });

  it('reports the stage as not visible without a video', async () => {
    const world = new ShellWorld();
    renderRoot();
    await settle();
    expect(world.calls('video_surface_rect').map((args) => args.visible)).not.toContain(true);
    expect(world.calls('video_surface_rect').length).toBeGreaterThan(0);
  });
});

describe('what the root hands the views and dialogs', () => {
  it('gives the picker the export folder when it serves the export folder and stores the choice there', async () => {
    new ShellWorld();
    renderRoot();
    await settle();
    act(() => flowDoubles.exportDeps?.openExportPicker());
    expect(rendered.MediaPicker).toMatchObject({ open: true, mode: 'directory', initialPath: '/home/u/exports' });
    act(() => rendered.MediaPicker.onSelect('/home/u/out'));
    expect(flowDoubles.exportFlow.setExportDir).toHaveBeenCalledWith('/home/u/out');
  });

  it('gives the picker the open video\'s folder, or nothing without a video', async () => {
    await rootWithVideo();
    expect(rendered.MediaPicker.initialPath).toBe('/v');
    act(() => store().setVideoLoading('clip.mp4'));
    expect(rendered.MediaPicker.initialPath).toBeNull();
  });

  it('stores and applies the chosen theme', async () => {
    new ShellWorld();
    renderRoot();
    await settle();
    expect(rendered.SettingsDialog.theme).toBe('dark');
    act(() => rendered.SettingsDialog.onThemeChange('light'));
    expect([rendered.SettingsDialog.theme, document.documentElement.dataset.theme]).toEqual(['light', 'light']);
    expect(window.localStorage.getItem('kestrino.theme')).toBe('light');
  });

  it('routes the settings dialog\'s export-folder buttons to the export flow', async () => {
    new ShellWorld();
    renderRoot();
    await settle();
    expect(rendered.SettingsDialog.exportDir).toBe('/home/u/exports');
    act(() => rendered.SettingsDialog.onPickExportDir());
    act(() => rendered.SettingsDialog.onClearExportDir());
    expect(flowDoubles.exportFlow.chooseExportDir).toHaveBeenCalledTimes(1);
    expect(flowDoubles.exportFlow.setExportDir).toHaveBeenCalledWith(null);
  });

  it('opens the editor on the mark\'s screenshot and reports its save for that mark', async () => {
    new ShellWorld();
    renderRoot();
    await settle();
    const mark = { id: 'm', timestamp: 1, timecode: '00:00:01 #25', note: '', screenshot: '/s/m.png' };
    act(() => flowDoubles.markDeps?.openEditor(mark));
    expect(rendered.ScreenshotEditor).toMatchObject({ open: true, path: '/s/m.png' });
    act(() => rendered.ScreenshotEditor.onSaved());
    expect(flowDoubles.markFlows.screenshotSaved).toHaveBeenCalledWith(mark);
  });

  it('wires the mark button, the M key, the annotate and export buttons and the jump to a mark', async () => {
    const world = await rootWithVideo();
    act(() => {
      store().addMark();
      store().setTime(4);
    });
    fireEvent.click(screen.getByTitle('Mark (M)'));
    fireEvent.keyDown(window, { key: 'm', code: 'KeyM' });
    expect(flowDoubles.markFlows.addMarkWithScreenshot).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByTitle('Annotate screenshot'));
    expect(flowDoubles.markFlows.annotateMark).toHaveBeenCalledWith(store().marks[0]);
    fireEvent.click(screen.getByRole('button', { name: /Export/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Export PDF' }));
    expect(flowDoubles.exportFlow.exportNotes).toHaveBeenCalledWith('pdf');
    fireEvent.click(document.querySelector('.mark-jump') as HTMLElement);
    await settle();
    expect(world.mpv.named('seek')).toEqual([[0, 'absolute+exact']]);
    expect(store().currentTime).toBe(0);
  });

  it('gives the flows the current player', async () => {
    await rootWithVideo();
    expect(flowDoubles.markDeps?.getAdapter()).not.toBeNull();
  });
});

describe('closing the window', () => {
  it('answers the close request once a save waiting in its delay is written', async () => {
    const world = await rootWithVideo();
    act(() => store().addMark());
    await settle(100);
    expect(world.shell.commandsNamed('save_marks')).toEqual([]);
    await act(async () => world.shell.emit('before-close', null));
    await settle();
    expect(world.shell.calls.map((call) => call.cmd).filter((cmd) => cmd === 'save_marks' || cmd === 'shell|close_ready')).toEqual([
      'save_marks',
      'shell|close_ready',
    ]);
  });
});
