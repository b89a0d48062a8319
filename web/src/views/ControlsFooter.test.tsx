import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { LANGUAGE_STORAGE_KEY } from '../i18n/translate';
import { FrameTimes } from '../player/frameTimes';
import { MpvAdapter } from '../player/MpvAdapter';
import { OFFSET_SEGMENTS } from '../test/frameFixtures';
import { drain, FakeMpv } from '../test/fakeMpv';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { WorkspaceStore } from '../store/workspaceStore';
import { clampSeekTarget, ControlsFooter, POINTER_PRESSED, speedLabel } from './ControlsFooter';

const store = () => WorkspaceStore.getState();
let shell: FakeShell;
let mpv: FakeMpv;

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
  WorkspaceStore.setState(WorkspaceStore.getInitialState(), true);
  window.localStorage.setItem(LANGUAGE_STORAGE_KEY, 'en');
  shell = installFakeShell();
  mpv = new FakeMpv(shell);
});

afterEach(() => {
  vi.useRealTimers();
});

/** The footer over a real adapter showing a 10 s file at 25 fps, at `seconds`. */
async function readyFooter(seconds = 3, { fps = 25, duration = 10 } = {}) {
  const adapter = await MpvAdapter.create();
  mpv.duration = duration;
  mpv.fps = fps;
  mpv.frame = Math.round(seconds * fps);
  mpv.emit({ event: 'property-change', name: 'duration', data: duration });
  mpv.emit({ event: 'property-change', name: 'time-pos', data: mpv.time });
  const onAddMark = vi.fn();
  const view = render(<ControlsFooter adapter={adapter} onAddMark={onAddMark} />, { wrapper: I18nProvider });
  act(() => {
    store().setVideoLoading('/v/a.mp4');
    store().setVideoReady(duration, fps);
    store().setTime(seconds);
  });
  mpv.commands.length = 0;
  return { adapter, onAddMark, view };
}

const transportLabels = () => [...document.querySelectorAll('.transport-group:not(.transport-group--right) > button')];
const button = (label: string) => screen.getByRole('button', { name: label }) as HTMLButtonElement;
const timeline = () => screen.getByRole('slider', { name: 'Playback progress' }) as HTMLInputElement;

describe('ControlsFooter', () => {
  it('without a video or without a player disables every control', async () => {
    const view = render(<ControlsFooter adapter={null} onAddMark={vi.fn()} />, { wrapper: I18nProvider });
    const controls = () => [...document.querySelectorAll('.controls button, .controls input')] as HTMLButtonElement[];
    expect(controls()).toHaveLength(14);
    expect(controls().every((control) => control.disabled)).toBe(true);
    act(() => {
      store().setVideoLoading('/v/a.mp4');
      store().setVideoReady(10, 25);
    });
    expect(controls().every((control) => control.disabled)).toBe(true);
    const adapter = await MpvAdapter.create();
    view.rerender(<ControlsFooter adapter={adapter} onAddMark={vi.fn()} />);
    expect(controls().some((control) => control.disabled)).toBe(false);
  });

  it('lays out the transport buttons with their titles, the minus signs being U+2212', async () => {
    await readyFooter();
    expect(transportLabels().map((element) => [element.textContent, element.getAttribute('title')])).toEqual([
      ['\u221210s', 'Back 10 seconds'],
      ['\u22125s', 'Back 5 seconds'],
      ['\u22125f', 'Back 5 frames (Shift+←)'],
      ['\u22122f', 'Back 2 frames'],
      ['\u22121f', 'Back 1 frame (←)'],
      ['', 'Play / pause (Space)'],
      ['+1f', 'Forward 1 frame (→)'],
      ['+2f', 'Forward 2 frames'],
      ['+5f', 'Forward 5 frames (Shift+→)'],
      ['+5s', 'Forward 5 seconds'],
      ['+10s', 'Forward 10 seconds'],
    ]);
    expect(transportLabels()[0].className).toBe('button button--icon button--text');
    expect(transportLabels()[5].className).toBe('button button--play');
  });

  it('leaves the arrow keys to frame stepping after a click, but keeps them for keyboard focus', async () => {
    await readyFooter(2);
    timeline().focus();
    expect(document.activeElement).toBe(timeline());
    fireEvent.pointerDown(timeline());
    expect(timeline().hasAttribute(POINTER_PRESSED)).toBe(true);
    fireEvent.pointerUp(timeline());
    expect(document.activeElement).not.toBe(timeline());
    expect(timeline().hasAttribute(POINTER_PRESSED)).toBe(false);
  });

  it.each([
    // label, start, the time asked for, the start of the frame that holds it (the last frame's at the end)
    ['\u221210s', 3, 0, 0],
    ['\u22125s', 3, 0, 0],
    ['\u22125s', 7.5, 2.5, 2.48],
    ['+5s', 3, 8, 8],
    ['+10s', 3, 10, 9.96],
    ['+10s', 9.96, 10, 9.96],
  ])('%s at %d s seeks to %d s, moving the timecode at once', async (label, start, target, frameStart) => {
    await readyFooter(start);
    fireEvent.click(button(label));
    expect(store().currentTime).toBe(target);
    await act(() => drain());
    expect(mpv.named('seek')).toEqual([[frameStart, 'absolute+exact']]);
  });

  it.each([
    ['\u22125f', 75, 70],
    ['\u22122f', 75, 73],
    ['\u22121f', 75, 74],
    ['+1f', 75, 76],
    ['+2f', 75, 77],
    ['+5f', 75, 80],
  ])('%s from frame %d lands on frame %d', async (label, _start, end) => {
    await readyFooter(3);
    fireEvent.click(button(label));
    await act(() => drain());
    expect(mpv.frame).toBe(end);
  });

  it('plays and pauses, showing the icon of what the button does next', async () => {
    await readyFooter();
    const play = transportLabels()[5];
    expect(play.querySelector('svg path')?.getAttribute('d')).toMatch(/^M8 5.6/);
    fireEvent.click(play);
    await act(() => drain());
    expect(mpv.named('cycle')).toEqual([['pause']]);
    act(() => store().setPlaying(true));
    expect(play.querySelectorAll('svg rect')).toHaveLength(2);
    expect(play.querySelector('svg')?.getAttribute('class')).toBe('icon icon--large');
  });

  it('shows the live timecode, the slider and the duration', async () => {
    await readyFooter(2.52);
    expect(document.querySelector('.timecode--small')?.textContent).toBe('00:00:02:13');
    expect(document.querySelector('.timecode--muted')?.textContent).toBe('00:00:10');
    expect([timeline().min, timeline().max, timeline().step, timeline().value]).toEqual(['0', '10', '0.01', '2.52']);
    act(() => store().setTime(2.5));
    expect(timeline().style.getPropertyValue('--progress')).toBe('25%');
    fireEvent.change(timeline(), { target: { value: '6.2' } });
    expect(store().currentTime).toBe(6.2);
    await act(() => drain());
    expect(mpv.named('seek')).toEqual([[6.2, 'absolute+exact']]);
  });

  it('counts the live timecode by the real frame times once they are known', async () => {
    await readyFooter(1.024222, { fps: 29.97, duration: 4 });
    expect(document.querySelector('.timecode--small')?.textContent).toBe('00:00:01:01');
    act(() => store().setFrameTimes(FrameTimes.from({ segments: OFFSET_SEGMENTS })));
    expect(document.querySelector('.timecode--small')?.textContent).toBe('00:00:01:00');
    act(() => store().setTime(0));
    expect(document.querySelector('.timecode--small')?.textContent).toBe('00:00:00:00');
  });

  it.each([
    // the slider's events in order, the seeks they ask for
    ['a press that hands on its time twice', [['press'], ['input', '3.2'], ['input', '3.2']], [3.2]],
    ['a press handing on its time again after a step', [['press'], ['input', '3.2'], ['step'], ['input', '3.2']], [3.2]],
    ['a drag', [['press'], ['input', '3.2'], ['input', '3.6'], ['input', '3.2']], [3.2, 3.6, 3.2]],
    ['two presses at one place', [['press'], ['input', '3.2'], ['press'], ['input', '3.2']], [3.2, 3.2]],
    ['keys after a press', [['press'], ['input', '3.2'], ['release'], ['key'], ['input', '3.2']], [3.2, 3.2]],
    ['a press handing on its time again after a key', [['press'], ['input', '3.2'], ['key'], ['input', '3.2']], [3.2]],
  ])('%s seeks once per time asked for', async (_name, events, seeks) => {
    await readyFooter(1);
    for (const [kind, value] of events) {
      if (kind === 'press') {
        timeline().focus();
        fireEvent.pointerDown(timeline());
      } else if (kind === 'release') fireEvent.pointerUp(timeline());
      else if (kind === 'key') fireEvent.keyDown(timeline(), { key: 'ArrowRight', code: 'ArrowRight' });
      else if (kind === 'step') fireEvent.click(button('+1f'));
      else fireEvent.change(timeline(), { target: { value } });
      await act(() => drain());
      // The picture moves on between events, as a step pressed meanwhile would move it.
      act(() => store().setTime(4));
    }
    expect(mpv.named('seek').map(([seconds]) => seconds)).toEqual(seeks);
    expect(mpv.frame).toBe(events.some(([kind]) => kind === 'step') ? 81 : seeks[seeks.length - 1] * 25);
  });

  it.each([
    [25, 0.01],
    [120, 1 / 120],
  ])('at %d fps the slider steps by %d s', async (fps, step) => {
    await readyFooter(0, { fps });
    expect(Number(timeline().step)).toBeCloseTo(step, 12);
  });

  it('with a duration of 0 the slider ends at 0.001 and shows no progress', async () => {
    await readyFooter(0, { duration: 0 });
    expect([timeline().max, timeline().style.getPropertyValue('--progress')]).toEqual(['0.001', '0%']);
  });

  it('adds a mark from its button', async () => {
    const { onAddMark } = await readyFooter();
    const mark = screen.getByTitle('Mark (M)');
    expect([mark.className, mark.querySelector('kbd')?.textContent]).toEqual(['button button--mark', 'M']);
    fireEvent.click(mark);
    expect(onAddMark).toHaveBeenCalledTimes(1);
  });

  it('chooses a speed from the menu that opens upwards, store first, then the player', async () => {
    await readyFooter();
    shell.calls.length = 0;
    const trigger = button('Playback speed');
    expect(trigger.textContent).toBe('1X▾');
    fireEvent.click(trigger);
    const options = screen.getAllByRole('option');
    expect(options.map((option) => [option.textContent, option.getAttribute('aria-selected'), option.className])).toEqual([
      ['0.25X', 'false', 'speed-option'],
      ['0.5X', 'false', 'speed-option'],
      ['1X', 'true', 'speed-option is-active'],
      ['1.2X', 'false', 'speed-option'],
      ['1.5X', 'false', 'speed-option'],
      ['2X', 'false', 'speed-option'],
    ]);
    fireEvent.click(options[3]);
    expect([store().speed, trigger.textContent, screen.queryByRole('listbox')]).toEqual([1.2, '1.2X▾', null]);
    await act(() => drain());
    expect(shell.commandsNamed('libmpv|set_property').map((call) => call.args)).toEqual([
      { windowLabel: 'main', name: 'speed', value: 1.2 },
    ]);
  });

  it('folds the speed menu on Escape, on a mousedown outside, and when the video stops being ready', async () => {
    await readyFooter();
    const trigger = button('Playback speed');
    fireEvent.click(trigger);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(trigger);
    fireEvent.mouseDown(screen.getByRole('listbox'));
    expect(screen.queryByRole('listbox')).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(trigger);
    act(() => store().setVideoLoading('/v/b.mp4'));
    expect(screen.queryByRole('listbox')).toBeNull();
    act(() => store().setVideoReady(10, 25));
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it.each([
    [1.2, '1.2X'],
    [0.25, '0.25X'],
    [2, '2X'],
  ])('speed %d reads %s', (speed, label) => {
    expect(speedLabel(speed)).toBe(label);
  });

  it.each([
    [-4, 10, 0],
    [12, 10, 10],
    [12, 0, 12],
  ])('a seek to %d with duration %d goes to %d', (target, duration, expected) => {
    expect(clampSeekTarget(target, duration)).toBe(expected);
  });

  it('shows the frame-step hint', async () => {
    await readyFooter();
    expect(document.querySelector('.transport-hint')?.textContent).toBe('Shift+←/→ ±5 frames');
  });
});
