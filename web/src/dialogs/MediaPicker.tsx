import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { frontendLog } from '../player/surface';
import { errorMessage, invoke } from '../shell/shell';
import { CloseIcon, UpIcon } from '../views/icons';
import { closeOnBackdrop, useDialogStack } from './overlay';
import { EntryIcon } from './EntryIcon';
import type { FolderEntry, FolderListing } from '../store/records';

export type PickerMode = 'video' | 'directory';

export interface MediaPickerProps {
  open: boolean;
  /** The folder listed first; null lists the home folder. */
  initialPath: string | null;
  mode?: PickerMode;
  onClose: () => void;
  onSelect: (path: string) => void;
}

/**
 * The loading line replaces the body, and with it the control that had the focus there (the
 * folder entered, the way back home): the dialog itself holds the focus meanwhile. True when
 * the focus was in the body.
 */
function holdFocusOnDialog(body: HTMLElement | null, dialog: HTMLElement | null): boolean {
  if (!body || !dialog || !body.contains(document.activeElement)) return false;
  dialog.focus({ preventScroll: true });
  return true;
}

/** The in-app browser over `list_videos`, for when no native dialog is offered. */
export function MediaPicker({ open, initialPath, mode = 'video', onClose, onSelect }: MediaPickerProps) {
  const { t } = useI18n();
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const directoryMode = mode === 'directory';

  // Each listing request gets a new number; only the newest one's answer is shown, so a
  // slow folder answering late never replaces the one the user moved on to.
  const requestRef = useRef(0);
  const dialogRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  // Set while the focus waits on the picker itself for the entries of the folder being read.
  const focusFirstEntryRef = useRef(false);

  const list = useCallback(async (path: string | null) => {
    const request = ++requestRef.current;
    if (holdFocusOnDialog(bodyRef.current, dialogRef.current)) focusFirstEntryRef.current = true;
    const isNewest = () => request === requestRef.current;
    setLoading(true);
    setError(null);
    frontendLog(`picker: list_videos path=${path ?? '<home>'}`);
    try {
      const result = await invoke<FolderListing>('list_videos', { path });
      frontendLog(`picker: listed ${result.entries.length} entries from ${result.path}`);
      if (isNewest()) setListing(result);
    } catch (failure) {
      const message = errorMessage(failure);
      frontendLog(`picker: list_videos failed: ${message}`);
      if (isNewest()) setError(message);
    } finally {
      if (isNewest()) setLoading(false);
    }
  }, []);

  // Once the listing is shown, the focus still waiting on the picker moves to its first entry.
  useLayoutEffect(() => {
    if (loading || !focusFirstEntryRef.current) return;
    focusFirstEntryRef.current = false;
    const firstEntry = bodyRef.current?.querySelector<HTMLElement>('.picker-entry');
    if (firstEntry && document.activeElement === dialogRef.current) firstEntry.focus({ preventScroll: true });
  }, [loading]);

  // Before the first paint of an opening, so that the last opening's folder never shows.
  useLayoutEffect(() => {
    if (!open) return;
    frontendLog('picker: opened');
    setListing(null);
    void list(initialPath);
  }, [open, initialPath, list]);

  useDialogStack(open, dialogRef, 'picker', onClose);

  if (!open) return null;

  const choose = (path: string) => {
    onSelect(path);
    onClose();
  };

  const openEntry = (entry: FolderEntry) => {
    if (entry.isDir) void list(entry.path);
    else choose(entry.path);
  };

  const title = directoryMode ? t('openFolder') : t('pickerTitle');
  const parent = listing?.parent ?? null;
  const entries = listing ? listing.entries.filter((entry) => !directoryMode || entry.isDir) : [];

  let body = null;
  if (loading) {
    body = <div className="picker-status">{t('loadingDir')}</div>;
  } else if (error !== null) {
    body = (
      <div className="picker-status picker-status--error">
        <span>{error}</span>
        <button type="button" className="button button--compact" onClick={() => void list(null)}>
          {t('backHome')}
        </button>
      </div>
    );
  } else if (listing && listing.entries.length === 0) {
    body = <div className="picker-status">{t('noVideos')}</div>;
  } else if (listing) {
    body = (
      <ul className="picker-list">
        {entries.map((entry) => (
          <li key={entry.path}>
            <button type="button" className="picker-entry" onClick={() => openEntry(entry)}>
              <EntryIcon isDir={entry.isDir} />
              <span className="picker-name">{entry.name}</span>
              <span className="picker-kind">{entry.isDir ? t('folder') : t('video')}</span>
            </button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <div className="picker-backdrop" onMouseDown={closeOnBackdrop(onClose)}>
      <div className="picker" role="dialog" aria-modal="true" aria-label={title} tabIndex={-1} ref={dialogRef}>
        <header className="picker-header">
          <div>
            <h2>{title}</h2>
            <p className="picker-subtitle">{directoryMode ? t('playlistTitle') : t('pickerSubtitle')}</p>
          </div>
          <button
            type="button"
            className="button button--icon button--ghost"
            title={`${t('cancel')} (Esc)`}
            onClick={onClose}
          >
            <CloseIcon />
          </button>
        </header>
        <div className="picker-pathbar">
          <button
            type="button"
            className="button button--icon"
            title={t('up')}
            disabled={parent === null}
            onClick={() => parent !== null && void list(parent)}
          >
            <UpIcon />
          </button>
          <button type="button" className="button button--compact" title={t('home')} onClick={() => void list(null)}>
            {t('home')}
          </button>
          <span className="picker-path" title={listing?.path}>
            {listing?.path ?? '…'}
          </span>
          {directoryMode && (
            <button
              type="button"
              className="button button--primary button--compact"
              disabled={!listing || loading}
              onClick={() => listing && !loading && choose(listing.path)}
            >
              {t('openFolder')}
            </button>
          )}
        </div>
        <div className="picker-body" ref={bodyRef}>
          {body}
        </div>
      </div>
    </div>
  );
}
