import { describe, expect, it } from 'vitest';
import { CLIENT_ID_PATTERN, currentPositionMs, formatTime, intervalMsFromInput, progressPercent } from './playback';
import { session } from '../test/fixtures';

describe('formatTime', () => {
  it.each([
    [null, '--:--'],
    [undefined, '--:--'],
    [-1, '--:--'],
    [NaN, '--:--'],
    [Infinity, '--:--'],
    [0, '0:00'],
    [59_999, '0:59'],
    [61_000, '1:01'],
    [187_000, '3:07'],
    [3_599_000, '59:59'],
    [3_600_000, '1:00:00'],
    [36_005_000, '10:00:05'],
    [36_309_000, '10:05:09'],
  ])('%s ms reads %s', (ms, text) => {
    expect(formatTime(ms as number | null)).toBe(text);
  });
});

describe('position and progress', () => {
  const now = 1_000_000;
  const playing = session({ positionMs: 30_000, positionUpdatedAt: now - 10_000, durationMs: 200_000 });

  it('extrapolates a playing session and moves on each second', () => {
    expect(currentPositionMs(playing, now)).toBe(40_000);
    expect(progressPercent(playing, now)).toBe(20);
    expect(currentPositionMs(playing, now + 1000)).toBe(41_000);
    expect(progressPercent(playing, now + 1000)).toBe(20.5);
  });

  it.each([
    ['paused session stays', { playbackState: 'paused' as const }, 30_000],
    ['stopped session stays', { playbackState: 'stopped' as const }, 30_000],
    ['future report time adds nothing', { positionUpdatedAt: now + 5000 }, 30_000],
    ['no report time adds nothing', { positionUpdatedAt: null }, 30_000],
    ['runs past the end: held at the duration', { positionUpdatedAt: now - 500_000 }, 200_000],
    ['no duration', { durationMs: null }, null],
    ['no position', { positionMs: null }, null],
  ])('%s', (_name, overrides, expected) => {
    expect(currentPositionMs({ ...playing, ...overrides }, now)).toBe(expected);
  });

  it('has a full bar when the extrapolated position passes the end', () => {
    expect(progressPercent({ ...playing, positionUpdatedAt: now - 500_000 }, now)).toBe(100);
  });

  it.each([
    ['reported position at the duration', { positionMs: 200_000 }],
    ['reported position beyond the duration', { positionMs: 250_000 }],
    ['zero duration', { durationMs: 0 }],
    ['no duration', { durationMs: null }],
    ['no position', { positionMs: null }],
  ])('has no percentage with %s', (_name, overrides) => {
    expect(progressPercent({ ...playing, ...overrides }, now)).toBeNull();
  });

  it('knows nothing without a session', () => {
    expect(currentPositionMs(null, now)).toBeNull();
    expect(progressPercent(null, now)).toBeNull();
  });
});

describe('interval rule', () => {
  it.each([
    ['15.4', 15_000],
    ['16.6', 17_000],
    ['1000', 300_000],
    ['300', 300_000],
    ['-5', 15_000],
    ['', 15_000],
    ['0', 15_000],
    ['3', 15_000],
    ['abc', 15_000],
    ['42', 42_000],
  ])('field text %j stores %d ms', (text, ms) => {
    expect(intervalMsFromInput(text)).toBe(ms);
  });
});

describe('Application ID pattern', () => {
  it.each([
    ['12345678901234567', true],
    ['123456789012345678', true],
    ['12345678901234567890', true],
    ['1234567890123456', false],
    ['123456789012345678901', false],
    ['12345678901234567a', false],
    ['123456789 012345678', false],
    ['', false],
    ['１２３４５６７８９０１２３４５６７', false],
  ])('%j valid: %s', (id, valid) => {
    expect(CLIENT_ID_PATTERN.test(id)).toBe(valid);
  });
});
