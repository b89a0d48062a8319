import { describe, expect, it } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { handleBeforeClose, invoke, isShell, listen, setUnavailableMessage, version, windowLabel } from './shell';

describe('shell client', () => {
  it('tells a plain browser apart and fails its calls with the message the page gives at the time', async () => {
    let language = 'zh-CN';
    setUnavailableMessage(() => `unavailable in ${language}`);
    expect(isShell()).toBe(false);
    expect(windowLabel()).toBe('main');
    await expect(invoke('load_marks')).rejects.toBe('unavailable in zh-CN');
    language = 'th';
    await expect(listen('drag-drop', () => undefined)).rejects.toBe('unavailable in th');
    await expect(version()).rejects.toBe('unavailable in th');
  });

  it('passes calls through and answers with the reply', async () => {
    const shell = installFakeShell().reply('data_dir', () => '/data');
    shell.windowLabel = 'other';
    expect(isShell()).toBe(true);
    expect(windowLabel()).toBe('other');
    await expect(invoke('data_dir')).resolves.toBe('/data');
    await expect(invoke('save_marks', { videoPath: '/v.mp4', marks: [] })).resolves.toBeNull();
    expect(shell.calls).toEqual([
      { cmd: 'data_dir', args: {} },
      { cmd: 'save_marks', args: { videoPath: '/v.mp4', marks: [] } },
    ]);
    await expect(version()).resolves.toBe('1.0.0');
  });

  it.each([
    ['a message string', '读取笔记失败 x: y', '读取笔记失败 x: y'],
    ['an Error', new Error('boom'), 'boom'],
    ['anything else', 42, '42'],
  ])('rejects with the message string when the native side fails with %s', async (_name, failure, message) => {
    installFakeShell().reply('load_marks', () => {
      throw failure;
    });
    await expect(invoke('load_marks')).rejects.toBe(message);
  });

  it('subscribes and unsubscribes', async () => {
    const shell = installFakeShell();
    const seen: unknown[] = [];
    const unlisten = await listen('drag-drop', (payload) => seen.push(payload));
    shell.emit('drag-drop', { type: 'leave' });
    unlisten();
    shell.emit('drag-drop', { type: 'enter' });
    expect(seen).toEqual([{ type: 'leave' }]);
  });

  it.each([
    ['finished', async () => undefined],
    ['failed', async () => Promise.reject(new Error('disk full'))],
  ])('answers the close request after pending work has %s', async (_name, outcome) => {
    const shell = installFakeShell();
    const order: string[] = [];
    shell.reply('shell|close_ready', () => order.push('close_ready'));
    await handleBeforeClose(async () => {
      await Promise.resolve();
      order.push('work');
      return outcome();
    });
    shell.emit('before-close', null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual(['work', 'close_ready']);
  });
});
