import { useI18n } from '../i18n/I18nProvider';
import { Modal } from './Modal';
import type { Announcement } from '../store/records';

export interface AnnouncementsDialogProps {
  /** The first three announcements of the feed; the dialog shows while this is not empty. */
  announcements: readonly Announcement[];
  onClose: () => void;
}

const LEVELS = ['info', 'success', 'warning', 'danger'];

/** The stripe's level: the announcement's own when the page knows it (exact case), else "info". */
export function announcementLevel(level: unknown): string {
  return typeof level === 'string' && LEVELS.includes(level) ? level : 'info';
}

/** The announcements fetched at start; dismissed only through its close button. */
export function AnnouncementsDialog({ announcements, onClose }: AnnouncementsDialogProps) {
  const { t } = useI18n();
  if (announcements.length === 0) return null;

  return (
    <Modal
      className="announcement-dialog"
      label={t('announcements')}
      onClose={onClose}
      closeTitle={t('close')}
      closeLabel={t('close')}
      backdropCloses={false}
      escapeCloses={false}
    >
      <h2 className="announcement-dialog-title">{t('announcements')}</h2>
      <div className="announcement-stack">
        {announcements.map((announcement) => (
          <div
            key={announcement.id}
            role="status"
            className={`announcement announcement--${announcementLevel(announcement.level)}`}
          >
            <div className="announcement-content">
              <strong className="announcement-title">{announcement.title}</strong>
              {announcement.body && <p className="announcement-body">{announcement.body}</p>}
            </div>
          </div>
        ))}
      </div>
    </Modal>
  );
}
