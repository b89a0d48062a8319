import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { LANGUAGE_STORAGE_KEY } from '../i18n/translate';
import { WorkspaceStore } from '../store/workspaceStore';
import { Stage } from './Stage';

beforeEach(() => {
  WorkspaceStore.setState(WorkspaceStore.getInitialState(), true);
  window.localStorage.setItem(LANGUAGE_STORAGE_KEY, 'en');
});

function renderStage(playerReady = true) {
  const onOpen = vi.fn();
  const stageRef = vi.fn();
  render(<Stage onOpen={onOpen} playerReady={playerReady} stageRef={stageRef} />, { wrapper: I18nProvider });
  return { onOpen, stageRef, stage: screen.getByLabelText('Video surface') };
}

describe('Stage', () => {
  it('hands its section to the root and shows the empty card with the three hints', () => {
    const { stage, stageRef } = renderStage();
    expect(stageRef).toHaveBeenCalledWith(stage);
    expect(stage.tagName).toBe('SECTION');
    expect(stage.className).toBe('stage stage--empty');
    expect(stage.querySelector('.stage-empty-glyph')?.getAttribute('aria-hidden')).toBe('true');
    expect(stage.querySelector('.stage-empty-card p')?.textContent).toBe(
      'Supports MP4 / MKV / MOV / AVI / WebM. Drop a file here or use Open video.',
    );
    const hints = [...(stage.querySelector('.stage-empty-hints')?.children ?? [])];
    expect(hints.map((hint) => [[...hint.querySelectorAll('kbd')].map((key) => key.textContent), hint.textContent?.trim()])).toEqual([
      [['Space'], 'Space Play / pause'],
      [['←', '→'], '← → Frame step'],
      [['M'], 'M Add mark'],
    ]);
  });

  it('shows the spinner while loading and nothing once ready', () => {
    const { stage } = renderStage();
    act(() => WorkspaceStore.getState().setVideoLoading('/v/a.mp4'));
    expect(stage.className).toBe('stage stage--loading');
    expect(stage.querySelector('.stage-loading .spinner')?.getAttribute('aria-hidden')).toBe('true');
    expect(stage.querySelector('.stage-loading')?.textContent).toBe('Loading video…');
    act(() => WorkspaceStore.getState().setVideoReady(10, 25));
    expect(stage.className).toBe('stage stage--ready');
    expect(stage.childElementCount).toBe(0);
  });

  it.each([
    ['its message', 'Could not load video: /v/a.mp4', 'Could not load video: /v/a.mp4'],
    ['no message', null, 'Video cannot be played'],
  ])('shows the error card with %s', (_name, error, paragraph) => {
    const { stage, onOpen } = renderStage();
    act(() => WorkspaceStore.setState({ status: 'error', error }));
    const card = stage.querySelector('.stage-error-card') as HTMLElement;
    expect(card.getAttribute('role')).toBe('alert');
    expect(card.querySelector('svg')?.getAttribute('class')).toBe('stage-error-icon');
    expect([card.querySelector('h2')?.textContent, card.querySelector('p')?.textContent]).toEqual([
      'Video cannot be played',
      paragraph,
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Choose another file' }));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it('keeps "choose another" disabled until the player exists', () => {
    renderStage(false);
    act(() => WorkspaceStore.setState({ status: 'error', error: 'x' }));
    const button = screen.getByRole('button', { name: 'Choose another file' }) as HTMLButtonElement;
    expect([button.className, button.disabled]).toEqual(['button button--primary', true]);
  });
});
