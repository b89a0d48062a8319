import { describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { frontendLog, getVideoSurfaceId, mapVideoSurface, reportVideoSurfaceRect } from './surface';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('video surface calls', () => {
  it('stays silent in a plain browser', async () => {
    frontendLog('hello');
    reportVideoSurfaceRect({ x: 1, y: 1, width: 1, height: 1 }, true);
    mapVideoSurface(document.body);
    await expect(getVideoSurfaceId()).resolves.toBeNull();
  });

  it.each([
    [{ x: 10.5, y: -2.5, width: 0.2, height: 300.49 }, { x: 11, y: -2, width: 1, height: 300 }],
    [{ x: 0, y: 0, width: 1279.5, height: 0 }, { x: 0, y: 0, width: 1280, height: 1 }],
  ])('reports %o as %o', async (rect, sent) => {
    const shell = installFakeShell();
    reportVideoSurfaceRect(rect, false);
    await flush();
    expect(shell.commandsNamed('video_surface_rect')[0].args).toEqual({ ...sent, visible: false });
  });

  it('maps an element in physical pixels as visible', async () => {
    const shell = installFakeShell();
    vi.spyOn(window, 'devicePixelRatio', 'get').mockReturnValue(2);
    const element = document.createElement('section');
    vi.spyOn(element, 'getBoundingClientRect').mockReturnValue(new DOMRect(10, 58, 800.25, 600));
    mapVideoSurface(element);
    await flush();
    expect(shell.commandsNamed('video_surface_rect')[0].args).toEqual({
      x: 20, y: 116, width: 1601, height: 1200, visible: true,
    });
  });

  it('swallows failures of the native side', async () => {
    installFakeShell()
      .reply('video_surface_id', () => { throw 'no surface'; })
      .reply('frontend_log', () => { throw 'log closed'; })
      .reply('video_surface_rect', () => { throw 'X11 主线程任务超时'; });
    frontendLog('line');
    reportVideoSurfaceRect({ x: 0, y: 0, width: 5, height: 5 }, true);
    await expect(getVideoSurfaceId()).resolves.toBeNull();
    await flush();
  });
});
