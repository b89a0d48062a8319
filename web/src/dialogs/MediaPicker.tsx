export type PickerMode = 'video' | 'directory';

export interface MediaPickerProps {
  open: boolean;
  initialPath: string | null;
  mode?: PickerMode;
  onClose: () => void;
  onSelect: (path: string) => void;
}

export function MediaPicker(_props: MediaPickerProps) {
  return null;
}
