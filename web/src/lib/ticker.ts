import { useMemo, useSyncExternalStore } from 'react';
import { visibleInterval } from './visibility';

// One clock shared by the few small components that show a moving position,
// so a tick redraws only them, all in the same frame, and never the card
// around them. The timer runs only while someone listens and the page is
// visible.
export interface Ticker {
  subscribe(onTick: () => void): () => void;
  count(): number;
}

export function createTicker(periodMs: number): Ticker {
  const listeners = new Set<() => void>();
  let ticks = 0;
  let stop: (() => void) | null = null;
  const tick = () => {
    ticks += 1;
    for (const listener of [...listeners]) listener();
  };
  return {
    subscribe(onTick) {
      listeners.add(onTick);
      if (stop === null) stop = visibleInterval(tick, periodMs);
      return () => {
        listeners.delete(onTick);
        if (listeners.size === 0 && stop !== null) {
          stop();
          stop = null;
        }
      };
    },
    count: () => ticks,
  };
}

// A new ticker (and so a new period) for every value of `restartOn`; none while
// `running` is false.
export function useTicker(running: boolean, restartOn: unknown, periodMs = 1000): Ticker | null {
  return useMemo(() => (running ? createTicker(periodMs) : null), [running, restartOn, periodMs]);
}

const idle = () => () => {};
const zero = () => 0;

// Redraws the calling component on every tick of the ticker.
export function useTick(ticker: Ticker | null): number {
  return useSyncExternalStore(ticker ? ticker.subscribe : idle, ticker ? ticker.count : zero);
}
