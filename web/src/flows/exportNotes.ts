import { translate } from '../i18n/translate';
import { fileNameOf } from '../paths';
import { errorMessage, invoke } from '../shell/shell';
import type { PickerResult } from '../store/records';
import { WorkspaceStore } from '../store/workspaceStore';
import { readExportDir } from './exportDir';
import type { ExportKind } from './exportKind';
import { exportFileName, uniqueExportPath } from './exportPaths';

type Notify = (message: string) => void;

async function isFolder(path: string): Promise<boolean> {
  try {
    return (await invoke<boolean>('path_is_dir', { path })) === true;
  } catch {
    return false;
  }
}

/** The export folder's free name, or the save dialog's choice; null when the user chose nothing. */
async function exportTarget(fileName: string, kind: ExportKind, notify: Notify): Promise<string | null> {
  const folder = readExportDir();
  if (folder !== null && (await isFolder(folder))) return uniqueExportPath(folder, fileName);
  const picked = await invoke<PickerResult>('pick_save_path', { defaultName: fileName, kind });
  if (picked.path) return picked.path;
  if (picked.error) notify(translate('exportPickFailed'));
  return null;
}

/** Writes the open video's marks, as they stand now, as Markdown or PDF. */
export async function exportNotes(kind: ExportKind, notify: Notify): Promise<void> {
  const { videoPath, videoName, marks } = WorkspaceStore.getState();
  if (!videoPath || marks.length === 0) {
    notify(translate('noMarksToExport'));
    return;
  }
  try {
    const target = await exportTarget(exportFileName(videoName ?? fileNameOf(videoPath), kind), kind, notify);
    if (target === null) return;
    await invoke(kind === 'pdf' ? 'export_pdf' : 'export_markdown', { videoPath, marks, target });
    notify(translate('exportSuccess', { path: target }));
  } catch (failure) {
    notify(translate('exportFailed', { error: errorMessage(failure) }));
  }
}

export interface ExportDirChoice {
  notify: Notify;
  /** No native folder dialog: the in-app picker chooses instead. */
  openExportPicker: () => void;
  setExportDir: (folder: string) => void;
}

/** The settings dialog's choose button: the native folder dialog, or the in-app picker when there is none. */
export async function chooseExportDir({ notify, openExportPicker, setExportDir }: ExportDirChoice): Promise<void> {
  try {
    const picked = await invoke<PickerResult>('pick_folder');
    if (!picked.available) openExportPicker();
    else if (picked.path) setExportDir(picked.path);
    else if (picked.error) notify(translate('openFailed', { error: picked.error }));
  } catch (failure) {
    notify(translate('openFailed', { error: errorMessage(failure) }));
  }
}
