import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { LANGUAGE_STORAGE_KEY } from '../i18n/translate';
import { TopBar, type TopBarProps } from './TopBar';

type Callbacks = Pick<TopBarProps, 'onOpen' | 'onOpenFolder' | 'onOpenRecent' | 'onOpenSettings' | 'onTogglePlaylist'>;

let callbacks: { [K in keyof Callbacks]: ReturnType<typeof vi.fn> };
let menuChanges: boolean[];

/** The bar with its menu state held outside it, as the root holds it. */
function Harness({ playlistVisible = false }: { playlistVisible?: boolean }) {
  const [menuOpen, setMenuOpen] = useState(false);
  return (
    <TopBar
      {...(callbacks as unknown as Callbacks)}
      playlistVisible={playlistVisible}
      menuOpen={menuOpen}
      onMenuOpenChange={(open) => {
        menuChanges.push(open);
        setMenuOpen(open);
      }}
    />
  );
}

beforeEach(() => {
  callbacks = {
    onOpen: vi.fn(),
    onOpenFolder: vi.fn(),
    onOpenRecent: vi.fn(),
    onOpenSettings: vi.fn(),
    onTogglePlaylist: vi.fn(),
  };
  menuChanges = [];
  window.localStorage.setItem(LANGUAGE_STORAGE_KEY, 'en');
});

const trigger = () => screen.getByRole('button', { name: 'Open' });
const popup = () => document.querySelector('.open-menu-popup');

describe('TopBar', () => {
  it('unfolds the open menu with its four items and divider', () => {
    render(<Harness />, { wrapper: I18nProvider });
    expect(trigger().className).toBe('button button--ghost open-trigger');
    expect([trigger().getAttribute('aria-haspopup'), trigger().getAttribute('aria-expanded')]).toEqual(['menu', 'false']);
    fireEvent.click(trigger());
    expect(trigger().getAttribute('aria-expanded')).toBe('true');
    expect(popup()?.getAttribute('role')).toBe('menu');
    expect([...(popup()?.children ?? [])].map((child) => child.getAttribute('role') + ':' + child.textContent)).toEqual([
      'menuitem:Video file',
      'menuitem:Open folder',
      'separator:',
      'menuitem:Recent',
      'menuitem:Settings',
    ]);
    fireEvent.click(trigger());
    expect(popup()).toBeNull();
    expect(menuChanges).toEqual([true, false]);
  });

  it.each([
    ['Video file', 'onOpen'],
    ['Open folder', 'onOpenFolder'],
    ['Recent', 'onOpenRecent'],
    ['Settings', 'onOpenSettings'],
  ] as const)('"%s" folds the menu through the root, then calls %s', (item, callback) => {
    render(<Harness />, { wrapper: I18nProvider });
    fireEvent.click(trigger());
    callbacks[callback].mockImplementation(() => expect(menuChanges).toEqual([true, false]));
    fireEvent.click(screen.getByRole('menuitem', { name: item }));
    expect(callbacks[callback]).toHaveBeenCalledTimes(1);
    expect(popup()).toBeNull();
  });

  it('hands the focus of a chosen item back to the trigger, where a dialog it opens returns it', () => {
    render(<Harness />, { wrapper: I18nProvider });
    fireEvent.click(trigger());
    const item = screen.getByRole('menuitem', { name: 'Settings' });
    item.focus();
    callbacks.onOpenSettings.mockImplementation(() => expect(document.activeElement).toBe(trigger()));
    fireEvent.click(item);
    expect(callbacks.onOpenSettings).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(trigger());
  });

  it('folds on a mousedown outside and on Escape, and a second Escape does nothing', () => {
    render(<Harness />, { wrapper: I18nProvider });
    fireEvent.click(trigger());
    fireEvent.mouseDown(popup() as Element);
    expect(popup()).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(popup()).toBeNull();
    fireEvent.click(trigger());
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(menuChanges).toEqual([true, false, true, false]);
  });

  it.each([
    [false, 'button button--icon topbar-list'],
    [true, 'button button--icon topbar-list is-active'],
  ])('the playlist toggle with the drawer shown=%s', (visible, className) => {
    render(<Harness playlistVisible={visible} />, { wrapper: I18nProvider });
    const toggle = screen.getByRole('button', { name: 'Playlist' });
    expect([toggle.className, toggle.title]).toEqual([className, 'Playlist']);
    fireEvent.click(toggle);
    expect(callbacks.onTogglePlaylist).toHaveBeenCalledTimes(1);
  });

  it('switches the language from its menu, which lists the 15 languages in order', () => {
    render(<Harness />, { wrapper: I18nProvider });
    const select = screen.getByRole('combobox', { name: 'Language' }) as HTMLSelectElement;
    expect(select.closest('.topbar-right')).not.toBeNull();
    expect([...select.options].map((option) => option.value)).toEqual([
      'en', 'zh-CN', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de', 'pt', 'ru', 'it', 'ar', 'hi', 'th', 'vi',
    ]);
    expect(select.value).toBe('en');
    fireEvent.change(select, { target: { value: 'ja' } });
    expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('ja');
    expect(document.documentElement.lang).toBe('ja');
    expect(screen.getByRole('combobox').getAttribute('aria-label')).toBe('言語');
  });

  it('keeps the language picked in its menu when the bar is drawn again before the change reaches it', () => {
    // The browser selects the picked option, then tells of the change; an answer of the player
    // that arrives in between draws the bar again.
    const { rerender } = render(<Harness />, { wrapper: I18nProvider });
    const select = screen.getByRole('combobox', { name: 'Language' }) as HTMLSelectElement;
    select.value = 'th';
    rerender(<Harness playlistVisible />);
    fireEvent.change(select);
    expect([select.value, document.documentElement.lang, window.localStorage.getItem(LANGUAGE_STORAGE_KEY)]).toEqual([
      'th',
      'th',
      'th',
    ]);
  });
});
