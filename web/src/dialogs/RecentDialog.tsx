import { useLayoutEffect, useState } from 'react';
import { clearRecentList, readRecent, removeRecent } from '../store/recent';
import { useI18n } from '../i18n/I18nProvider';
import { CloseIcon } from '../views/icons';
import { EntryIcon } from './EntryIcon';
import { Modal } from './Modal';
import type { RecentEntry } from '../store/records';

export interface RecentDialogProps {
  open: boolean;
  onClose: () => void;
  onSelect: (entry: RecentEntry) => void;
}

/** The recently opened videos and folders, read from page storage at each opening. */
export function RecentDialog({ open, onClose, onSelect }: RecentDialogProps) {
  const { t } = useI18n();
  const [entries, setEntries] = useState<RecentEntry[]>([]);

  useLayoutEffect(() => {
    if (open) setEntries(readRecent());
  }, [open]);

  if (!open) return null;

  const choose = (entry: RecentEntry) => {
    onSelect(entry);
    onClose();
  };

  const remove = (path: string) => {
    removeRecent(path);
    setEntries(readRecent());
  };

  const clear = () => {
    clearRecentList();
    setEntries([]);
  };

  return (
    <Modal
      className="recent-dialog"
      label={t('recentTitle')}
      onClose={onClose}
      closeTitle={`${t('close')} (Esc)`}
      backdropCloses
      escapeCloses
      footer={
        <footer className="modal-footer">
          <button type="button" className="button button--compact" disabled={entries.length === 0} onClick={clear}>
            {t('clearRecent')}
          </button>
          <button type="button" className="button button--primary button--compact" onClick={onClose}>
            {t('close')}
          </button>
        </footer>
      }
    >
      {entries.length === 0 ? (
        <div className="modal-empty">{t('recentEmpty')}</div>
      ) : (
        <ul className="recent-list">
          {entries.map((entry, index) => (
            // Storage edited by hand may repeat a path; the position keeps the keys apart.
            <li className="recent-item" key={`${index}:${entry.path}`}>
              <button type="button" className="recent-open" onClick={() => choose(entry)}>
                <EntryIcon isDir={entry.isDir} />
                <span className="recent-text">
                  <span className="recent-name">{entry.name}</span>
                  <span className="recent-path">{entry.path}</span>
                </span>
                <span className="recent-kind">{entry.isDir ? t('folder') : t('video')}</span>
              </button>
              <button
                type="button"
                className="button button--icon button--ghost recent-remove"
                title={t('delete')}
                onClick={() => remove(entry.path)}
              >
                <CloseIcon />
              </button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
