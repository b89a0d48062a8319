/** The text after the last "/" (backslashes read as "/"), or the whole path when that text is empty. */
export function fileNameOf(path: string): string {
  const last = path.replace(/\\/g, '/').split('/').pop() ?? '';
  return last === '' ? path : last;
}
