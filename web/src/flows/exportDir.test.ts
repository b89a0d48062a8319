import { describe, expect, it, vi } from 'vitest';
import { EXPORT_DIR_KEY, readExportDir, writeExportDir } from './exportDir';

describe('export folder in page storage', () => {
  it.each([
    [null, null],
    ['', null],
    ['  \t', null],
    [' D:\\Exports\\ ', ' D:\\Exports\\ '],
    ['/home/u/out', '/home/u/out'],
  ])('stored %j reads as %j', (stored, expected) => {
    if (stored !== null) window.localStorage.setItem(EXPORT_DIR_KEY, stored);
    expect(readExportDir()).toBe(expected);
  });

  it.each([
    ['/home/u/out', '/home/u/out'],
    [' /x ', ' /x '],
    ['   ', null],
    [null, null],
  ])('writing %j stores %j', (value, stored) => {
    window.localStorage.setItem(EXPORT_DIR_KEY, '/before');
    writeExportDir(value);
    expect(window.localStorage.getItem(EXPORT_DIR_KEY)).toBe(stored);
  });

  it('reads null and writes nothing when the storage throws', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('no', 'SecurityError');
    });
    expect(readExportDir()).toBeNull();
    expect(() => writeExportDir('/x')).not.toThrow();
    expect(() => writeExportDir(null)).not.toThrow();
  });
});
