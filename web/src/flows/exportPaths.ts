import { invoke } from '../shell/shell';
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

async function isTaken(path: string): Promise<boolean> {
  try {
    return (await invoke<boolean>('file_exists', { path })) === true;
  } catch {
    return false;
  }
}

/** Splits before the last dot unless the name starts with it: "a.b.md" → ["a.b", ".md"]. */
function splitExtension(fileName: string): [string, string] {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? [fileName.slice(0, dot), fileName.slice(dot)] : [fileName, ''];
}

/** A path in `folder` that names no existing file: the name itself, else with the time stamp, then a counter. */
export async function uniqueExportPath(folder: string, fileName: string): Promise<string> {
  const separator = folder.includes('\\') ? '\\' : '/';
  const base = folder.replace(/[\\/]+$/, '');
  const inFolder = (name: string) => `${base}${separator}${name}`;

  const plain = inFolder(fileName);
  if (!(await isTaken(plain))) return plain;

  const [stem, extension] = splitExtension(fileName);
  const stamped = `${stem}-${localStamp()}`;
  let candidate = inFolder(`${stamped}${extension}`);
  for (let n = 1; await isTaken(candidate); n += 1) {
    candidate = inFolder(`${stamped}-${n}${extension}`);
  }
  return candidate;
}
