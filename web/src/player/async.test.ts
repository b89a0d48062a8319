import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { timedWait, withTimeout } from './async';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('timedWait', () => {
  it('ends with the first settle, once, and its time-out then changes nothing', async () => {
    const onEnd = vi.fn();
    const wait = timedWait(100, 'timed out', onEnd);
    wait.settle('first');
    wait.settle('second');
    await vi.advanceTimersByTimeAsync(200);
    await expect(wait.ended).resolves.toBe('first');
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('ends with the time-out value when nothing settles it in time', async () => {
    const onEnd = vi.fn();
    const wait = timedWait(100, false, onEnd);
    await vi.advanceTimersByTimeAsync(99);
    expect(onEnd).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    wait.settle(true);
    await expect(wait.ended).resolves.toBe(false);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });
});

describe('withTimeout', () => {
  it('settles as the promise does when it comes first', async () => {
    await expect(withTimeout(Promise.resolve(7), 100, 'late')).resolves.toBe(7);
    const failure = { message: 'refused' };
    await expect(withTimeout(Promise.reject(failure), 100, 'late')).rejects.toBe(failure);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('rejects with an Error carrying the message once the time has passed', async () => {
    const raced = withTimeout(new Promise(() => undefined), 100, 'late');
    const outcome = expect(raced).rejects.toThrow(new Error('late'));
    await vi.advanceTimersByTimeAsync(100);
    await outcome;
  });
});
