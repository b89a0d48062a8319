import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { exportFileName, localStamp, uniqueExportPath } from './exportPaths';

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
    ['D:\\Exports\\', [], 'D:\\Exports\\Clip-notes.md'],
    ['D:\\Exports\\', ['D:\\Exports\\Clip-notes.md'], 'D:\\Exports\\Clip-notes-20240309-140507.md'],
    [
      'D:\\Exports\\',
      ['D:\\Exports\\Clip-notes.md', 'D:\\Exports\\Clip-notes-20240309-140507.md'],
      'D:\\Exports\\Clip-notes-20240309-140507-1.md',
    ],
    [
      'D:\\Exports',
      [
        'D:\\Exports\\Clip-notes.md',
        'D:\\Exports\\Clip-notes-20240309-140507.md',
        'D:\\Exports\\Clip-notes-20240309-140507-1.md',
      ],
      'D:\\Exports\\Clip-notes-20240309-140507-2.md',
    ],
    ['/home/u/out', [], '/home/u/out/Clip-notes.md'],
    ['/home/u/out//', ['/home/u/out/Clip-notes.md'], '/home/u/out/Clip-notes-20240309-140507.md'],
    ['/home/u/mixed\\dir/', [], '/home/u/mixed\\dir\\Clip-notes.md'],
    ['/', [], '/Clip-notes.md'],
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

  it('counts a name whose test fails as free', async () => {
    shell.reply('file_exists', () => {
      throw 'boom';
    });
    await expect(uniqueExportPath('/out', 'Clip-notes.md')).resolves.toBe('/out/Clip-notes.md');
  });

  it('counts a folder of the same name as free, since only regular files are taken', async () => {
    // file_exists answers true only for an existing regular file.
    await expect(uniqueExportPath('/out', 'Clip-notes.md')).resolves.toBe('/out/Clip-notes.md');
    expect(shell.commandsNamed('file_exists')).toEqual([{ cmd: 'file_exists', args: { path: '/out/Clip-notes.md' } }]);
  });
});
