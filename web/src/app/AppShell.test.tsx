import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { installFakeShell } from '../test/fakeShell';
import { AppShell } from './AppShell';

describe('AppShell', () => {
  it('lays out the window in a plain browser, even when storage throws', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('no', 'SecurityError');
    });
    const { container } = render(<AppShell />, { wrapper: I18nProvider });
    expect([...container.querySelectorAll('.app > *')].map((element) => element.className)).toEqual([
      'topbar',
      'workspace',
      'controls',
    ]);
    expect(screen.getByLabelText('视频画面').className).toBe('stage stage--empty');
  });

  it('makes no call at start inside the shell and only waits for the close request', async () => {
    const shell = installFakeShell();
    render(<AppShell />, { wrapper: I18nProvider });
    await act(async () => undefined);
    expect(shell.calls).toEqual([]);
    expect(shell.listen.mock.calls.map(([event]) => event)).toEqual(['before-close']);
  });

  it('answers the close request at once when nothing waits', async () => {
    const shell = installFakeShell();
    render(<AppShell />, { wrapper: I18nProvider });
    await act(async () => undefined);
    await act(async () => shell.emit('before-close', null));
    expect(shell.calls.map((call) => call.cmd)).toEqual(['shell|close_ready']);
  });
});
