/** One entry of a folder listing (`list_videos`, `list_folder_videos`). */
export interface FolderEntry {
  name: string;
  path: string;
  isDir: boolean;
}

/** A folder's listing; `parent` is null at the top of a drive. */
export interface FolderListing {
  path: string;
  parent: string | null;
  entries: FolderEntry[];
}

/** The reply of the native folder, file and save dialogs. */
export interface PickerResult {
  available: boolean;
  path: string | null;
  error: string | null;
}

/** One entry of the announcement feed, as far as the page reads it. */
export interface Announcement {
  id: number;
  title: string;
  body: string;
  level: string;
}

/** A recently opened video or folder (page storage "kestrino.recent"). */
export interface RecentEntry {
  path: string;
  name: string;
  isDir: boolean;
  openedAt: number;
}
