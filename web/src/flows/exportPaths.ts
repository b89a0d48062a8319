import { translate } from '../i18n/translate';
import { errorMessage, invoke } from '../shell/shell';
import type { ExportKind } from './exportKind';

const two = (value: number) => String(value).padStart(2, '0');

/** Local time as YYYYMMDD-HHMMSS. */
export function localStamp(now: Date = new Date()): string {
  const date = `${String(now.getFullYear()).padStart(4, '0')}${two(now.getMonth() + 1)}${two(now.getDate())}`;
  return `${date}-${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
}

/** "<video name without its last extension>-notes.<md|pdf>". */
export function exportFileName(videoName: string, kind: ExportKind): string {
  const base = videoName.replace(/\.[^.]+$/, '');
  return `${base}-notes.${kind === 'pdf' ? 'pdf' : 'md'}`;
}

/** Counted names tried after the stamped one before the search gives up. */
export const MAX_COUNTED_NAMES = 100;

/**
 * A name is free only when it is known to name nothing: a file, a folder, or a
 * name the native side could not test would make the export replace or fail.
 * Remembers the last failed test, so that a search that never finds a free
 * name can say why.
 */
class NameTests {
  lastFailure: string | null = null;

  async isTaken(path: string): Promise<boolean> {
    return (await this.ask('file_exists', path)) || (await this.ask('path_is_dir', path));
  }

  private async ask(cmd: 'file_exists' | 'path_is_dir', path: string): Promise<boolean> {
    try {
      return (await invoke<boolean>(cmd, { path })) === true;
    } catch (failure) {
      this.lastFailure = errorMessage(failure);
      return true;
    }
  }
}

/** Splits before the last dot unless the name starts with it: "a.b.md" → ["a.b", ".md"]. */
function splitExtension(fileName: string): [string, string] {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? [fileName.slice(0, dot), fileName.slice(dot)] : [fileName, ''];
}

/**
 * A path in `folder` that names nothing existing: the name itself, else with the
 * time stamp, then a counter. Rejects when no name up to the last counter is free.
 */
export async function uniqueExportPath(folder: string, fileName: string): Promise<string> {
  // On Linux a backslash is an ordinary character of a name, never a separator.
  const base = folder.replace(/\/+$/, '');
  const inFolder = (name: string) => `${base}/${name}`;

  const tests = new NameTests();
  const plain = inFolder(fileName);
  if (!(await tests.isTaken(plain))) return plain;

  const [stem, extension] = splitExtension(fileName);
  const stamped = `${stem}-${localStamp()}`;
  let candidate = inFolder(`${stamped}${extension}`);
  for (let n = 1; await tests.isTaken(candidate); n += 1) {
    if (n > MAX_COUNTED_NAMES) {
      throw tests.lastFailure ?? translate('noFreeExportName', { name: fileName, path: base || '/' });
    }
    candidate = inFolder(`${stamped}-${n}${extension}`);
  }
  return candidate;
}
