import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { FakeResizeObserver } from '../test/rootTestHarness';
import { LATE_REPORT_MS, useVideoSurfaceTracking, videoMarginsFor } from './useVideoSurfaceTracking';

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
    renderHook(() => useVideoSurfaceTracking(stage, true, false));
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
    const hook = renderHook(({ visible }) => useVideoSurfaceTracking(stage, visible, false), {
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
    renderHook(() => useVideoSurfaceTracking(null, true, true));
    delete window.__KESTRINO__;
    renderHook(() => useVideoSurfaceTracking(stageAt(0, 0, 10, 10), true, true));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(reports()).toEqual([]);
    expect(shell.commandsNamed('libmpv|set_video_margin_ratio')).toEqual([]);
  });
});

/** The whole pixels libmpv makes of a margin: what is below one is dropped, also after single precision. */
const pixelsOf = (share: number, size: number) => [Math.floor(share * size), Math.floor(Math.fround(share) * size)];

describe('the picture inside the stage', () => {
  it.each([
    // window, device pixel ratio, stage edges in CSS pixels → margins in device pixels: left, right, top, bottom
    ['the default window', [1280, 820], 1, [0, 58, 947.203125, 710], [0, 333, 58, 110]],
    ['layout noise on the edges', [1280, 820], 1, [0, 57.9999999, 947.2, 710.0000001], [0, 333, 58, 110]],
    ['a bar edge inside a pixel', [1000, 700], 1, [0.5, 58.25, 740.5, 589.75], [1, 260, 59, 111]],
    ['a doubled pixel ratio', [1280, 820], 2, [0, 58.25, 947.2, 709.75], [0, 666, 117, 221]],
    ['a stage filling the window', [960, 620], 1, [0, 0, 960, 620], [0, 0, 0, 0]],
  ] as const)('%s', (_case, [width, height], ratio, [left, top, right, bottom], [ml, mr, mt, mb]) => {
    const margins = videoMarginsFor({ left, top, right, bottom }, width, height, ratio);
    expect([
      pixelsOf(margins.left, width * ratio),
      pixelsOf(margins.right, width * ratio),
      pixelsOf(margins.top, height * ratio),
      pixelsOf(margins.bottom, height * ratio),
    ]).toEqual([[ml, ml], [mr, mr], [mt, mt], [mb, mb]]);
  });

  it('places the picture in the stage once the player runs, again when the stage moves', () => {
    vi.stubGlobal('innerWidth', 1280);
    vi.stubGlobal('innerHeight', 820);
    let box = { left: 0, top: 58, width: 947.203125, height: 652 };
    const stage = document.createElement('section');
    stage.getBoundingClientRect = () => box as DOMRect;
    const placements = () => shell.commandsNamed('libmpv|set_video_margin_ratio').map((call) => call.args);

    const hook = renderHook(({ ready }) => useVideoSurfaceTracking(stage, true, ready), {
      initialProps: { ready: false },
    });
    expect(placements()).toEqual([]);
    hook.rerender({ ready: true });
    expect(placements()).toEqual([
      { windowLabel: 'main', ratio: videoMarginsFor({ left: 0, top: 58, right: 947.203125, bottom: 710 }, 1280, 820, 1) },
    ]);
    const placed = placements()[0].ratio as Record<string, number>;
    expect([placed.top * 820, placed.bottom * 820].map(Math.floor)).toEqual([58, 110]);

    vi.advanceTimersToNextFrame();
    box = { left: 0, top: 58, width: 700, height: 500 };
    FakeResizeObserver.instances.at(-1)!.resize();
    vi.advanceTimersToNextFrame();
    expect(placements()).toHaveLength(2);
    expect(placements()[1].ratio).toEqual(videoMarginsFor({ left: 0, top: 58, right: 700, bottom: 558 }, 1280, 820, 1));
  });
});
