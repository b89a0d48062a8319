import '../test/rootMocks';
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WorkspaceStore } from '../store/workspaceStore';
import { readRecent } from '../store/recent';
import { rendered } from '../test/rootDoubles';
import { prepareRootTest, renderRoot, settle, ShellWorld } from '../test/rootTestHarness';


const store = () => WorkspaceStore.getState();
const toastText = () => document.querySelector('.toast')?.firstChild?.textContent ?? null;
const recentPaths = () => readRecent().map((entry) => [entry.path, entry.isDir]);
const playlistPaths = () => store().playlist.map((entry) => entry.path);

let world: ShellWorld;

beforeEach(() => {
  prepareRootTest();
  world = new ShellWorld();
});

afterEach(() => {
  vi.useRealTimers();
});

async function startedRoot(language = 'en') {
  renderRoot(language);
  await settle();
  world.shell.calls.length = 0;
  world.mpv.commands.length = 0;
}

/** Runs a root callback and lets the flow it starts run on inside the same act. */
const inAct = (action: () => unknown) =>
  act(async () => {
    action();
    await vi.advanceTimersByTimeAsync(0);
  });

const openRecent = (path: string, isDir = false) =>
  inAct(() => rendered.RecentDialog.onSelect({ path, name: path, isDir, openedAt: 1 }));

const listing = (path: string, names: Array<[string, boolean]>) => ({
  path,
  parent: '/',
  entries: names.map(([name, isDir]) => ({ name, path: `${path}/${name}`, isDir })),
});

describe('opening a video', () => {
  it('loads the file and its marks, resets the speed, adds a recent entry and logs each stage', async () => {
    await startedRoot();
    world.storedMarks.set('/v/a.mp4', [
      { id: 'b', timestamp: 2, note: 'second' },
      { id: 'a', timestamp: 1, note: 'first' },
    ]);
    act(() => store().setSpeed(2));
    await openRecent('/v/a.mp4');
    await settle();
    expect(store()).toMatchObject({
      status: 'ready',
      videoPath: '/v/a.mp4',
      videoName: 'a.mp4',
      duration: 10,
      fps: 25,
      speed: 1,
      playlist: [{ path: '/v/a.mp4', name: 'a.mp4' }],
      playlistIndex: 0,
    });
    expect(store().marks.map((mark) => [mark.id, mark.timecode])).toEqual([
      ['a', '00:00:01 #25'],
      ['b', '00:00:02 #50'],
    ]);
    expect(world.shell.commandsNamed('libmpv|set_property').map((call) => call.args)).toContainEqual({
      windowLabel: 'main',
      name: 'speed',
      value: 1,
    });
    expect(recentPaths()).toEqual([['/v/a.mp4', false]]);
    expect(world.logLines().filter((line) => line.startsWith('openVideo'))).toEqual([
      'openVideo start: /v/a.mp4',
      'openVideo: mapping video surface',
      'openVideo: calling mpv load',
      'openVideo: mpv load returned',
      'openVideo: ready (10s, 25fps)',
    ]);
    const mapped = world.shell.calls.findIndex((call) => call.cmd === 'video_surface_rect');
    expect(world.shell.calls[mapped].args.visible).toBe(true);
    expect(mapped).toBeLessThan(world.shell.calls.findIndex((call) => call.cmd === 'libmpv|command'));
    expect(screen.getByLabelText('Video surface').className).toBe('stage stage--ready');
  });

  it('saves only the changes made after the load', async () => {
    await startedRoot();
    world.storedMarks.set('/v/a.mp4', [{ id: 'a', timestamp: 1, note: '', extra: true }]);
    await openRecent('/v/a.mp4');
    await settle(1_000);
    expect(world.shell.commandsNamed('save_marks')).toEqual([]);
    act(() => store().updateMarkNote('a', 'seen'));
    await settle(350);
    expect(world.calls('save_marks')).toEqual([
      { videoPath: '/v/a.mp4', marks: [{ id: 'a', timestamp: 1, timecode: '00:00:01 #25', note: 'seen' }] },
    ]);
  });

  it('writes an edit still waiting in its delay for the video it belongs to when another video starts loading', async () => {
    await startedRoot();
    world.storedMarks.set('/v/a.mp4', [{ id: 'a', timestamp: 1, note: '' }]);
    await openRecent('/v/a.mp4');
    await settle();
    act(() => store().updateMarkNote('a', 'typed just before'));
    await settle(100);
    await openRecent('/v/b.mp4');
    await settle(1_000);
    expect(world.calls('save_marks')).toEqual([
      { videoPath: '/v/a.mp4', marks: [{ id: 'a', timestamp: 1, timecode: '00:00:01 #25', note: 'typed just before' }] },
    ]);
    expect(store().videoPath).toBe('/v/b.mp4');
  });

  it.each([
    ['the player cannot load it', () => world.broken.add('/v/bad.mp4'), 'Could not load video: /v/bad.mp4'],
    [
      'its marks cannot be read',
      () =>
        world.shell.reply('load_marks', () => {
          throw '读取笔记失败 /data/marks/x.json: 权限不足';
        }),
      '读取笔记失败 /data/marks/x.json: 权限不足',
    ],
  ])('shows the error on the stage when %s, with no recent entry and no autosave', async (_name, breakIt, message) => {
    await startedRoot();
    breakIt();
    await openRecent('/v/bad.mp4');
    await settle(20_000);
    expect(store()).toMatchObject({ status: 'error', error: message });
    expect(document.querySelector('.stage-error-card')?.textContent).toContain(message);
    expect(world.logLines()).toContain(`openVideo failed: ${message}`);
    expect(recentPaths()).toEqual([]);
    act(() => store().setMarks([{ id: 'x', timestamp: 1 }]));
    await settle(1_000);
    expect(world.shell.commandsNamed('save_marks')).toEqual([]);
  });

  it('shows the later of two loads; the earlier one finishing late changes nothing', async () => {
    await startedRoot();
    world.held.add('/v/a.mp4');
    world.storedMarks.set('/v/a.mp4', [{ id: 'from-a', timestamp: 1 }]);
    world.storedMarks.set('/v/b.mp4', [{ id: 'from-b', timestamp: 2 }]);
    await openRecent('/v/a.mp4');
    await settle();
    expect(store().status).toBe('loading');
    await openRecent('/v/b.mp4');
    await settle();
    await inAct(() => world.finishLoad('/v/a.mp4'));
    await settle(20_000);
    expect(store()).toMatchObject({ status: 'ready', videoPath: '/v/b.mp4' });
    expect(store().marks.map((mark) => mark.id)).toEqual(['from-b']);
    expect(recentPaths()).toEqual([['/v/b.mp4', false]]);
  });

  it('refuses a path that is no video', async () => {
    await startedRoot();
    await openRecent('/v/notes.txt');
    expect(toastText()).toBe('Please choose an MP4 / MKV / MOV / AVI / WebM video file.');
    expect(world.loadedFiles()).toEqual([]);
    expect(store().status).toBe('empty');
  });
});

describe('the open button', () => {
  const openButton = () => {
    fireEvent.click(screen.getByLabelText('Open'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Video file' }));
  };

  it.each([
    ['no native dialog', { available: false, path: null, error: null }, [], null, true],
    ['a chosen file', { available: true, path: '/v/a.mp4', error: null }, ['/v/a.mp4'], null, false],
    ['a cancel', { available: true, path: null, error: null }, [], null, false],
    ['an error', { available: true, path: null, error: '对话框失败' }, [], 'Failed to open: 对话框失败', false],
  ])('after %s', async (_name, reply, loaded, toast, pickerOpen) => {
    await startedRoot();
    world.shell.reply('pick_video_file', () => reply);
    openButton();
    await settle();
    expect(world.loadedFiles()).toEqual(loaded);
    expect(toastText()).toBe(toast);
    expect(rendered.MediaPicker.open).toBe(pickerOpen);
    expect(world.logLines().slice(0, 2)).toEqual([
      'open button clicked',
      `native picker: available=${reply.available} path=${reply.path ?? '<none>'} error=${reply.error ?? '<none>'}`,
    ]);
  });

  it('opens the in-app picker for a video when the call fails, and opens its choice', async () => {
    await startedRoot();
    world.shell.reply('pick_video_file', () => {
      throw 'Command pick_video_file not found';
    });
    fireEvent.keyDown(window, { key: 'O', code: 'KeyO', metaKey: true, shiftKey: true });
    await settle();
    expect(world.logLines()).toEqual(['open button clicked', 'native picker failed: Command pick_video_file not found']);
    expect(rendered.MediaPicker).toMatchObject({ open: true, mode: 'video', initialPath: null });
    await inAct(() => rendered.MediaPicker.onSelect('/v/c.webm'));
    await settle();
    expect(world.loadedFiles()).toEqual(['/v/c.webm']);
    expect(recentPaths()).toEqual([['/v/c.webm', false]]);
  });

  it('the stage\'s button opens too once the player exists', async () => {
    await startedRoot();
    world.broken.add('/v/bad.mp4');
    await openRecent('/v/bad.mp4');
    await settle(20_000);
    world.shell.reply('pick_video_file', () => ({ available: true, path: '/v/a.mp4', error: null }));
    fireEvent.click(screen.getByRole('button', { name: 'Choose another file' }));
    await settle();
    expect(store().videoPath).toBe('/v/a.mp4');
  });
});

describe('folders as playlists', () => {
  const openFolderItem = () => {
    fireEvent.click(screen.getByLabelText('Open'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open folder' }));
  };

  it('lists the folder, keeps its videos in order, remembers the listed path and opens the first without a recent entry of its own', async () => {
    await startedRoot();
    world.shell.reply('pick_folder', () => ({ available: true, path: '/home/u/films/', error: null }));
    world.shell.reply('list_folder_videos', () =>
      listing('/home/u/films', [
        ['sub', true],
        ['b.mkv', false],
        ['a.mp4', false],
      ]),
    );
    openFolderItem();
    await settle();
    expect(world.calls('list_folder_videos')).toEqual([{ path: '/home/u/films/' }]);
    expect(store().playlist).toEqual([
      { path: '/home/u/films/b.mkv', name: 'b.mkv' },
      { path: '/home/u/films/a.mp4', name: 'a.mp4' },
    ]);
    expect([store().playlistIndex, store().videoPath, store().status]).toEqual([0, '/home/u/films/b.mkv', 'ready']);
    expect(recentPaths()).toEqual([['/home/u/films', true]]);
  });

  it('keeps the open video and its playlist when the folder holds only folders', async () => {
    await startedRoot();
    await openRecent('/v/a.mp4');
    await settle();
    world.shell.reply('list_folder_videos', () => listing('/v/dirs', [['x', true]]));
    await openRecent('/v/dirs', true);
    await settle();
    expect(toastText()).toBe('No videos in this folder.');
    expect([store().videoPath, playlistPaths()]).toEqual(['/v/a.mp4', ['/v/a.mp4']]);
  });

  it('puts the listing\'s own error text into the message', async () => {
    await startedRoot('zh-CN');
    world.shell.reply('list_folder_videos', () => {
      throw '读取目录失败：/gone (os error 2)';
    });
    await openRecent('/gone', true);
    await settle();
    expect(toastText()).toBe('打开文件失败：读取目录失败：/gone (os error 2)');
  });

  it.each([
    ['no native dialog', () => ({ available: false, path: null, error: '文件夹选择器线程失败：x' }), null, true],
    ['a cancel', () => ({ available: true, path: null, error: null }), null, false],
    [
      'a failed call',
      () => {
        throw 'boom';
      },
      'Failed to open: boom',
      false,
    ],
  ])('the folder item after %s', async (_name, reply, toast, pickerOpen) => {
    await startedRoot();
    world.shell.reply('pick_folder', reply);
    openFolderItem();
    await settle();
    expect(toastText()).toBe(toast);
    expect(rendered.MediaPicker.open).toBe(pickerOpen);
    if (pickerOpen) expect(rendered.MediaPicker.mode).toBe('directory');
    expect(world.shell.commandsNamed('list_folder_videos')).toEqual([]);
  });

  it('opens a folder chosen in the picker as a playlist', async () => {
    await startedRoot();
    world.shell.reply('pick_folder', () => ({ available: false, path: null, error: null }));
    world.shell.reply('list_folder_videos', () => listing('/f', [['a.mp4', false]]));
    openFolderItem();
    await settle();
    await inAct(() => rendered.MediaPicker.onSelect('/f'));
    await settle();
    expect([store().videoPath, recentPaths()]).toEqual(['/f/a.mp4', [['/f', true]]]);
  });

  it('plays the next entry at the end of a file, keeping the playlist, and stops after the last', async () => {
    await startedRoot();
    const names: Array<[string, boolean]> = ['1', '2', '3', '4', '5'].map((name) => [`${name}.mp4`, false]);
    world.shell.reply('list_folder_videos', () => listing('/f', names));
    await openRecent('/f', true);
    await settle();
    await inAct(() => rendered.PlaylistDrawer.onSelect(1));
    await settle();
    expect([store().videoPath, store().playlistIndex]).toEqual(['/f/2.mp4', 1]);
    await inAct(() => world.mpv.fileEnded('eof'));
    await settle();
    expect([store().videoPath, store().playlistIndex, store().playlist.length]).toEqual(['/f/3.mp4', 2, 5]);
    expect(recentPaths()).toEqual([['/f', true]]);
    await inAct(() => rendered.PlaylistDrawer.onSelect(4));
    await settle();
    world.mpv.commands.length = 0;
    await inAct(() => world.mpv.emit({ event: 'property-change', name: 'eof-reached', data: true }));
    await settle();
    expect(world.loadedFiles()).toEqual([]);
    expect(store().videoPath).toBe('/f/5.mp4');
  });

  it('a playlist index with no entry opens nothing', async () => {
    await startedRoot();
    await inAct(() => rendered.PlaylistDrawer.onSelect(3));
    await settle();
    expect(world.loadedFiles()).toEqual([]);
  });
});

describe('drag and drop', () => {
  const drag = (payload: unknown) => act(() => world.shell.emit('drag-drop', payload));

  it('shows the drop overlay while files are over the window', async () => {
    await startedRoot();
    const app = document.querySelector('.app') as HTMLElement;
    drag({ type: 'enter', paths: ['/v/a.mp4'], position: { x: 1, y: 2 } });
    expect(app.className).toBe('app is-dragging');
    const card = document.querySelector('.drop-overlay > .drop-overlay-card') as HTMLElement;
    expect([...card.children].map((child) => [child.className || child.tagName, child.textContent])).toEqual([
      ['drop-overlay-icon', '⤓'],
      ['STRONG', 'Drop to open a video or folder'],
      ['drop-overlay-formats', 'MP4 · MKV · MOV · AVI · WebM'],
    ]);
    expect(card.firstElementChild?.getAttribute('aria-hidden')).toBe('true');
    drag({ type: 'over', position: { x: 3, y: 4 } });
    expect(document.querySelector('.drop-overlay')).not.toBeNull();
    drag({ type: 'leave' });
    expect([app.className, document.querySelector('.drop-overlay')]).toEqual(['app', null]);
    expect(world.shell.calls).toEqual([]);
  });

  it.each([
    ['the first of several videos, in any letter case', ['/v/clip.MKV', '/v/b.mp4'], false, ['/v/clip.MKV'], null],
    ['a video the folder test fails on', ['/v/clip.mp4'], 'throws', ['/v/clip.mp4'], null],
    ['a folder', ['/v/films'], true, ['/v/films/a.mp4'], null],
    ['a file that is no video', ['/v/notes.txt'], false, [], 'The dropped file is not a supported video or folder.'],
    ['a path the folder test fails on', ['/v/x'], 'throws', [], 'The dropped file is not a supported video or folder.'],
    ['nothing', [], null, [], null],
  ])('a drop of %s', async (_name, paths, isDir, loaded, toast) => {
    await startedRoot();
    world.shell.reply('path_is_dir', () => {
      if (isDir === 'throws') throw 'stat failed';
      return isDir;
    });
    world.shell.reply('list_folder_videos', () => listing('/v/films', [['a.mp4', false]]));
    drag({ type: 'drop', paths, position: { x: 0, y: 0 } });
    await settle();
    expect(document.querySelector('.drop-overlay')).toBeNull();
    expect(world.loadedFiles()).toEqual(loaded);
    expect(toastText()).toBe(toast);
    expect(world.calls('path_is_dir')).toEqual(paths.slice(0, 1).map((path) => ({ path })));
  });
});

describe('the start-up video', () => {
  it.each([
    ['a video', '/v/a.mp4', ['/v/a.mp4'], []],
    ['a folder', '/v/films', ['/v/films/a.mp4'], [['/v/films', true]]],
    ['nothing', null, [], []],
    ['an empty path', '', [], []],
  ])('given %s', async (_name, reply, loaded, folders) => {
    world.shell.reply('initial_video', () => reply);
    world.shell.reply('list_folder_videos', () => listing('/v/films', [['a.mp4', false]]));
    renderRoot();
    await settle();
    expect(world.loadedFiles()).toEqual(loaded);
    expect(recentPaths().filter(([, isDir]) => isDir)).toEqual(folders);
  });

  it('a failed call is silent', async () => {
    world.shell.reply('initial_video', () => {
      throw 'no';
    });
    renderRoot();
    await settle();
    expect(document.querySelector('.toast')).toBeNull();
    expect(world.loadedFiles()).toEqual([]);
  });
});

describe('a folder named like a video', () => {
  const folder = '/v/Trip.mp4';
  const routes: Array<[string, () => unknown]> = [
    ['a drop', () => act(() => world.shell.emit('drag-drop', { type: 'drop', paths: [folder], position: { x: 0, y: 0 } }))],
    ['a recent entry stored as a video', () => openRecent(folder)],
    ['the in-app picker', () => inAct(() => rendered.MediaPicker.onSelect(folder))],
    [
      'the native file dialog',
      () => {
        world.shell.reply('pick_video_file', () => ({ available: true, path: folder, error: null }));
        fireEvent.click(screen.getByLabelText('Open'));
        fireEvent.click(screen.getByRole('menuitem', { name: 'Video file' }));
        return settle();
      },
    ],
  ];

  beforeEach(() => {
    world.shell.reply('path_is_dir', ({ path }) => path === folder);
    world.shell.reply('list_folder_videos', () => listing(folder, [['inside.mkv', false]]));
  });

  it.each(routes)('opens as a playlist from %s', async (_route, open) => {
    await startedRoot();
    await open();
    await settle();
    expect(world.loadedFiles()).toEqual(['/v/Trip.mp4/inside.mkv']);
    expect([store().videoPath, playlistPaths()]).toEqual(['/v/Trip.mp4/inside.mkv', ['/v/Trip.mp4/inside.mkv']]);
    expect(recentPaths()[0]).toEqual([folder, true]);
  });

  it('opens as a playlist when given at start-up', async () => {
    world.shell.reply('initial_video', () => folder);
    renderRoot();
    await settle();
    expect(world.loadedFiles()).toEqual(['/v/Trip.mp4/inside.mkv']);
    expect(recentPaths()).toEqual([[folder, true]]);
  });

  it('a video given at start-up opens as a video when the folder test fails', async () => {
    world.shell.reply('initial_video', () => '/v/a.mp4');
    world.shell.reply('path_is_dir', () => {
      throw 'stat failed';
    });
    renderRoot();
    await settle();
    expect(world.loadedFiles()).toEqual(['/v/a.mp4']);
  });
});
