import { useCallback, useMemo, useRef, type RefObject } from 'react';
import type { PickerMode } from '../dialogs/MediaPicker';
import { translate } from '../i18n/translate';
import { fileNameOf } from '../paths';
import type { MpvAdapter } from '../player/MpvAdapter';
import { frontendLog, mapVideoSurface } from '../player/surface';
import { errorMessage, invoke } from '../shell/shell';
import { marksJson, type MarksAutosave } from '../store/autosave';
import type { MarksStore } from '../store/marksStore';
import { addRecent } from '../store/recent';
import type { FolderListing, PickerResult } from '../store/records';
import { WorkspaceStore, type PlaylistEntry } from '../store/workspaceStore';
import { isVideoPath } from './videoPath';

export type PickerPurpose = 'media' | 'export';

export interface OpenOptions {
  /** The playlist stays and only its index moves (a playlist entry, not a new video). */
  keepPlaylist?: boolean;
  playlistIndex?: number;
}

export interface MediaFlowDeps {
  adapterRef: RefObject<MpvAdapter | null>;
  stageRef: RefObject<HTMLElement | null>;
  marksStore: MarksStore;
  autosave: MarksAutosave;
  /** The video whose marks the last successful load read; the autosave follows it. */
  setLoadedPath: (path: string | null) => void;
  showToast: (message: string) => void;
  openPicker: (purpose: PickerPurpose, mode: PickerMode) => void;
}

export interface MediaFlows {
  openVideo: (path: string, options?: OpenOptions) => Promise<void>;
  /** A path from outside the playlist: a folder opens as a playlist whatever its name, anything else as a video. */
  openMedia: (path: string) => Promise<void>;
  openVideoFile: () => Promise<void>;
  openFolderAsPlaylist: (folder: string) => Promise<void>;
  openFolderDialog: () => Promise<void>;
  selectPlaylistEntry: (index: number) => void;
  /** The player reached the end of the file: the next playlist entry, if any, opens. */
  playNextEntry: () => void;
}

/** Whether the path names a folder; a failed test counts as no. */
export async function pathIsDir(path: string): Promise<boolean> {
  return invoke<boolean>('path_is_dir', { path }).then(
    (answer) => answer === true,
    () => false,
  );
}

function describePickerResult(result: PickerResult): string {
  return `native picker: available=${result.available} path=${result.path ?? '<none>'} error=${result.error ?? '<none>'}`;
}

/** Opening videos and folders: the flows that load a file into the player and its marks into the store. */
export function useMediaFlows(deps: MediaFlowDeps): MediaFlows {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const loadGeneration = useRef(0);

  const openVideo = useCallback(async (path: string, options: OpenOptions = {}) => {
    const { adapterRef, stageRef, marksStore, autosave, setLoadedPath, showToast } = depsRef.current;
    const adapter = adapterRef.current;
    if (!adapter) {
      showToast(translate('notReady'));
      return;
    }
    if (!isVideoPath(path)) {
      showToast(translate('notVideoFile'));
      return;
    }
    loadGeneration.current += 1;
    const generation = loadGeneration.current;
    const isStale = () => generation !== loadGeneration.current;
    setLoadedPath(null);
    autosave.setSnapshot('');
    frontendLog(`openVideo start: ${path}`);
    const store = WorkspaceStore.getState();
    if (options.keepPlaylist) {
      if (options.playlistIndex !== undefined) store.setPlaylistIndex(options.playlistIndex);
    } else {
      store.setPlaylist([{ path, name: fileNameOf(path) }], 0);
    }
    store.setVideoLoading(path);
    try {
      frontendLog('openVideo: mapping video surface');
      mapVideoSurface(stageRef.current);
      frontendLog('openVideo: calling mpv load');
      await adapter.load(path);
      frontendLog('openVideo: mpv load returned');
      if (isStale()) return;
      const storedMarks = await marksStore.load(path);
      if (isStale()) return;
      const duration = adapter.getDuration();
      const fps = adapter.getFrameRate();
      store.setVideoReady(duration, fps);
      store.setMarks(storedMarks);
      store.setSpeed(1);
      adapter.setSpeed(1);
      setLoadedPath(path);
      autosave.setSnapshot(marksJson(WorkspaceStore.getState().marks));
      if (!options.keepPlaylist) addRecent(path, false);
      frontendLog(`openVideo: ready (${duration}s, ${fps}fps)`);
    } catch (failure) {
      if (isStale()) return;
      const message = errorMessage(failure);
      frontendLog(`openVideo failed: ${message}`);
      store.setVideoError(message);
    }
  }, []);

  const openFolderAsPlaylist = useCallback(
    async (folder: string) => {
      const { showToast } = depsRef.current;
      let listing: FolderListing;
      try {
        listing = await invoke<FolderListing>('list_folder_videos', { path: folder });
      } catch (failure) {
        showToast(translate('openFailed', { error: errorMessage(failure) }));
        return;
      }
      const entries: PlaylistEntry[] = listing.entries
        .filter((entry) => !entry.isDir)
        .map((entry) => ({ path: entry.path, name: entry.name }));
      if (entries.length === 0) {
        showToast(translate('playlistEmpty'));
        return;
      }
      addRecent(listing.path, true);
      WorkspaceStore.getState().setPlaylist(entries, 0);
      await openVideo(entries[0].path, { keepPlaylist: true, playlistIndex: 0 });
    },
    [openVideo],
  );

  // A folder may carry a video's extension in its name ("Trip.mp4"); loaded as a video,
  // libmpv would play the files inside it and its marks would belong to the folder.
  const openMedia = useCallback(
    async (path: string) => {
      if (isVideoPath(path) && (await pathIsDir(path))) await openFolderAsPlaylist(path);
      else await openVideo(path);
    },
    [openVideo, openFolderAsPlaylist],
  );

  const openVideoFile = useCallback(async () => {
    const { showToast, openPicker } = depsRef.current;
    frontendLog('open button clicked');
    let result: PickerResult;
    try {
      result = await invoke<PickerResult>('pick_video_file');
    } catch (failure) {
      frontendLog(`native picker failed: ${errorMessage(failure)}`);
      openPicker('media', 'video');
      return;
    }
    frontendLog(describePickerResult(result));
    if (!result.available) openPicker('media', 'video');
    else if (result.path) await openMedia(result.path);
    else if (result.error) showToast(translate('openFailed', { error: result.error }));
  }, [openMedia]);

  const openFolderDialog = useCallback(async () => {
    const { showToast, openPicker } = depsRef.current;
    let result: PickerResult;
    try {
      result = await invoke<PickerResult>('pick_folder');
    } catch (failure) {
      showToast(translate('openFailed', { error: errorMessage(failure) }));
      return;
    }
    if (!result.available) openPicker('media', 'directory');
    else if (result.path) await openFolderAsPlaylist(result.path);
  }, [openFolderAsPlaylist]);

  const openEntry = useCallback(
    (index: number) => {
      const entry = WorkspaceStore.getState().playlist[index];
      if (entry) void openVideo(entry.path, { keepPlaylist: true, playlistIndex: index });
    },
    [openVideo],
  );

  const playNextEntry = useCallback(() => {
    const { playlist, playlistIndex } = WorkspaceStore.getState();
    const next = playlistIndex + 1;
    if (next < playlist.length) openEntry(next);
  }, [openEntry]);

  return useMemo(
    () => ({
      openVideo,
      openMedia,
      openVideoFile,
      openFolderAsPlaylist,
      openFolderDialog,
      selectPlaylistEntry: openEntry,
      playNextEntry,
    }),
    [openVideo, openMedia, openVideoFile, openFolderAsPlaylist, openFolderDialog, openEntry, playNextEntry],
  );
}
