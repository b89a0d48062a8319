import { FolderIcon, VideoIcon } from '../views/icons';

/** The icon of a listed folder or video, in the picker and the recent list alike. */
export function EntryIcon({ isDir }: { isDir: boolean }) {
  return isDir ? <FolderIcon className="picker-icon picker-icon--folder" /> : <VideoIcon className="picker-icon" />;
}
