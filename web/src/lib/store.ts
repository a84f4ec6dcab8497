import { create } from 'zustand';
import type { DiscordConnection, MediaSession, MediaSnapshot, Settings, TabId } from './types';

export const DEFAULT_SNAPSHOT: MediaSnapshot = {
  decision: { active: null, knownSessionIds: [] },
  discord: 'disconnected',
  suspended: false,
  platformLimited: false,
};

export const DEFAULT_SETTINGS: Settings = {
  theme: 'tolvin',
  discordEnabled: true,
  discordClientId: '',
  presenceSuspended: false,
  minUpdateIntervalMs: 15000,
  language: 'en',
  diagnosticsEnabled: false,
  extensionEnabled: true,
  extensionPort: 45615,
  extensionToken: '',
  uploadCovers: false,
};

export interface AppStore {
  snapshot: MediaSnapshot;
  sessions: MediaSession[];
  settings: Settings;
  tab: TabId;
  pinnedId: string | null;
  setSnapshot: (snapshot: MediaSnapshot) => void;
  setDiscordStatus: (discord: DiscordConnection) => void;
  setSessions: (sessions: MediaSession[]) => void;
  setSettings: (settings: Settings) => void;
  setTab: (tab: TabId) => void;
  setPinnedId: (pinnedId: string | null) => void;
}

// Every action stores a new object: views compare settings by identity.
export const appStore = create<AppStore>()((set) => ({
  snapshot: DEFAULT_SNAPSHOT,
  sessions: [],
  settings: DEFAULT_SETTINGS,
  tab: 'now',
  pinnedId: null,
  setSnapshot: (snapshot) => set({ snapshot }),
  setDiscordStatus: (discord) => set((s) => ({ snapshot: { ...s.snapshot, discord } })),
  setSessions: (sessions) => set({ sessions }),
  setSettings: (settings) => set({ settings }),
  setTab: (tab) => set({ tab }),
  setPinnedId: (pinnedId) => set({ pinnedId }),
}));

export const INITIAL_STATE = appStore.getState();
