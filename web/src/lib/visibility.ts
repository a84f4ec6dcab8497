// The window sits hidden in the tray most of the day: while the page cannot be
// seen it keeps no timer running and draws nothing, and it catches up at once
// when it is shown again.

export function pageHidden(): boolean {
  return document.visibilityState === 'hidden';
}

// Calls the handler with the new state on every change; returns the unsubscribe.
export function onPageVisibility(handler: (hidden: boolean) => void): () => void {
  const listener = () => handler(pageHidden());
  document.addEventListener('visibilitychange', listener);
  return () => document.removeEventListener('visibilitychange', listener);
}

// A repeating timer that runs only while the page is visible. When the page is
// shown again the callback runs at once, so nothing on screen is stale, and
// the period starts from there. Returns the stop function.
export function visibleInterval(callback: () => void, periodMs: number): () => void {
  let timer: number | null = null;
  const start = () => {
    if (timer === null) timer = window.setInterval(callback, periodMs);
  };
  const halt = () => {
    if (timer !== null) window.clearInterval(timer);
    timer = null;
  };
  const unsubscribe = onPageVisibility((hidden) => {
    if (hidden) {
      halt();
    } else if (timer === null) {
      callback();
      start();
    }
  });
  if (!pageHidden()) start();
  return () => {
    unsubscribe();
    halt();
  };
}
