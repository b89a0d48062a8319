export interface ScreenshotEditorProps {
  open: boolean;
  /** The screenshot's absolute path: the file read and the file written. */
  path: string | null;
  onClose: () => void;
  onSaved: () => void;
}

export function ScreenshotEditor(_props: ScreenshotEditorProps) {
  return null;
}
