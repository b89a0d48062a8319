import { useI18n } from '../i18n/I18nProvider';
import { WorkspaceStore } from '../store/workspaceStore';
import { WarningIcon } from './icons';

export interface StageProps {
  onOpen: () => void;
  /** The player adapter exists. */
  playerReady: boolean;
  /** Receives the section, which the root measures for the video surface. */
  stageRef: (element: HTMLElement | null) => void;
}

/** The video area: the picture shows through it once a video is ready. */
export function Stage({ onOpen, playerReady, stageRef }: StageProps) {
  const { t } = useI18n();
  const status = WorkspaceStore((state) => state.status);
  const error = WorkspaceStore((state) => state.error);

  return (
    <section className={`stage stage--${status}`} aria-label={t('videoSurface')} ref={stageRef}>
      {status === 'empty' && (
        <div className="stage-empty-card">
          <div className="stage-empty-glyph" aria-hidden="true">
            ▶
          </div>
          <p>{t('stageFormats')}</p>
          <div className="stage-empty-hints">
            <span>
              <kbd>Space</kbd> {t('hintPlay')}
            </span>
            <span>
              <kbd>←</kbd> <kbd>→</kbd> {t('hintFrame')}
            </span>
            <span>
              <kbd>M</kbd> {t('hintMark')}
            </span>
          </div>
        </div>
      )}
      {status === 'loading' && (
        <div className="stage-loading">
          <span className="spinner" aria-hidden="true" />
          <span>{t('loading')}</span>
        </div>
      )}
      {status === 'error' && (
        <div className="stage-error-card" role="alert">
          <WarningIcon className="stage-error-icon" />
          <h2>{t('errorTitle')}</h2>
          <p>{error ?? t('errorTitle')}</p>
          <button type="button" className="button button--primary" disabled={!playerReady} onClick={onOpen}>
            {t('chooseAnother')}
          </button>
        </div>
      )}
    </section>
  );
}
