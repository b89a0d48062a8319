import { useCallback, useEffect, useRef, useState } from 'react';
import { AnnouncementsDialog } from '../dialogs/AnnouncementsDialog';
import { MediaPicker, type PickerMode } from '../dialogs/MediaPicker';
import { PlaylistDrawer } from '../dialogs/PlaylistDrawer';
import { RecentDialog } from '../dialogs/RecentDialog';
import { SettingsDialog } from '../dialogs/SettingsDialog';
import { ScreenshotEditor } from '../editor/ScreenshotEditor';
import { useExportFlow } from '../flows/useExportFlow';
import { useMarkFlows } from '../flows/useMarkFlows';
import { useI18n } from '../i18n/I18nProvider';
import { translate } from '../i18n/translate';
import { invoke, isShell } from '../shell/shell';
import { useBeforeClose } from '../shell/useBeforeClose';
import { MarksAutosave, useMarksAutosave } from '../store/autosave';
import type { Mark } from '../store/marks';
import { createMarksStore } from '../store/marksStore';
import type { Announcement, RecentEntry } from '../store/records';
import { WorkspaceStore } from '../store/workspaceStore';
import { readTheme, saveTheme, type ThemeId } from '../theme/theme';
import { ControlsFooter } from '../views/ControlsFooter';
import { MarksPanel } from '../views/MarksPanel';
import { Stage } from '../views/Stage';
import { TopBar } from '../views/TopBar';
import { reloadPage } from './reload';
import { useDragDrop } from './useDragDrop';
import { useKeyboardShortcuts } from './useKeyboardShortcuts';
import { pathIsDir, useMediaFlows, type PickerPurpose } from './useMediaFlows';
import { usePlayerStart } from './usePlayerStart';
import { useStartupCalls } from './useStartupCalls';
import { useToast } from './useToast';
import { useVideoSurfaceTracking } from './useVideoSurfaceTracking';
import { isVideoPath, parentFolder } from './videoPath';

export const OVERLAY_REFRESH_MS = 120;
const SHOWN_ANNOUNCEMENTS = 3;
const DROP_FORMATS = 'MP4 · MKV · MOV · AVI · WebM';

/**
 * The one component at the top of the page: it owns the player, everything
 * open on screen and every flow that crosses to the native side.
 */
export function AppRoot() {
  const { t } = useI18n();
  const { message: toastMessage, showToast, clearToast } = useToast();
  const [marksStore] = useState(createMarksStore);
  const [autosave] = useState(() => new MarksAutosave());
  const [loadedPath, setLoadedPath] = useState<string | null>(null);
  const [announcements, setAnnouncements] = useState<Announcement[]>([]);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [pickerMode, setPickerMode] = useState<PickerMode>('video');
  const [pickerPurpose, setPickerPurpose] = useState<PickerPurpose>('media');
  const [editingMark, setEditingMark] = useState<Mark | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [recentOpen, setRecentOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [theme, setTheme] = useState<ThemeId>(readTheme);
  const [stageElement, setStageElement] = useState<HTMLElement | null>(null);
  const stageRef = useRef<HTMLElement | null>(null);
  const initialVideoAsked = useRef(false);

  const videoPath = WorkspaceStore((state) => state.videoPath);
  const status = WorkspaceStore((state) => state.status);
  const playlistVisible = WorkspaceStore((state) => state.playlistVisible);

  useStartupCalls(setAnnouncements);
  const { adapter, adapterRef, playerReady, initError } = usePlayerStart(showToast);

  useMarksAutosave({ autosave, loadedPath, marksStore, showMessage: showToast });
  useBeforeClose(() => autosave.flush());

  const openPicker = useCallback((purpose: PickerPurpose, mode: PickerMode) => {
    setPickerPurpose(purpose);
    setPickerMode(mode);
    setPickerOpen(true);
  }, []);

  const media = useMediaFlows({ adapterRef, stageRef, marksStore, autosave, setLoadedPath, showToast, openPicker });
  const { openVideo, openMedia, openVideoFile, openFolderAsPlaylist, openFolderDialog, selectPlaylistEntry, playNextEntry } =
    media;

  const exportFlow = useExportFlow({
    notify: showToast,
    openExportPicker: () => openPicker('export', 'directory'),
  });
  const markFlows = useMarkFlows({ getAdapter: () => adapterRef.current, notify: showToast, openEditor: setEditingMark });
  const { addMarkWithScreenshot } = markFlows;

  const openDropped = useCallback(
    async (path: string) => {
      if (await pathIsDir(path)) await openFolderAsPlaylist(path);
      else if (isVideoPath(path)) await openVideo(path);
      else showToast(translate('dropUnsupported'));
    },
    [openVideo, openFolderAsPlaylist, showToast],
  );
  const dragging = useDragDrop((path) => void openDropped(path));

  const addMark = useCallback(() => void addMarkWithScreenshot(), [addMarkWithScreenshot]);
  const openFile = useCallback(() => void openVideoFile(), [openVideoFile]);
  useKeyboardShortcuts({ adapter, addMarkWithScreenshot: addMark, openVideoFile: openFile });

  const covered =
    pickerOpen ||
    playlistVisible ||
    editingMark !== null ||
    menuOpen ||
    recentOpen ||
    settingsOpen ||
    announcements.length > 0;
  const surfaceVisible = !covered && (status === 'loading' || status === 'ready') && videoPath !== null;
  useVideoSurfaceTracking(stageElement, surfaceVisible, playerReady);

  useEffect(() => {
    if (!adapter) return undefined;
    return adapter.onEnded(playNextEntry);
  }, [adapter, playNextEntry]);

  useEffect(() => {
    if (!playerReady || !isShell() || initialVideoAsked.current) return;
    initialVideoAsked.current = true;
    invoke<string | null>('initial_video')
      .then((path) => {
        if (typeof path !== 'string' || path === '') return;
        if (isVideoPath(path)) void openMedia(path);
        else void openFolderAsPlaylist(path);
      })
      .catch(() => undefined);
  }, [playerReady, openMedia, openFolderAsPlaylist]);

  // Timers that outlive the root would redraw a disposed player.
  const refreshTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = refreshTimers.current;
    return () => {
      for (const timer of timers) clearTimeout(timer);
    };
  }, []);
  /** The player repaints its frame once the overlay's cover is gone. */
  const refreshAfterOverlay = useCallback(() => {
    const timer = setTimeout(() => {
      refreshTimers.current.delete(timer);
      adapterRef.current?.refreshFrame();
    }, OVERLAY_REFRESH_MS);
    refreshTimers.current.add(timer);
  }, [adapterRef]);

  const closeWith = (close: () => void) => () => {
    close();
    refreshAfterOverlay();
  };

  const seekToMark = useCallback(
    (seconds: number) => {
      adapterRef.current?.seek(seconds);
      WorkspaceStore.getState().setTime(seconds);
    },
    [adapterRef],
  );

  const onMenuOpenChange = (open: boolean) => {
    setMenuOpen(open);
    if (!open) refreshAfterOverlay();
  };

  const onPickerSelect = (path: string) => {
    if (pickerMode === 'directory' && pickerPurpose === 'export') exportFlow.setExportDir(path);
    else if (pickerMode === 'directory') void openFolderAsPlaylist(path);
    else void openMedia(path);
  };
  const pickerInitialPath =
    pickerPurpose === 'export' ? exportFlow.exportDir : videoPath !== null ? parentFolder(videoPath) : null;

  const onRecentSelect = (entry: RecentEntry) => {
    if (entry.isDir) void openFolderAsPlaylist(entry.path);
    else void openMedia(entry.path);
  };

  const onThemeChange = (chosen: ThemeId) => {
    setTheme(chosen);
    saveTheme(chosen);
  };

  const appClass = `app${dragging ? ' is-dragging' : ''}${covered ? ' is-covered' : ''}`;
  const attachStage = useCallback((element: HTMLElement | null) => {
    stageRef.current = element;
    setStageElement(element);
  }, []);

  return (
    <div className={appClass}>
      <TopBar
        onOpen={openFile}
        onOpenFolder={() => void openFolderDialog()}
        onOpenRecent={() => setRecentOpen(true)}
        onOpenSettings={() => setSettingsOpen(true)}
        onTogglePlaylist={() => {
          const store = WorkspaceStore.getState();
          store.setPlaylistVisible(!store.playlistVisible);
        }}
        playlistVisible={playlistVisible}
        menuOpen={menuOpen}
        onMenuOpenChange={onMenuOpenChange}
      />
      {initError !== null && (
        <div className="init-banner" role="alert">
          <div className="init-banner-text">
            <span>{initError}</span>
            <span className="init-banner-hint">{t('mpvBannerHint')}</span>
          </div>
          <button type="button" className="button button--compact" onClick={reloadPage}>
            {t('retry')}
          </button>
        </div>
      )}
      <main className="workspace">
        <Stage onOpen={openFile} playerReady={playerReady} stageRef={attachStage} />
        <MarksPanel
          onSeek={seekToMark}
          onAnnotate={(mark) => void markFlows.annotateMark(mark)}
          onExport={(kind) => void exportFlow.exportNotes(kind)}
        />
      </main>
      <ControlsFooter adapter={adapter} onAddMark={addMark} />
      <PlaylistDrawer
        open={playlistVisible}
        onClose={closeWith(() => WorkspaceStore.getState().setPlaylistVisible(false))}
        onSelect={selectPlaylistEntry}
      />
      <RecentDialog open={recentOpen} onClose={closeWith(() => setRecentOpen(false))} onSelect={onRecentSelect} />
      <SettingsDialog
        open={settingsOpen}
        onClose={closeWith(() => setSettingsOpen(false))}
        theme={theme}
        onThemeChange={onThemeChange}
        exportDir={exportFlow.exportDir}
        onPickExportDir={() => void exportFlow.chooseExportDir()}
        onClearExportDir={() => exportFlow.setExportDir(null)}
      />
      <ScreenshotEditor
        open={editingMark !== null}
        path={editingMark?.screenshot ?? null}
        onClose={closeWith(() => setEditingMark(null))}
        onSaved={() => {
          if (editingMark) markFlows.screenshotSaved(editingMark);
        }}
      />
      {dragging && (
        <div className="drop-overlay">
          <div className="drop-overlay-card">
            <span className="drop-overlay-icon" aria-hidden="true">
              ⤓
            </span>
            <strong>{t('dropToOpen')}</strong>
            <span className="drop-overlay-formats">{DROP_FORMATS}</span>
          </div>
        </div>
      )}
      <MediaPicker
        open={pickerOpen}
        initialPath={pickerInitialPath}
        mode={pickerMode}
        onClose={closeWith(() => setPickerOpen(false))}
        onSelect={onPickerSelect}
      />
      <AnnouncementsDialog
        announcements={announcements.slice(0, SHOWN_ANNOUNCEMENTS)}
        onClose={closeWith(() => setAnnouncements([]))}
      />
      {toastMessage !== null && (
        <div className="toast" role="alert">
          <span>{toastMessage}</span>
          <button type="button" className="toast-close" title={t('close')} aria-label={t('close')} onClick={clearToast}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
