import type { ExportKind } from './exportKind';

export interface ExportFlowDeps {
  /** Shows one message in the root's toast. */
  notify: (message: string) => void;
  /** Opens the in-app picker in "directory" mode serving the export folder (no native dialog offered). */
  openExportPicker: () => void;
}

export interface ExportFlow {
  /** The export folder, mirrored from page storage "kestrino.exportDir". */
  exportDir: string | null;
  /** Sets the state and the stored value together; null or blank forgets the folder. */
  setExportDir: (folder: string | null) => void;
  /** The settings dialog's choose button. */
  chooseExportDir: () => Promise<void>;
  /** The two entries of the export menu. */
  exportNotes: (kind: ExportKind) => Promise<void>;
}

export function useExportFlow(_deps: ExportFlowDeps): ExportFlow {
  return {
    exportDir: null,
    setExportDir: () => undefined,
    chooseExportDir: async () => undefined,
    exportNotes: async () => undefined,
  };
}
