import { describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import type { Mark } from './marks';
import { BrowserMarksStore, NativeMarksStore, createMarksStore, marksStorageKey } from './marksStore';

const marks: Mark[] = [{ id: 'a', timestamp: 1, timecode: '00:00:01 #25', note: 'n' }];

describe('NativeMarksStore', () => {
  it('loads and saves through the native commands', async () => {
    const shell = installFakeShell().reply('load_marks', () => [{ id: 'x' }]);
    const store = new NativeMarksStore();
    await expect(store.load('/v/a.mp4')).resolves.toEqual([{ id: 'x' }]);
    await store.save('/v/a.mp4', marks);
    expect(shell.calls).toEqual([
      { cmd: 'load_marks', args: { videoPath: '/v/a.mp4' } },
      { cmd: 'save_marks', args: { videoPath: '/v/a.mp4', marks } },
    ]);
  });

  it('passes on the native error text', async () => {
    installFakeShell().reply('save_marks', () => {
      throw '视频路径为空';
    });
    await expect(new NativeMarksStore().save('', marks)).rejects.toBe('视频路径为空');
  });
});

describe('BrowserMarksStore', () => {
  it.each([
    [null, []],
    ['', []],
    ['{}', []],
    ['not json', []],
    ['"[]"', []],
    ['[{"id":"a","timestamp":"1"}]', [{ id: 'a', timestamp: '1' }]],
  ])('loads a stored %o as %o', async (stored, loaded) => {
    if (stored !== null) localStorage.setItem(marksStorageKey('/v/a.mp4'), stored);
    await expect(new BrowserMarksStore().load('/v/a.mp4')).resolves.toEqual(loaded);
  });

  it('keeps each video under its own key', async () => {
    const store = new BrowserMarksStore();
    await store.save('C:\\V\\a.mp4', marks);
    expect(localStorage.getItem('kestrino:marks:C:\\V\\a.mp4')).toBe(JSON.stringify(marks));
    await expect(store.load('C:\\V\\a.mp4')).resolves.toEqual(marks);
    await expect(store.load('C:\\V\\b.mp4')).resolves.toEqual([]);
  });

  it('loads nothing when storage throws, and fails the save', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota exceeded', 'QuotaExceededError');
    });
    const store = new BrowserMarksStore();
    await expect(store.load('/v/a.mp4')).resolves.toEqual([]);
    await expect(store.save('/v/a.mp4', marks)).rejects.toThrow('quota exceeded');
  });
});

it('chooses the store by the presence of the shell', () => {
  expect(createMarksStore()).toBeInstanceOf(BrowserMarksStore);
  installFakeShell();
  expect(createMarksStore()).toBeInstanceOf(NativeMarksStore);
});
