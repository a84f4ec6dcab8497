import { vi } from 'vitest';
import { appStore, INITIAL_STATE } from '../lib/store';

export type Handler = (args: Record<string, unknown>) => unknown;

// A recording stand-in for the program's side of the script interface. A
// handler's value resolves the call; a thrown text rejects it.
export function installIpc(handlers: Record<string, Handler> = {}) {
  let nextId = 1;
  const all: Record<string, Handler> = {
    'event:listen': () => nextId++,
    'event:unlisten': () => null,
    ...handlers,
  };
  const postMessage = vi.fn((message: { cmd: string; args: Record<string, unknown> }) => {
    const handler = all[message.cmd];
    if (!handler) return Promise.reject(`unknown operation ${message.cmd}`);
    try {
      return Promise.resolve(handler(message.args));
    } catch (e) {
      return Promise.reject(e);
    }
  });
  window.webkit = { messageHandlers: { ipc: { postMessage } } };
  const calls = (cmd?: string) =>
    postMessage.mock.calls.map((c) => c[0]).filter((m) => cmd === undefined || m.cmd === cmd);
  return { postMessage, calls };
}

export function resetStore() {
  appStore.setState(INITIAL_STATE, true);
}

export function emit(name: string, payload: unknown) {
  window.__TOLVIN__!.emit(name, payload);
}
