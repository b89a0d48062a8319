import { useRef, useState, type CSSProperties } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { TranslationKey } from '../i18n/languages/en';
import type { MpvAdapter } from '../player/MpvAdapter';
import { formatClock, formatLiveTimecode, frameDuration } from '../player/timecode';
import { SPEED_OPTIONS, WorkspaceStore } from '../store/workspaceStore';
import { MarkIcon, PauseIcon, PlayIcon } from './icons';
import { usePopupDismiss } from './usePopupDismiss';

export interface ControlsFooterProps {
  adapter: MpvAdapter | null;
  onAddMark: () => void;
}

type TransportAction = { seekBy: number } | { step: number };

interface TransportButton {
  label: string;
  titleKey: TranslationKey;
  action: TransportAction;
}

// The minus in the labels is U+2212.
const BEFORE_PLAY: readonly TransportButton[] = [
  { label: '\u221210s', titleKey: 'back10s', action: { seekBy: -10 } },
  { label: '\u22125s', titleKey: 'back5s', action: { seekBy: -5 } },
  { label: '\u22125f', titleKey: 'back5f', action: { step: -5 } },
  { label: '\u22122f', titleKey: 'back2f', action: { step: -2 } },
  { label: '\u22121f', titleKey: 'back1f', action: { step: -1 } },
];

const AFTER_PLAY: readonly TransportButton[] = [
  { label: '+1f', titleKey: 'forward1f', action: { step: 1 } },
  { label: '+2f', titleKey: 'forward2f', action: { step: 2 } },
  { label: '+5f', titleKey: 'forward5f', action: { step: 5 } },
  { label: '+5s', titleKey: 'forward5s', action: { seekBy: 5 } },
  { label: '+10s', titleKey: 'forward10s', action: { seekBy: 10 } },
];

const TIMELINE_EMPTY_MAX = 0.001;
const TIMELINE_MAX_STEP = 0.01;

export function speedLabel(speed: number): string {
  return `${speed}X`;
}

/** The footer's seek target: never below 0, never past a known duration. */
export function clampSeekTarget(target: number, duration: number): number {
  const atLeastZero = Math.max(0, target);
  return duration > 0 ? Math.min(atLeastZero, duration) : atLeastZero;
}

/** Set on the timeline while a pointer presses it. */
export const POINTER_PRESSED = 'data-pointer-pressed';

export function ControlsFooter({ adapter, onAddMark }: ControlsFooterProps) {
  const { t } = useI18n();
  const status = WorkspaceStore((state) => state.status);
  const isPlaying = WorkspaceStore((state) => state.isPlaying);
  const speed = WorkspaceStore((state) => state.speed);
  const currentTime = WorkspaceStore((state) => state.currentTime);
  const duration = WorkspaceStore((state) => state.duration);
  const fps = WorkspaceStore((state) => state.fps);
  const frameTimes = WorkspaceStore((state) => state.frameTimes);
  const setStoreSpeed = WorkspaceStore((state) => state.setSpeed);
  const setTime = WorkspaceStore((state) => state.setTime);
  const [speedMenuOpen, setSpeedMenuOpen] = useState(false);
  const speedControlRef = useRef<HTMLDivElement>(null);
  const ready = status === 'ready' && adapter !== null;

  // An open speed menu folds as soon as the footer stops being ready.
  if (speedMenuOpen && !ready) setSpeedMenuOpen(false);
  usePopupDismiss(speedMenuOpen, speedControlRef, () => setSpeedMenuOpen(false));

  const seekTo = (target: number) => {
    if (!adapter) return;
    const seconds = clampSeekTarget(target, duration);
    setTime(seconds);
    adapter.seek(seconds);
  };

  // WebKit may hand on a click's time a second time as the press ends, after a key pressed
  // meanwhile: asked again, it would be a new seek and drop the step that key asked for.
  const timelineAsked = useRef<number | null>(null);
  const seekFromTimeline = (target: number) => {
    if (target === timelineAsked.current) return;
    timelineAsked.current = target;
    seekTo(target);
  };
  const forgetTimelineAsked = () => {
    timelineAsked.current = null;
  };

  const run = (action: TransportAction) => {
    if ('step' in action) adapter?.stepFrame(action.step);
    else seekTo(currentTime + action.seekBy);
  };

  const chooseSpeed = (option: number) => {
    setStoreSpeed(option);
    adapter?.setSpeed(option);
    setSpeedMenuOpen(false);
  };

  const timelineMax = duration > 0 ? duration : TIMELINE_EMPTY_MAX;
  const progress = duration > 0 ? (currentTime / duration) * 100 : 0;

  const transportButton = ({ label, titleKey, action }: TransportButton) => (
    <button
      key={label}
      type="button"
      className="button button--icon button--text"
      title={t(titleKey)}
      disabled={!ready}
      onClick={() => run(action)}
    >
      {label}
    </button>
  );

  return (
    <footer className="controls">
      <div className="timeline-row">
        <button
          type="button"
          className="button button--mark"
          title={`${t('mark')} (M)`}
          disabled={!ready}
          onClick={onAddMark}
        >
          <MarkIcon />
          {t('mark')}
          <kbd>M</kbd>
        </button>
        <span className="timecode timecode--small">{formatLiveTimecode(currentTime, fps, frameTimes)}</span>
        <input
          type="range"
          className="timeline"
          min={0}
          max={timelineMax}
          step={Math.min(frameDuration(fps), TIMELINE_MAX_STEP)}
          value={Math.min(currentTime, timelineMax)}
          aria-label={t('playbackProgress')}
          style={{ '--progress': `${progress}%` } as CSSProperties}
          disabled={!ready}
          onChange={(event) => seekFromTimeline(Number(event.target.value))}
          onPointerDown={(event) => {
            forgetTimelineAsked();
            event.currentTarget.setAttribute(POINTER_PRESSED, '');
          }}
          onKeyDown={(event) => {
            // A key during a press is the player's, and the press may still hand on its time.
            if (!event.currentTarget.hasAttribute(POINTER_PRESSED)) forgetTimelineAsked();
          }}
          // A click or drag leaves the arrow keys to frame stepping; only keyboard focus keeps them.
          onPointerUp={(event) => event.currentTarget.blur()}
          onBlur={(event) => event.currentTarget.removeAttribute(POINTER_PRESSED)}
        />
        <span className="timecode timecode--muted">{formatClock(duration)}</span>
      </div>
      <div className="transport-row">
        <div className="transport-group">
          {BEFORE_PLAY.map(transportButton)}
          <button
            type="button"
            className="button button--play"
            title={t('playPause')}
            disabled={!ready}
            onClick={() => adapter?.toggle()}
          >
            {isPlaying ? <PauseIcon className="icon icon--large" /> : <PlayIcon className="icon icon--large" />}
          </button>
          {AFTER_PLAY.map(transportButton)}
        </div>
        <div className="transport-group transport-group--right">
          <div className="speed-control" ref={speedControlRef}>
            <span>{t('speed')}</span>
            <button
              type="button"
              className="speed-trigger"
              aria-label={t('playbackSpeed')}
              aria-haspopup="listbox"
              aria-expanded={speedMenuOpen}
              disabled={!ready}
              onClick={() => setSpeedMenuOpen((wasOpen) => !wasOpen)}
            >
              {speedLabel(speed)}
              <span className="speed-caret" aria-hidden="true">
                ▾
              </span>
            </button>
            {speedMenuOpen && (
              <div className="speed-menu" role="listbox" aria-label={t('playbackSpeed')}>
                {SPEED_OPTIONS.map((option) => (
                  <button
                    key={option}
                    type="button"
                    role="option"
                    className={`speed-option${option === speed ? ' is-active' : ''}`}
                    aria-selected={option === speed}
                    onClick={() => chooseSpeed(option)}
                  >
                    {speedLabel(option)}
                  </button>
                ))}
              </div>
            )}
          </div>
          <span className="transport-hint">
            <kbd>Shift</kbd>+<kbd>←</kbd>/<kbd>→</kbd> {t('frameStepHint')}
          </span>
        </div>
      </div>
    </footer>
  );
}
