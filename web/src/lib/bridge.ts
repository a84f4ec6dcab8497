// The page's side of the program's script interface. Nothing else in the page
// knows how calls reach the program or how events come back.
//
// Calls: window.webkit.messageHandlers.ipc.postMessage({cmd, args}) returns a
// promise of the command's JSON result; a failure rejects with the error text.
// Events: the program calls window.__TOLVIN__.emit(name, payload).

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

interface IpcHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
    __TOLVIN__?: { emit(name: string, payload: unknown): void };
  }
}

// Rejections always carry plain text, whatever the host rejected with.
function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = window.webkit?.messageHandlers?.ipc;
  if (!ipc) return Promise.reject('the program\'s script interface is not available');
  let reply: Promise<unknown>;
  try {
    reply = Promise.resolve(ipc.postMessage({ cmd, args }));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
  return reply.then(
    (value) => value as T,
    (reason) => Promise.reject(errorText(reason)),
  );
}

const listeners = new Map<string, Set<EventHandler<unknown>>>();

function emit(name: string, payload: unknown): void {
  const handlers = listeners.get(name);
  if (!handlers) return;
  // A handler may unlisten while we walk the set.
  for (const handler of [...handlers]) {
    try {
      handler({ event: name, payload });
    } catch (e) {
      console.error(`handler of "${name}" failed`, e);
    }
  }
}

function removeListener(name: string, handler: EventHandler<unknown>): void {
  const handlers = listeners.get(name);
  if (!handlers) return;
  handlers.delete(handler);
  if (handlers.size === 0) listeners.delete(name);
}

// The handler is kept from the start, so an event that arrives while the
// program is still answering "event:listen" is not lost.
export function listen<T>(name: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const h = handler as EventHandler<unknown>;
  let handlers = listeners.get(name);
  if (!handlers) {
    handlers = new Set();
    listeners.set(name, handlers);
  }
  handlers.add(h);
  return invoke<number>('event:listen', { event: name }).then(
    (id) => {
      let done = false;
      return () => {
        if (done) return;
        done = true;
        removeListener(name, h);
        invoke('event:unlisten', { event: name, id }).catch((e) => console.error(e));
      };
    },
    (reason) => {
      removeListener(name, h);
      return Promise.reject(reason);
    },
  );
}

export function installEventSink(): void {
  window.__TOLVIN__ = { emit };
}

installEventSink();
