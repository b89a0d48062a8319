/** The last piece of the path, backslashes read as "/"; the whole path when that piece is empty. */
export function fileNameOf(path: string): string {
  const last = path.replace(/\\/g, '/').split('/').pop() ?? '';
  return last === '' ? path : last;
}
