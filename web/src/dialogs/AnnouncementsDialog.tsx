import type { Announcement } from './records';

export interface AnnouncementsDialogProps {
  /** The first three announcements of the feed; the dialog shows while this is not empty. */
  announcements: readonly Announcement[];
  onClose: () => void;
}

export function AnnouncementsDialog(_props: AnnouncementsDialogProps) {
  return null;
}
