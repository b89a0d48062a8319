import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { exportFileName, localStamp, MAX_COUNTED_NAMES, uniqueExportPath } from './exportPaths';

describe('localStamp', () => {
  it.each([
    [new Date(2024, 0, 5, 7, 8, 9), '20240105-070809'],
    [new Date(2025, 11, 31, 23, 59, 58), '20251231-235958'],
    [new Date(987, 5, 1, 0, 0, 0), '09870601-000000'],
  ])('%s gives %s', (date, stamp) => {
    expect(localStamp(date)).toBe(stamp);
  });
});

describe('exportFileName', () => {
  it.each([
    ['Clip.Final.mkv', 'markdown', 'Clip.Final-notes.md'],
    ['Clip.Final.mkv', 'pdf', 'Clip.Final-notes.pdf'],
    ['.mkv', 'markdown', '-notes.md'],
    ['clip', 'pdf', 'clip-notes.pdf'],
    ['clip.', 'markdown', 'clip.-notes.md'],
    ['a..mp4', 'markdown', 'a.-notes.md'],
  ] as const)('%s as %s is %s', (video, kind, name) => {
    expect(exportFileName(video, kind)).toBe(name);
  });
});

describe('uniqueExportPath', () => {
  let shell: FakeShell;
  let existing: Set<string>;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2024, 2, 9, 14, 5, 7));
    shell = installFakeShell();
    existing = new Set();
    shell.reply('file_exists', ({ path }) => existing.has(String(path)));
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ['/home/u/out/', [], '/home/u/out/Clip-notes.md'],
    ['/home/u/out/', ['/home/u/out/Clip-notes.md'], '/home/u/out/Clip-notes-20240309-140507.md'],
    [
      '/home/u/out/',
      ['/home/u/out/Clip-notes.md', '/home/u/out/Clip-notes-20240309-140507.md'],
      '/home/u/out/Clip-notes-20240309-140507-1.md',
    ],
    [
      '/home/u/out',
      [
        '/home/u/out/Clip-notes.md',
        '/home/u/out/Clip-notes-20240309-140507.md',
        '/home/u/out/Clip-notes-20240309-140507-1.md',
      ],
      '/home/u/out/Clip-notes-20240309-140507-2.md',
    ],
    ['/home/u/out//', ['/home/u/out/Clip-notes.md'], '/home/u/out/Clip-notes-20240309-140507.md'],
    ['/', [], '/Clip-notes.md'],
    // A backslash is an ordinary character of a Linux file name, at the end of a folder's name too.
    ['/home/u/we\\ird', [], '/home/u/we\\ird/Clip-notes.md'],
    ['/home/u/we\\ird\\', [], '/home/u/we\\ird\\/Clip-notes.md'],
    ['/home/u/mixed\\dir/', [], '/home/u/mixed\\dir/Clip-notes.md'],
    ['D:\\Exports\\', [], 'D:\\Exports\\/Clip-notes.md'],
  ])('in %s with %j taken gives %s', async (folder, taken, expected) => {
    for (const path of taken) existing.add(path);
    await expect(uniqueExportPath(folder, 'Clip-notes.md')).resolves.toBe(expected);
  });

  it.each([
    ['.notes', '/out/.notes-20240309-140507'],
    ['notes', '/out/notes-20240309-140507'],
    ['a.b.md', '/out/a.b-20240309-140507.md'],
  ])('puts the stamp of %s before its last extension', async (name, expected) => {
    existing.add(`/out/${name}`);
    await expect(uniqueExportPath('/out', name)).resolves.toBe(expected);
  });

  it.each([
    ['a failed test', ['/out/Clip-notes.md'], [], '/out/Clip-notes-20240309-140507.md'],
    ['a folder', [], ['/out/Clip-notes.md'], '/out/Clip-notes-20240309-140507.md'],
    [
      'a failed test and a folder',
      ['/out/Clip-notes.md'],
      ['/out/Clip-notes-20240309-140507.md'],
      '/out/Clip-notes-20240309-140507-1.md',
    ],
  ])('counts a name as taken when it holds %s', async (_what, failing, folders, expected) => {
    const folderSet = new Set(folders);
    shell.reply('file_exists', ({ path }) => {
      if (failing.includes(String(path))) throw 'boom';
      return existing.has(String(path));
    });
    shell.reply('path_is_dir', ({ path }) => folderSet.has(String(path)));
    await expect(uniqueExportPath('/out', 'Clip-notes.md')).resolves.toBe(expected);
  });

  it('takes a name only once both tests say it is free', async () => {
    await expect(uniqueExportPath('/out', 'Clip-notes.md')).resolves.toBe('/out/Clip-notes.md');
    expect(shell.calls).toEqual([
      { cmd: 'file_exists', args: { path: '/out/Clip-notes.md' } },
      { cmd: 'path_is_dir', args: { path: '/out/Clip-notes.md' } },
    ]);
  });

  it('counts a name as taken when the folder test fails', async () => {
    shell.reply('path_is_dir', ({ path }) => {
      if (path === '/out/Clip-notes.md') throw 'boom';
      return false;
    });
    await expect(uniqueExportPath('/out', 'Clip-notes.md')).resolves.toBe('/out/Clip-notes-20240309-140507.md');
  });
});

describe('uniqueExportPath when no name is free', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2024, 2, 9, 14, 5, 7));
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    [
      'the tests keep failing',
      () => {
        throw '无法检查文件';
      },
      '无法检查文件',
    ],
    // In the page's language (Simplified Chinese by default), as every text the user sees.
    ['every name exists', () => true, '在 /out 中找不到 Clip-notes.md 的可用文件名'],
  ])('gives up with a message when %s', async (_case, answer, message) => {
    const shell = installFakeShell();
    shell.reply('file_exists', answer);
    await expect(uniqueExportPath('/out', 'Clip-notes.md')).rejects.toBe(message);
    expect(shell.commandsNamed('file_exists').at(-1)?.args.path).toBe(
      `/out/Clip-notes-20240309-140507-${MAX_COUNTED_NAMES}.md`,
    );
  });
});
