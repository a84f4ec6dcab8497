import { invoke, listen, type UnlistenFn } from './bridge';
import type {
  BrowserInfo,
  DiscordStatus,
  MediaActionName,
  MediaSession,
  MediaSnapshot,
  Settings,
} from './types';

export const api = {
  getMediaState: () => invoke<MediaSnapshot>('get_media_state'),
  listSessions: () => invoke<MediaSession[]>('list_sessions'),
  pinSession: (sessionId: string | null) => invoke<void>('pin_session', { sessionId }),
  getSettings: () => invoke<Settings>('get_settings'),
  setSettings: (settings: Settings) => invoke<void>('set_settings', { settings }),
  clearPresence: () => invoke<void>('clear_presence'),
  mediaControl: (action: MediaActionName, sessionId: string) =>
    invoke<boolean>('media_control', { action, sessionId }),
  regenerateExtensionToken: () => invoke<string>('regenerate_extension_token'),
  listBrowsers: () => invoke<BrowserInfo[]>('list_browsers'),
  openBrowserExtensions: (browser: string) => invoke<void>('open_browser_extensions', { browser }),
  openExtensionFolder: () => invoke<string>('open_extension_folder'),
  onMediaChanged: (handler: (snapshot: MediaSnapshot) => void): Promise<UnlistenFn> =>
    listen<MediaSnapshot>('media://changed', (e) => handler(e.payload)),
  onDiscordStatus: (handler: (status: DiscordStatus) => void): Promise<UnlistenFn> =>
    listen<DiscordStatus>('discord://status', (e) => handler(e.payload)),
};
