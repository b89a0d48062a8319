import { describe, expect, it, vi } from 'vitest';
import { sanitizeMarks, sortMarks, type Mark } from './marks';

const mark = (id: string, timestamp: number): Mark => ({ id, timestamp, timecode: '', note: '' });

describe('createMark', () => {
  it('numbers ids from 1 per page and wraps after 999,999', async () => {
    vi.resetModules();
    const { createMark } = await import('./marks');
    const first = createMark(12.5, 25, undefined, 1_700_000_000_000);
    expect(first).toEqual({ id: 'mark-loyw3v28-1', timestamp: 12.5, timecode: '00:00:12 #313', note: '' });
    expect(Object.keys(first)).toEqual(['id', 'timestamp', 'timecode', 'note']);
    for (let i = 2; i < 1_000_000; i += 1) createMark(0, 25, '', 0);
    expect(createMark(0, 25, '', 0).id).toBe('mark-0-0');
    expect(createMark(-4, 25, 'x', 35).id).toBe('mark-z-1');
  });

  it('takes a bad time as 0 and the current time by default', async () => {
    vi.resetModules();
    const { createMark } = await import('./marks');
    vi.spyOn(Date, 'now').mockReturnValue(36);
    expect(createMark(Number.NaN, 25)).toEqual({ id: 'mark-10-1', timestamp: 0, timecode: '00:00:00 #0', note: '' });
  });
});

describe('sortMarks', () => {
  it('orders by time, then by id as text, leaving the input alone', () => {
    const input = [mark('b', 2), mark('mark-10', 1), mark('mark-9', 1), mark('a', 0)];
    expect(sortMarks(input).map((m) => m.id)).toEqual(['a', 'mark-10', 'mark-9', 'b']);
    expect(input[0].id).toBe('b');
  });
});

describe('sanitizeMarks', () => {
  it.each([
    [null],
    [{}],
    ['[]'],
    [7],
  ])('answers an empty list for %o', (value) => {
    expect(sanitizeMarks(value, 25)).toEqual([]);
  });

  it.each([
    ['12.5', 12.5],
    [' 3 ', 3],
    [null, 0],
    [false, 0],
    ['', 0],
    [true, 1],
    ['abc', undefined],
    [-1, undefined],
    [undefined, undefined],
    [Number.POSITIVE_INFINITY, undefined],
    [[5], undefined],
    [{}, undefined],
  ])('reads a timestamp %o as %o', (timestamp, expected) => {
    const marks = sanitizeMarks([{ id: 'm', timestamp }], 25);
    expect(marks.map((m) => m.timestamp)).toEqual(expected === undefined ? [] : [expected]);
  });

  it('repairs, deduplicates, recomputes and orders', () => {
    const marks = sanitizeMarks(
      [
        { id: 'b', timestamp: 2, timecode: 'stale', note: 'second', screenshot: '/s/b.png', extra: 1 },
        { id: 'a', timestamp: 1, note: 5, screenshot: '' },
        { id: 'b', timestamp: 0.5, note: 'duplicate' },
        { id: '', timestamp: 3 },
        { timestamp: 4 },
        42,
        'text',
        [1, 2],
        null,
      ],
      30,
    );
    expect(marks.slice(0, 2)).toEqual([
      { id: 'a', timestamp: 1, timecode: '00:00:01 #30', note: '' },
      { id: 'b', timestamp: 2, timecode: '00:00:02 #60', note: 'second', screenshot: '/s/b.png' },
    ]);
    expect(marks.slice(2).map((m) => [m.timestamp, m.id.startsWith('mark-')])).toEqual([
      [3, true],
      [4, true],
    ]);
    expect(marks[2].id).not.toBe(marks[3].id);
  });
});
