import { useI18n } from '../i18n/I18nProvider';
import { WorkspaceStore } from '../store/workspaceStore';
import { CloseIcon } from '../views/icons';

export interface PlaylistDrawerProps {
  open: boolean;
  onClose: () => void;
  onSelect: (index: number) => void;
}

/** The videos of the opened folder; the top bar and the footer stay usable beside it. */
export function PlaylistDrawer({ open, onClose, onSelect }: PlaylistDrawerProps) {
  const { t } = useI18n();
  const playlist = WorkspaceStore((state) => state.playlist);
  const playlistIndex = WorkspaceStore((state) => state.playlistIndex);

  if (!open) return null;

  const choose = (index: number) => {
    onSelect(index);
    onClose();
  };

  return (
    <>
      <div className="playlist-backdrop" onMouseDown={onClose} />
      <aside className="playlist-drawer" aria-label={t('playlistTitle')}>
        <header className="playlist-header">
          <span className="playlist-position">
            {playlist.length > 0 ? `${playlistIndex + 1} / ${playlist.length}` : ' '}
          </span>
          <button type="button" className="button button--icon button--ghost" title={t('playlistClose')} onClick={onClose}>
            <CloseIcon />
          </button>
        </header>
        {playlist.length === 0 ? (
          <div className="playlist-empty">{t('playlistEmpty')}</div>
        ) : (
          <ol className="playlist-list">
            {playlist.map((entry, index) => (
              <li key={entry.path}>
                <button
                  type="button"
                  className={`playlist-item${index === playlistIndex ? ' is-active' : ''}`}
                  title={entry.path}
                  onClick={() => choose(index)}
                >
                  <span className="playlist-index">{String(index + 1).padStart(2, '0')}</span>
                  <span className="playlist-name">{entry.name}</span>
                </button>
              </li>
            ))}
          </ol>
        )}
      </aside>
    </>
  );
}
