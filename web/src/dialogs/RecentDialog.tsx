import type { RecentEntry } from './records';

export interface RecentDialogProps {
  open: boolean;
  onClose: () => void;
  onSelect: (entry: RecentEntry) => void;
}

export function RecentDialog(_props: RecentDialogProps) {
  return null;
}
