import type { MediaSession, MediaSnapshot } from '../lib/types';
import { DEFAULT_SETTINGS } from '../lib/store';

export function session(overrides: Partial<MediaSession> = {}): MediaSession {
  return {
    sessionId: 'spotify',
    sourceName: 'Spotify',
    title: 'Song',
    artist: 'Artist',
    album: null,
    artworkUrl: null,
    localArtworkUrl: null,
    durationMs: 200000,
    positionMs: 30000,
    positionUpdatedAt: 1_000_000,
    playbackState: 'playing',
    trackUrl: null,
    metadataTimestamp: 1_000_000,
    capabilities: { title: true, artist: true, album: false, artwork: false, duration: true, position: true, trackUrl: false },
    ...overrides,
  };
}

export function snapshot(overrides: Partial<MediaSnapshot> = {}): MediaSnapshot {
  return { decision: { active: null, known_session_ids: [] }, discord: 'disconnected', platformLimited: false, suspended: false, ...overrides };
}

export const SAVED_SETTINGS = { ...DEFAULT_SETTINGS, discordClientId: '123456789012345678', extensionToken: 'tok-1' };
