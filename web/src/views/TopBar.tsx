import { useRef } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { supportedLanguages } from '../i18n/supportedLanguages';
import { ListIcon } from './icons';
import { usePopupDismiss } from './usePopupDismiss';

export interface TopBarProps {
  onOpen: () => void;
  onOpenFolder: () => void;
  onOpenRecent: () => void;
  onOpenSettings: () => void;
  onTogglePlaylist: () => void;
  playlistVisible: boolean;
  /** Held by the root, which counts the unfolded menu as an overlay. */
  menuOpen: boolean;
  onMenuOpenChange: (open: boolean) => void;
}

export function TopBar({
  onOpen,
  onOpenFolder,
  onOpenRecent,
  onOpenSettings,
  onTogglePlaylist,
  playlistVisible,
  menuOpen,
  onMenuOpenChange,
}: TopBarProps) {
  const { t, language, setLanguage } = useI18n();
  const menuRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const fold = () => onMenuOpenChange(false);
  usePopupDismiss(menuOpen, menuRef, fold);

  // The chosen item goes with the folded menu: its focus moves to the trigger first, so
  // that a dialog the item opens gives the focus back there when it closes.
  const item = (label: string, action: () => void) => (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        if (menuRef.current?.contains(document.activeElement)) triggerRef.current?.focus();
        fold();
        action();
      }}
    >
      {label}
    </button>
  );

  return (
    <header className="topbar">
      <div className="open-menu" ref={menuRef}>
        <button
          ref={triggerRef}
          type="button"
          className="button button--ghost open-trigger"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          aria-label={t('openMedia')}
          onClick={() => onMenuOpenChange(!menuOpen)}
        >
          {t('openMedia')}
          <span className="speed-caret" aria-hidden="true">
            ▾
          </span>
        </button>
        {menuOpen && (
          <div className="open-menu-popup" role="menu">
            {item(t('openFile'), onOpen)}
            {item(t('openFolder'), onOpenFolder)}
            <div className="open-menu-divider" role="separator" />
            {item(t('recentTitle'), onOpenRecent)}
            {item(t('settingsTitle'), onOpenSettings)}
          </div>
        )}
      </div>
      <button
        type="button"
        className={`button button--icon topbar-list${playlistVisible ? ' is-active' : ''}`}
        title={t('playlist')}
        aria-label={t('playlist')}
        onClick={onTogglePlaylist}
      >
        <ListIcon />
      </button>
      <div className="topbar-right">
        {/* Not bound to the language: each drawing of a bound select puts its option back, and one
            that comes between the browser's selection and the change event (an answer of the
            player, say) would undo the user's pick. Only this menu changes the language. */}
        <select
          className="language-select"
          defaultValue={language}
          title={t('language')}
          aria-label={t('language')}
          onChange={(event) => setLanguage(event.target.value)}
        >
          {supportedLanguages.map((option) => (
            <option key={option.code} value={option.code}>
              {option.label}
            </option>
          ))}
        </select>
      </div>
    </header>
  );
}
