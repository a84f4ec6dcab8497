import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { visibleInterval } from './visibility';
import { createTicker } from './ticker';
import { restorePageVisibility, setPageVisibility } from '../test/visibility';

describe('timers of a hidden page', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] }));
  afterEach(() => {
    restorePageVisibility();
    vi.useRealTimers();
  });

  it('stop while the page is hidden and run at once when it is shown', () => {
    const callback = vi.fn();
    const stop = visibleInterval(callback, 1000);
    vi.advanceTimersByTime(2000);
    expect(callback).toHaveBeenCalledTimes(2);

    setPageVisibility('hidden');
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(10_000);
    expect(callback).toHaveBeenCalledTimes(2);

    // Shown: once at once, then a full period from there.
    vi.advanceTimersByTime(300);
    setPageVisibility('visible');
    expect(callback).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(999);
    expect(callback).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(1);
    expect(callback).toHaveBeenCalledTimes(4);

    // A repeated "visible" does not start a second timer.
    setPageVisibility('visible');
    expect(vi.getTimerCount()).toBe(1);

    stop();
    setPageVisibility('hidden');
    setPageVisibility('visible');
    vi.advanceTimersByTime(5000);
    expect(callback).toHaveBeenCalledTimes(4);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('do not start on a page that is hidden from the beginning', () => {
    setPageVisibility('hidden');
    const callback = vi.fn();
    const stop = visibleInterval(callback, 1000);
    vi.advanceTimersByTime(5000);
    expect(callback).not.toHaveBeenCalled();
    setPageVisibility('visible');
    expect(callback).toHaveBeenCalledTimes(1);
    stop();
  });

  it('run a ticker only while someone listens', () => {
    const ticker = createTicker(1000);
    const first = vi.fn();
    const second = vi.fn();
    const leaveFirst = ticker.subscribe(first);
    const leaveSecond = ticker.subscribe(second);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(1000);
    expect([first.mock.calls.length, second.mock.calls.length, ticker.count()]).toEqual([1, 1, 1]);
    leaveFirst();
    vi.advanceTimersByTime(1000);
    expect([first.mock.calls.length, second.mock.calls.length, ticker.count()]).toEqual([1, 2, 2]);
    leaveSecond();
    expect(vi.getTimerCount()).toBe(0);
  });
});
