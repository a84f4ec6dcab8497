import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { createElement, type ComponentType } from 'react';
import { App } from './App';
import { emit, installIpc, resetStore } from './test/ipc';
import { SAVED_SETTINGS, session, snapshot } from './test/fixtures';

// Every glyph of the page counts its draws: the frame, the card and the
// preview all hold some, so a glyph drawn again tells which parts were.
const drawn = vi.hoisted(() => new Map<string, number>());
vi.mock('lucide-react', async (importOriginal) => {
  const icons = await importOriginal<Record<string, unknown>>();
  const counted = (name: string, Icon: ComponentType) =>
    function Counted(props: object) {
      drawn.set(name, (drawn.get(name) ?? 0) + 1);
      return createElement(Icon, props);
    };
  return new Proxy(icons, {
    get: (target, name: string) => {
      const value = target[name];
      return typeof name === 'string' && /^[A-Z]/.test(name) && value ? counted(name, value as ComponentType) : value;
    },
  });
});

const NOW = 1_000_000;

function stateAt(positionMs: number, at: number, overrides = {}) {
  const active = session({ positionMs, positionUpdatedAt: at, metadataTimestamp: at, ...overrides });
  return snapshot({ discord: 'connected', decision: { active, known_session_ids: [active.sessionId] } });
}

describe('redraws of a playing session', () => {
  beforeEach(() => {
    resetStore();
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it('draws only the moving position again for a state a second later', async () => {
    installIpc({ get_media_state: () => stateAt(30_000, NOW), list_sessions: () => [], get_settings: () => SAVED_SETTINGS });
    render(<App />);
    await screen.findByRole('heading', { name: 'Song' });
    expect(screen.getAllByText('0:30')).toHaveLength(2);

    drawn.clear();
    act(() => vi.advanceTimersByTime(1000));
    act(() => emit('media://changed', stateAt(31_000, NOW + 1000)));
    expect(screen.getAllByText('0:31')).toHaveLength(2);
    expect(Object.fromEntries(drawn)).toEqual({});

    // A state that changes what the card shows draws it again.
    act(() => emit('media://changed', stateAt(31_000, NOW + 1000, { playbackState: 'paused' })));
    expect(drawn.get('Play')).toBeGreaterThan(0);
  });
});
