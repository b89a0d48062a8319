import type { ThemeId } from '../theme/theme';

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  theme: ThemeId;
  onThemeChange: (theme: ThemeId) => void;
  exportDir: string | null;
  onPickExportDir: () => void;
  onClearExportDir: () => void;
}

export function SettingsDialog(_props: SettingsDialogProps) {
  return null;
}
