import type { MediaSession } from './types';

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

export function formatTime(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return '--:--';
  const total = Math.floor(ms / 1000);
  const seconds = total % 60;
  const minutes = Math.floor(total / 60) % 60;
  const hours = Math.floor(total / 3600);
  if (hours > 0) return `${hours}:${pad2(minutes)}:${pad2(seconds)}`;
  return `${minutes}:${pad2(seconds)}`;
}

// The position moves on by itself while playing; a report time in the future
// (clocks apart) adds nothing.
export function currentPositionMs(
  session: MediaSession | null | undefined,
  now: number = Date.now(),
): number | null {
  if (!session || session.durationMs === null || session.positionMs === null) return null;
  let position = session.positionMs;
  if (session.playbackState === 'playing' && session.positionUpdatedAt !== null) {
    position += Math.max(0, now - session.positionUpdatedAt);
  }
  return Math.min(position, session.durationMs);
}

export function progressPercent(
  session: MediaSession | null | undefined,
  now: number = Date.now(),
): number | null {
  if (!session) return null;
  const { durationMs, positionMs } = session;
  if (durationMs === null || durationMs <= 0 || positionMs === null || positionMs >= durationMs) return null;
  const position = currentPositionMs(session, now);
  if (position === null) return null;
  return (position / durationMs) * 100;
}

export const CLIENT_ID_PATTERN = /^[0-9]{17,20}$/;

export const MIN_INTERVAL_SECONDS = 15;
export const MAX_INTERVAL_SECONDS = 300;

// The interval field's text becomes milliseconds: empty, not a number and 0
// count as the minimum; then clamp and round to whole seconds.
export function intervalMsFromInput(text: string): number {
  let seconds = text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(seconds) || seconds === 0) seconds = MIN_INTERVAL_SECONDS;
  seconds = Math.min(MAX_INTERVAL_SECONDS, Math.max(MIN_INTERVAL_SECONDS, seconds));
  return Math.round(seconds) * 1000;
}
