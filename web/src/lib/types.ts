// Records exchanged with the program, as it writes them in JSON.

export type PlaybackState = 'playing' | 'paused' | 'stopped';

export interface SessionCapabilities {
  title: boolean;
  artist: boolean;
  album: boolean;
  artwork: boolean;
  duration: boolean;
  position: boolean;
  trackUrl: boolean;
}

export interface MediaSession {
  sessionId: string;
  sourceName: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  artworkUrl: string | null;
  localArtworkUrl: string | null;
  durationMs: number | null;
  positionMs: number | null;
  positionUpdatedAt: number | null;
  playbackState: PlaybackState;
  trackUrl: string | null;
  metadataTimestamp: number;
  capabilities: SessionCapabilities;
}

export interface SessionDecision {
  active: MediaSession | null;
  // The page's initial value names the id list this way; the program sends
  // "known_session_ids". The page reads neither.
  knownSessionIds?: string[];
  known_session_ids?: string[];
}

export type DiscordConnection = 'connected' | 'disconnected';

export interface MediaSnapshot {
  decision: SessionDecision | null;
  discord: DiscordConnection;
  platformLimited: boolean;
  suspended: boolean;
}

export interface DiscordStatus {
  status: string;
  message?: string;
}

export interface Settings {
  theme: string;
  discordEnabled: boolean;
  discordClientId: string;
  presenceSuspended: boolean;
  minUpdateIntervalMs: number;
  language: string;
  diagnosticsEnabled: boolean;
  extensionEnabled: boolean;
  extensionPort: number;
  extensionToken: string;
  uploadCovers: boolean;
}

export interface BrowserInfo {
  id: string;
  name: string;
}

export type MediaActionName = 'playPause' | 'next' | 'previous';

export type TabId = 'now' | 'sources' | 'settings';
