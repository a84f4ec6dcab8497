import { beforeEach, describe, expect, it } from 'vitest';
import { appStore, DEFAULT_SETTINGS, DEFAULT_SNAPSHOT } from './store';
import { resetStore } from '../test/ipc';
import { session, snapshot } from '../test/fixtures';

describe('appStore', () => {
  beforeEach(resetStore);

  it('starts from the defaults', () => {
    const s = appStore.getState();
    expect(s.snapshot).toEqual(DEFAULT_SNAPSHOT);
    expect(s.sessions).toEqual([]);
    expect(s.settings).toEqual(DEFAULT_SETTINGS);
    expect(Object.keys(s.settings)).toEqual([
      'theme', 'discordEnabled', 'discordClientId', 'presenceSuspended', 'minUpdateIntervalMs', 'language',
      'diagnosticsEnabled', 'extensionEnabled', 'extensionPort', 'extensionToken', 'uploadCovers',
    ]);
    expect(s.tab).toBe('now');
    expect(s.pinnedId).toBeNull();
  });

  it('changes only the Discord value of a snapshot, in a new object', () => {
    const given = snapshot({ suspended: true, decision: { active: session(), known_session_ids: ['spotify'] } });
    appStore.getState().setSnapshot(given);
    appStore.getState().setDiscordStatus('connected');
    const after = appStore.getState().snapshot;
    expect(after).not.toBe(given);
    expect(given.discord).toBe('disconnected');
    expect(after).toEqual({ ...given, discord: 'connected' });
  });

  it('replaces the other values', () => {
    const st = appStore.getState();
    const list = [session()];
    const settings = { ...DEFAULT_SETTINGS, theme: 'milk' };
    st.setSessions(list);
    st.setSettings(settings);
    st.setTab('settings');
    st.setPinnedId('spotify');
    const s = appStore.getState();
    expect(s.sessions).toBe(list);
    expect(s.settings).toBe(settings);
    expect(s.tab).toBe('settings');
    expect(s.pinnedId).toBe('spotify');
    expect(DEFAULT_SETTINGS.theme).toBe('tolvin');
  });
});
