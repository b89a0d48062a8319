import { act, fireEvent, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { MpvAdapter } from '../player/MpvAdapter';
import { initialWorkspaceState, WorkspaceStore, type WorkspaceState } from '../store/workspaceStore';
import { drain, FakeMpv } from '../test/fakeMpv';
import { installFakeShell } from '../test/fakeShell';
import { POINTER_PRESSED } from '../views/ControlsFooter';
import { useKeyboardShortcuts } from './useKeyboardShortcuts';

let mpv: FakeMpv;
let addMark: Mock<() => void>;
let openFile: Mock<() => void>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
  mpv = new FakeMpv(installFakeShell());
  addMark = vi.fn<() => void>();
  openFile = vi.fn<() => void>();
});

afterEach(() => {
  vi.useRealTimers();
});

/** The shortcuts over a real adapter showing a 30 s file at 25 fps on `frame`, in the page's `status`. */
async function shortcutsAt(frame: number, withAdapter = true, status: WorkspaceState['status'] = 'ready') {
  WorkspaceStore.setState({ ...initialWorkspaceState, status });
  const adapter = withAdapter ? await MpvAdapter.create() : null;
  mpv.duration = 30;
  mpv.frame = frame;
  mpv.emit({ event: 'property-change', name: 'duration', data: 30 });
  mpv.emit({ event: 'property-change', name: 'time-pos', data: mpv.time });
  mpv.commands.length = 0;
  renderHook(() => useKeyboardShortcuts({ adapter, addMarkWithScreenshot: addMark, openVideoFile: openFile }));
}

/** Presses a key on `target`; answers whether the page took it (default prevented). */
function press(init: KeyboardEventInit, target: Window | Element = window): boolean {
  return !fireEvent.keyDown(target, init);
}

describe('keyboard shortcuts', () => {
  it.each([
    ['Space', {}, 250, 'cycle'],
    ['KeyK', {}, 250, 'cycle'],
  ])('%s toggles playback', async (code, modifiers, frame, command) => {
    await shortcutsAt(frame);
    expect(press({ code, ...modifiers })).toBe(true);
    await act(() => drain());
    expect(mpv.named(command)).toEqual([['pause']]);
  });

  it.each([
    ['ArrowRight', false, 76],
    ['ArrowRight', true, 80],
    ['ArrowLeft', false, 74],
    ['ArrowLeft', true, 70],
  ])('%s (Shift %s) steps from frame 75 to frame %d', async (code, shiftKey, end) => {
    await shortcutsAt(75);
    expect(press({ code, shiftKey })).toBe(true);
    await act(() => drain());
    expect(mpv.frame).toBe(end);
  });

  it.each([
    ['KeyJ', 75, 0],
    ['KeyJ', 375, 5],
    ['KeyL', 75, 13],
    // Past the end: the last frame's start.
    ['KeyL', 700, 29.96],
  ])('%s from frame %d seeks to %d s', async (code, frame, target) => {
    await shortcutsAt(frame);
    expect(press({ code })).toBe(true);
    await act(() => drain());
    expect(mpv.named('seek')).toEqual([[target, 'absolute+exact']]);
  });

  it('M adds a mark with its screenshot', async () => {
    await shortcutsAt(0);
    expect(press({ key: 'm', code: 'KeyM' })).toBe(true);
    expect(addMark).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ key: 'o', code: 'KeyO', ctrlKey: true }],
    [{ key: 'O', code: 'KeyO', metaKey: true, shiftKey: true }],
    [{ key: 'o', code: 'KeyO', ctrlKey: true, altKey: true }],
    [{ key: 'o', code: 'KeyK', ctrlKey: true }],
  ])('%o opens a video file', async (init) => {
    await shortcutsAt(0);
    expect(press(init)).toBe(true);
    expect(openFile).toHaveBeenCalledTimes(1);
    expect(mpv.commands).toEqual([]);
  });

  it.each([
    [{ code: 'Space', ctrlKey: true }],
    [{ code: 'ArrowRight', altKey: true }],
    [{ code: 'KeyM', metaKey: true }],
    [{ code: 'KeyX' }],
    [{ key: 'o', code: 'KeyO' }],
  ])('%o is not a shortcut', async (init) => {
    await shortcutsAt(75);
    expect(press(init)).toBe(false);
    await act(() => drain());
    expect([mpv.commands, addMark.mock.calls, openFile.mock.calls]).toEqual([[], [], []]);
  });

  it.each([
    ['a note', () => document.createElement('textarea')],
    ['a text field', () => document.createElement('input')],
    ['the timeline', () => Object.assign(document.createElement('input'), { type: 'range' })],
    ['a select', () => document.createElement('select')],
    [
      'editable content',
      () => {
        const editable = document.createElement('div');
        editable.setAttribute('contenteditable', 'true');
        return editable.appendChild(document.createElement('span'));
      },
    ],
  ])('keys typed into %s are left to it', async (_name, make) => {
    await shortcutsAt(75);
    const target = make();
    document.body.appendChild(target.closest('[contenteditable]') ?? target);
    for (const init of [
      { key: 'm', code: 'KeyM' },
      { key: ' ', code: 'Space' },
      { key: 'o', code: 'KeyO', ctrlKey: true },
      { code: 'ArrowLeft', shiftKey: true },
    ]) {
      expect(press(init, target)).toBe(false);
    }
    await act(() => drain());
    expect([mpv.commands, addMark.mock.calls, openFile.mock.calls]).toEqual([[], [], []]);
    (target.closest('[contenteditable]') ?? target).remove();
  });

  it.each([
    // the slider's state when the key arrives, whether the key steps
    ['pressed by a pointer', true, true],
    ['focused from the keyboard', false, false],
  ])('an arrow key on the timeline %s steps: %s', async (_name, pressed, steps) => {
    await shortcutsAt(75);
    const slider = Object.assign(document.createElement('input'), { type: 'range' });
    if (pressed) slider.setAttribute(POINTER_PRESSED, '');
    document.body.appendChild(slider);
    expect(press({ code: 'ArrowRight' }, slider)).toBe(steps);
    await act(() => drain());
    expect(mpv.frame).toBe(steps ? 76 : 75);
    slider.remove();
  });

  it.each([
    ['without a player', false, 'ready'],
    ['while a video loads', true, 'loading'],
    ['after a failed load', true, 'error'],
    ['before any video', true, 'empty'],
  ] as const)('takes the player keys %s, doing nothing', async (_name, withAdapter, status) => {
    await shortcutsAt(100, withAdapter, status);
    for (const code of ['Space', 'KeyK', 'ArrowLeft', 'ArrowRight', 'KeyJ', 'KeyL']) expect(press({ code })).toBe(true);
    await act(() => drain());
    expect(mpv.commands).toEqual([]);
  });

  it('queues one step per key repeat', async () => {
    await shortcutsAt(10);
    for (let repeat = 0; repeat < 3; repeat += 1) press({ code: 'ArrowRight', repeat: repeat > 0 });
    await act(() => drain());
    expect(mpv.frame).toBe(13);
  });
});
