import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { SettingsDialog, type SettingsDialogProps } from './SettingsDialog';
import { deferred, renderInEnglish } from '../test/testSupport';

function mount(overrides: Partial<SettingsDialogProps> = {}) {
  const props: SettingsDialogProps = {
    open: true,
    onClose: vi.fn(),
    theme: 'dark',
    onThemeChange: vi.fn(),
    exportDir: null,
    onPickExportDir: vi.fn(),
    onClearExportDir: vi.fn(),
    ...overrides,
  };
  const view = renderInEnglish(<SettingsDialog {...props} />);
  const rerender = async (next: Partial<SettingsDialogProps>) => {
    Object.assign(props, next);
    view.rerender(<SettingsDialog {...props} />);
    await act(async () => undefined);
  };
  return { ...view, props, rerender };
}

const shownVersion = (container: HTMLElement) => container.querySelector('.settings-meta dd')?.textContent;

describe('SettingsDialog', () => {
  it('renders nothing and asks nothing while closed', () => {
    const shell = installFakeShell();
    expect(mount({ open: false }).container.innerHTML).toBe('');
    expect(shell.version).not.toHaveBeenCalled();
  });

  it('offers the three themes in order with the current one checked', () => {
    const { props, container } = mount({ theme: 'light' });
    expect(screen.getByRole('dialog', { name: 'Settings' }).className).toBe('modal settings-dialog');
    const radios = screen.getAllByRole('radio');
    expect(screen.getByRole('radiogroup', { name: 'Theme' })).toBeTruthy();
    expect(radios.map((radio) => [radio.textContent, radio.getAttribute('aria-checked'), radio.className])).toEqual([
      ['Dark', 'false', 'theme-option'],
      ['Light', 'true', 'theme-option is-active'],
      ['Midnight', 'false', 'theme-option'],
    ]);
    expect([...container.querySelectorAll('.theme-swatch')].map((swatch) => swatch.className)).toEqual([
      'theme-swatch theme-swatch--dark',
      'theme-swatch theme-swatch--light',
      'theme-swatch theme-swatch--blue',
    ]);
    fireEvent.click(radios[2]);
    expect(props.onThemeChange).toHaveBeenCalledWith('blue');
  });

  it('shows "not set" and no clear button without an export folder', () => {
    const { container, props } = mount();
    const value = container.querySelector('.settings-path')!;
    expect([value.className, value.textContent, value.getAttribute('title')]).toEqual([
      'settings-path is-empty',
      'Not set',
      '',
    ]);
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Choose folder' }));
    expect(props.onPickExportDir).toHaveBeenCalledOnce();
  });

  it('shows the export folder with its clear button, and loses both once cleared', async () => {
    const { container, props, rerender } = mount({ exportDir: 'D:\\Exports\\' });
    const value = container.querySelector('.settings-path')!;
    expect([value.className, value.textContent, value.getAttribute('title')]).toEqual([
      'settings-path',
      'D:\\Exports\\',
      'D:\\Exports\\',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(props.onClearExportDir).toHaveBeenCalledOnce();
    await rerender({ exportDir: null });
    expect(container.querySelector('.settings-path')?.textContent).toBe('Not set');
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull();
  });

  it('carries the export-folder hint as label and tip of its help button', () => {
    const { container } = mount();
    const help = container.querySelector('.settings-help')!;
    const hint = 'When set, exports go directly to this folder without asking.';
    expect([help.textContent, help.getAttribute('aria-label'), help.getAttribute('data-tip')]).toEqual(['?', hint, hint]);
  });

  it('asks the shell for the version at every opening', async () => {
    const shell = installFakeShell();
    shell.version.mockResolvedValue('1.2.3');
    const { container, rerender } = mount();
    expect(shownVersion(container)).toBe('1.0.0');
    await act(async () => undefined);
    expect(container.querySelector('.settings-meta dt')?.textContent).toBe('Kestrino');
    expect(shownVersion(container)).toBe('1.2.3');
    await rerender({ open: false });
    await rerender({ open: true });
    expect(shell.version).toHaveBeenCalledTimes(2);
  });

  it('keeps "1.0.0" when the query fails or there is no shell', async () => {
    const { container } = mount();
    await act(async () => undefined);
    expect(shownVersion(container)).toBe('1.0.0');
    const shell = installFakeShell();
    shell.version.mockRejectedValue('no version');
    const second = mount();
    await act(async () => undefined);
    expect(shownVersion(second.container)).toBe('1.0.0');
  });

  it('drops a version answer that arrives after closing', async () => {
    const shell = installFakeShell();
    const late = deferred<string>();
    shell.version.mockReturnValueOnce(late.promise).mockReturnValueOnce(deferred<string>().promise);
    const { container, rerender } = mount();
    await rerender({ open: false });
    await act(async () => late.resolve('9.9.9'));
    await rerender({ open: true });
    expect(shownVersion(container)).toBe('1.0.0');
  });

  it('closes on Escape, its buttons and a mousedown on the backdrop itself', () => {
    const { container, props } = mount();
    fireEvent.mouseDown(container.querySelector('.settings-dialog')!);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.querySelector('.modal-backdrop')!);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByTitle('Close (Esc)'));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(props.onClose).toHaveBeenCalledTimes(4);
  });
});
