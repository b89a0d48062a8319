import { useCallback, useRef, useState } from 'react';
import { exportDirValue, readExportDir, writeExportDir } from './exportDir';
import type { ExportKind } from './exportKind';
import { chooseExportDir as chooseFolder, exportNotes as exportMarks } from './exportNotes';

export interface ExportFlowDeps {
  /** Shows one message in the root's toast. */
  notify: (message: string) => void;
  /** Opens the in-app picker in "directory" mode serving the export folder (no native dialog offered). */
  openExportPicker: () => void;
}

export interface ExportFlow {
  /** The export folder, mirrored from page storage "kestrino.exportDir" since mount. */
  exportDir: string | null;
  /** Sets the state and the stored value together; null or blank forgets the folder. */
  setExportDir: (folder: string | null) => void;
  /** The settings dialog's choose button. */
  chooseExportDir: () => Promise<void>;
  /** The two entries of the export menu. */
  exportNotes: (kind: ExportKind) => Promise<void>;
}

/** The export folder setting and the export itself, as callbacks that keep their identity across renders. */
export function useExportFlow(deps: ExportFlowDeps): ExportFlow {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [exportDir, setExportDirState] = useState(readExportDir);

  const notify = useCallback((message: string) => depsRef.current.notify(message), []);

  const setExportDir = useCallback((folder: string | null) => {
    setExportDirState(exportDirValue(folder));
    writeExportDir(folder);
  }, []);

  const chooseExportDir = useCallback(
    () => chooseFolder({ notify, openExportPicker: () => depsRef.current.openExportPicker(), setExportDir }),
    [notify, setExportDir],
  );

  const exportNotes = useCallback((kind: ExportKind) => exportMarks(kind, notify), [notify]);

  return { exportDir, setExportDir, chooseExportDir, exportNotes };
}
