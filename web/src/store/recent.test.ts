import { describe, expect, it, vi } from 'vitest';
import { addRecent, clearRecentList, readRecent, removeRecent, RECENT_STORAGE_KEY, writeRecent } from './recent';

const stored = () => JSON.parse(window.localStorage.getItem(RECENT_STORAGE_KEY) ?? 'null');
const entry = (path: string, openedAt = 1) => ({ path, name: path, isDir: false, openedAt });

describe('recent list', () => {
  it.each([
    ['nothing stored', null],
    ['an empty text', ''],
    ['bad JSON', '[{'],
    ['an object', '{"path":"/a"}'],
    ['a number', '12'],
  ])('reads %s as no entries', (_name, text) => {
    if (text !== null) window.localStorage.setItem(RECENT_STORAGE_KEY, text);
    expect(readRecent()).toEqual([]);
  });

  it('keeps only well-typed entries, at most 12', () => {
    const good = Array.from({ length: 14 }, (_, index) => entry(`/v/${index}.mp4`));
    const bad = [
      null,
      'x',
      { path: 1, name: 'a', isDir: false, openedAt: 1 },
      { path: '/a', name: 'a', isDir: 'no', openedAt: 1 },
      { path: '/a', name: 'a', isDir: false, openedAt: '1' },
      { path: '/a', isDir: false, openedAt: 1 },
    ];
    window.localStorage.setItem(RECENT_STORAGE_KEY, JSON.stringify([...bad, ...good]));
    expect(readRecent()).toEqual(good.slice(0, 12));
  });

  it('reads nothing and writes nothing when the storage throws', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('no', 'SecurityError');
    });
    expect(readRecent()).toEqual([]);
    expect(() => addRecent('/v/a.mp4', false)).not.toThrow();
    expect(() => clearRecentList()).not.toThrow();
  });

  it('puts a path in front, moves a repeated one, keeps different spellings apart and drops the 13th', () => {
    addRecent('C:\\Videos\\', true, 100);
    expect(stored()).toEqual([{ path: 'C:\\Videos\\', name: 'Videos', isDir: true, openedAt: 100 }]);
    for (let index = 0; index < 12; index += 1) addRecent(`/v/${index}.mp4`, false, 200 + index);
    expect(stored()).toHaveLength(12);
    expect(stored().some((kept: { path: string }) => kept.path === 'C:\\Videos\\')).toBe(false);
    addRecent('/v/3.mp4', false, 999);
    addRecent('/v/3.MP4', false, 1000);
    const paths = stored().map((kept: { path: string }) => kept.path);
    expect(paths.slice(0, 3)).toEqual(['/v/3.MP4', '/v/3.mp4', '/v/11.mp4']);
    expect(paths.filter((path: string) => path === '/v/3.mp4')).toHaveLength(1);
    expect(stored()[1]).toEqual({ path: '/v/3.mp4', name: '3.mp4', isDir: false, openedAt: 999 });
  });

  it('removes every entry of a path and clears the list', () => {
    writeRecent([entry('/a.mp4'), entry('/b.mp4'), entry('/a.mp4')]);
    removeRecent('/a.mp4');
    expect(readRecent()).toEqual([entry('/b.mp4')]);
    clearRecentList();
    expect(stored()).toEqual([]);
  });
});
