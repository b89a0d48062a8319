import { useEffect, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { version } from '../shell/shell';
import { themeOptions, type ThemeId } from '../theme/theme';
import { Modal } from './Modal';

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  theme: ThemeId;
  onThemeChange: (theme: ThemeId) => void;
  exportDir: string | null;
  onPickExportDir: () => void;
  onClearExportDir: () => void;
}

/** Shown until the shell tells the version, and whenever it cannot. */
export const FALLBACK_VERSION = '1.0.0';

/** The application's version, asked of the shell at each opening; a late answer after closing is dropped. */
function useAppVersion(open: boolean): string {
  const [appVersion, setAppVersion] = useState(FALLBACK_VERSION);
  useEffect(() => {
    if (!open) return;
    let current = true;
    version().then(
      (answer) => {
        if (current) setAppVersion(answer);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [open]);
  return appVersion;
}

export function SettingsDialog({
  open,
  onClose,
  theme,
  onThemeChange,
  exportDir,
  onPickExportDir,
  onClearExportDir,
}: SettingsDialogProps) {
  const { t } = useI18n();
  const appVersion = useAppVersion(open);

  if (!open) return null;

  return (
    <Modal
      className="settings-dialog"
      label={t('settingsTitle')}
      onClose={onClose}
      closeTitle={`${t('close')} (Esc)`}
      backdropCloses
      escapeCloses
      footer={
        <footer className="modal-footer">
          <button type="button" className="button button--primary button--compact" onClick={onClose}>
            {t('confirm')}
          </button>
        </footer>
      }
    >
      <section className="settings-section">
        <h3>{t('theme')}</h3>
        <div className="theme-options" role="radiogroup" aria-label={t('theme')}>
          {themeOptions.map((option) => (
            <button
              key={option.id}
              type="button"
              role="radio"
              aria-checked={option.id === theme}
              className={`theme-option${option.id === theme ? ' is-active' : ''}`}
              onClick={() => onThemeChange(option.id)}
            >
              <span className={`theme-swatch theme-swatch--${option.id}`} aria-hidden="true" />
              {t(option.labelKey)}
            </button>
          ))}
        </div>
      </section>
      <section className="settings-section">
        <div className="settings-heading">
          <h3>{t('exportDirectory')}</h3>
          <button
            type="button"
            className="settings-help"
            aria-label={t('exportDirectoryHint')}
            data-tip={t('exportDirectoryHint')}
          >
            ?
          </button>
        </div>
        <div className="settings-path-row">
          {exportDir === null ? (
            <span className="settings-path is-empty" title="">
              {t('notSet')}
            </span>
          ) : (
            <span className="settings-path" title={exportDir}>
              {exportDir}
            </span>
          )}
          <button type="button" className="button button--compact" onClick={onPickExportDir}>
            {t('chooseFolder')}
          </button>
          {exportDir !== null && (
            <button type="button" className="button button--compact" onClick={onClearExportDir}>
              {t('clearExportDir')}
            </button>
          )}
        </div>
      </section>
      <section className="settings-section">
        <h3>{t('versionInfo')}</h3>
        <dl className="settings-meta">
          <dt>Kestrino</dt>
          <dd>{appVersion}</dd>
        </dl>
      </section>
    </Modal>
  );
}
