import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App } from './App';
import { appStore } from './lib/store';
import { emit, installIpc, resetStore } from './test/ipc';
import { SAVED_SETTINGS, session, snapshot } from './test/fixtures';
import { deferred } from './test/deferred';
import { restorePageVisibility, setPageVisibility } from './test/visibility';

describe('App', () => {
  beforeEach(() => {
    resetStore();
    document.documentElement.removeAttribute('data-theme');
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('shows the defaults until the program answers, and the setup only once settings settle', async () => {
    const settings = deferred<unknown>();
    installIpc({
      get_media_state: () => new Promise(() => {}),
      list_sessions: () => [],
      get_settings: () => settings.promise,
    });
    render(<App />);
    expect(document.documentElement.getAttribute('data-theme')).toBe('tolvin');
    expect(screen.getByRole('heading', { name: 'Waiting for music' })).toBeTruthy();
    expect(screen.getByText('Discord offline')).toBeTruthy();
    expect(screen.queryByText('Show your music in Discord')).toBeNull();
    await act(async () => settings.reject('settings folder unknown'));
    expect(screen.getByText('Show your music in Discord')).toBeTruthy();
  });

  it('does not show the setup when an ID is stored or the platform is limited', async () => {
    installIpc({
      get_media_state: () => snapshot({ platformLimited: true }),
      list_sessions: () => [],
      get_settings: () => ({ ...SAVED_SETTINGS, discordClientId: '' }),
    });
    render(<App />);
    await screen.findByText('Platform limitation');
    expect(screen.queryByText('Show your music in Discord')).toBeNull();
  });

  it('starts the data flow and follows both events', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const ipc = installIpc({
      get_media_state: () => snapshot({ discord: 'connected' }),
      list_sessions: () => [session()],
      get_settings: () => ({ ...SAVED_SETTINGS, theme: 'milk' }),
    });
    const { unmount } = render(<App />);
    await screen.findByText('Discord connected');
    expect(document.documentElement.getAttribute('data-theme')).toBe('milk');
    expect(ipc.calls('list_sessions')).toHaveLength(1);
    expect(ipc.calls('event:listen').map((c) => c.args.event).sort()).toEqual(['discord://status', 'media://changed']);

    act(() => emit('discord://status', { status: 'error', message: 'pipe closed' }));
    expect(screen.getByText('Discord offline')).toBeTruthy();
    act(() => emit('discord://status', { status: 'connecting' }));
    expect(screen.getByText('Discord offline')).toBeTruthy();
    act(() => emit('discord://status', { status: 'connected' }));
    expect(screen.getByText('Discord connected')).toBeTruthy();

    // A snapshot replaces the whole value, a status set before it included.
    act(() => emit('discord://status', { status: 'error', message: 'x' }));
    act(() => emit('media://changed', snapshot({ discord: 'connected', suspended: true, decision: { active: session({ title: 'Next song' }), known_session_ids: [] } })));
    expect(screen.getByRole('heading', { name: 'Next song' })).toBeTruthy();
    expect(screen.getByText('Discord connected')).toBeTruthy();
    expect(screen.getByText('Publishing paused')).toBeTruthy();
    expect(ipc.calls('list_sessions')).toHaveLength(2);

    act(() => emit('media://changed', snapshot({ decision: null })));
    expect(screen.getByRole('heading', { name: 'Waiting for music' })).toBeTruthy();

    await act(async () => vi.advanceTimersByTime(10_000));
    expect(ipc.calls('list_sessions')).toHaveLength(5);

    unmount();
    await act(async () => {});
    expect(ipc.calls('event:unlisten')).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(ipc.calls('list_sessions')).toHaveLength(5);
  });

  it('draws nothing while hidden and shows the newest state at once when shown', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const ipc = installIpc({
      get_media_state: () => snapshot({ discord: 'connected' }),
      list_sessions: () => [session()],
      get_settings: () => SAVED_SETTINGS,
    });
    try {
      render(<App />);
      await screen.findByText('Discord connected');
      expect(ipc.calls('list_sessions')).toHaveLength(1);

      act(() => setPageVisibility('hidden'));
      const shownBefore = appStore.getState().snapshot;
      act(() => emit('media://changed', snapshot({ discord: 'connected', decision: { active: session({ title: 'First' }), known_session_ids: [] } })));
      act(() => emit('media://changed', snapshot({ discord: 'connected', decision: { active: session({ title: 'Newest' }), known_session_ids: [] } })));
      act(() => emit('discord://status', { status: 'error', message: 'pipe closed' }));
      await act(async () => vi.advanceTimersByTime(20_000));
      expect(appStore.getState().snapshot).toBe(shownBefore);
      expect(screen.getByRole('heading', { name: 'Waiting for music' })).toBeTruthy();
      expect(ipc.calls('list_sessions')).toHaveLength(1);

      await act(async () => setPageVisibility('visible'));
      expect(screen.getByRole('heading', { name: 'Newest' })).toBeTruthy();
      expect(screen.getByText('Discord offline')).toBeTruthy();
      expect(ipc.calls('list_sessions')).toHaveLength(2);
      await act(async () => vi.advanceTimersByTime(5000));
      expect(ipc.calls('list_sessions')).toHaveLength(3);
    } finally {
      restorePageVisibility();
    }
  });

  it('flips the language from the header and saves it at once', async () => {
    const ipc = installIpc({
      get_media_state: () => snapshot(),
      list_sessions: () => [],
      get_settings: () => ({ ...SAVED_SETTINGS, language: 'de' }),
      set_settings: () => {
        throw 'cannot save';
      },
    });
    render(<App />);
    await waitFor(() => expect(appStore.getState().settings.language).toBe('de'));
    expect(screen.getByText('Now playing', { selector: 'span' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Switch language' }));
    expect(screen.getByText('Сейчас играет', { selector: 'span' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Сменить язык' }));
    expect(screen.getByText('Now playing', { selector: 'span' })).toBeTruthy();
    const sent = ipc.calls('set_settings').map((c) => (c.args.settings as { language: string }).language);
    expect(sent).toEqual(['ru', 'en']);
    // A failed save keeps what the page sent.
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('cannot save'));
    expect(appStore.getState().settings.language).toBe('en');
    expect(document.documentElement.getAttribute('lang')).toBeNull();
  });

  it('flips the language without saving while the stored settings are unread', async () => {
    const settings = deferred<unknown>();
    const ipc = installIpc({
      get_media_state: () => snapshot(),
      list_sessions: () => [],
      get_settings: () => settings.promise,
      set_settings: () => null,
    });
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Switch language' }));
    expect(screen.getByText('Сейчас играет', { selector: 'span' })).toBeTruthy();
    await act(async () => settings.reject('settings unreadable'));
    fireEvent.click(screen.getByRole('button', { name: 'Сменить язык' }));
    expect(ipc.calls('set_settings')).toHaveLength(0);
  });

  it('switches tabs, keeps the pin in the store and sends it', async () => {
    const ipc = installIpc({
      get_media_state: () => snapshot({ decision: { active: session(), known_session_ids: [] } }),
      list_sessions: () => [session(), session({ sessionId: 'vlc', sourceName: 'VLC', title: null })],
      get_settings: () => SAVED_SETTINGS,
      pin_session: () => {
        throw 'pin refused';
      },
    });
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Sources' }));
    expect(screen.getByRole('button', { name: 'Sources' }).getAttribute('aria-current')).toBe('page');
    const row = await screen.findByRole('button', { name: /No track title/ });
    fireEvent.click(row);
    expect(appStore.getState().pinnedId).toBe('vlc');
    fireEvent.click(screen.getByRole('button', { name: 'Now playing' }));
    fireEvent.click(screen.getByRole('button', { name: 'Sources' }));
    expect(screen.getByRole('button', { name: /No track title/ }).getAttribute('aria-pressed')).toBe('true');
    expect(ipc.calls('pin_session').map((c) => c.args)).toEqual([{ sessionId: 'vlc' }]);
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('pin refused'));
    expect(appStore.getState().pinnedId).toBe('vlc');
  });

  it('drops unsaved settings edits when the tab changes', async () => {
    installIpc({ get_media_state: () => snapshot(), list_sessions: () => [], get_settings: () => SAVED_SETTINGS, list_browsers: () => [] });
    render(<App />);
    await waitFor(() => expect(appStore.getState().settings).toBe(SAVED_SETTINGS));
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Write diagnostic logs' }));
    expect(screen.getByRole('button', { name: 'Save' }).hasAttribute('disabled')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Sources' }));
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('switch', { name: 'Write diagnostic logs' }).getAttribute('aria-checked')).toBe('false');
    expect(screen.getByRole('button', { name: 'Save' }).hasAttribute('disabled')).toBe(true);
  });

  it('writes a refused listen to the console and still shows the state', async () => {
    installIpc({
      'event:listen': () => {
        throw 'event:listen is not allowed';
      },
      get_media_state: () => snapshot({ discord: 'connected' }),
      list_sessions: () => [],
      get_settings: () => SAVED_SETTINGS,
    });
    const { unmount } = render(<App />);
    await screen.findByText('Discord connected');
    expect(console.error).toHaveBeenCalledWith('event:listen is not allowed');
    unmount();
  });
});
