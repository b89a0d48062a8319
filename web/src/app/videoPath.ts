const VIDEO_EXTENSIONS = new Set(['mp4', 'mkv', 'mov', 'avi', 'webm']);

/** The same test as the native side's: the extension, in any letter case, names a supported format. */
export function isVideoPath(path: string): boolean {
  const extension = /\.([A-Za-z0-9]+)$/.exec(path.trim())?.[1];
  return extension !== undefined && VIDEO_EXTENSIONS.has(extension.toLowerCase());
}

/** The folder part of the path, or null when the path has none beyond a leading separator. */
export function parentFolder(path: string): string | null {
  const index = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return index > 0 ? path.slice(0, index) : null;
}
