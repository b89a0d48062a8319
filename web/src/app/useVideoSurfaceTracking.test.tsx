import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { FakeResizeObserver } from '../test/rootTestHarness';
import { LATE_REPORT_MS, useVideoSurfaceTracking } from './useVideoSurfaceTracking';

let shell: FakeShell;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  FakeResizeObserver.instances = [];
  shell = installFakeShell();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function stageAt(left: number, top: number, width: number, height: number): HTMLElement {
  const stage = document.createElement('section');
  stage.getBoundingClientRect = () => ({ left, top, width, height }) as DOMRect;
  return stage;
}

const reports = () => shell.commandsNamed('video_surface_rect').map((call) => call.args);

describe('video surface tracking', () => {
  it('reports at once in physical pixels, once per frame for a burst, once more after 250 ms', async () => {
    vi.stubGlobal('devicePixelRatio', 1.5);
    const stage = stageAt(0.5, 58, 947.3, 600);
    renderHook(() => useVideoSurfaceTracking(stage, true));
    expect(reports()).toEqual([{ x: 1, y: 87, width: 1421, height: 900, visible: true }]);
    const observer = FakeResizeObserver.instances[0];
    expect(observer.observed).toEqual([stage]);
    observer.resize();
    window.dispatchEvent(new Event('resize'));
    observer.resize();
    expect(reports()).toHaveLength(1);
    vi.advanceTimersToNextFrame();
    expect(reports()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(LATE_REPORT_MS);
    expect(reports()).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(reports()).toHaveLength(3);
  });

  it('reports again with the new visibility and stops for good when torn down', async () => {
    const stage = stageAt(0, 0, 100, 0);
    const hook = renderHook(({ visible }) => useVideoSurfaceTracking(stage, visible), {
      initialProps: { visible: true },
    });
    hook.rerender({ visible: false });
    expect(reports().map((report) => [report.visible, report.height])).toEqual([
      [true, 1],
      [false, 1],
    ]);
    expect(FakeResizeObserver.instances[0].disconnected).toBe(true);
    FakeResizeObserver.instances[1].resize();
    hook.unmount();
    window.dispatchEvent(new Event('resize'));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(reports()).toHaveLength(2);
    expect(FakeResizeObserver.instances[1].disconnected).toBe(true);
  });

  it('reports nothing without a stage element or outside the shell', async () => {
    renderHook(() => useVideoSurfaceTracking(null, true));
    delete window.__KESTRINO__;
    renderHook(() => useVideoSurfaceTracking(stageAt(0, 0, 10, 10), true));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(reports()).toEqual([]);
  });
});
