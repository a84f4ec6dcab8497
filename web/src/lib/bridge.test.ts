import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from './bridge';
import { api } from './api';
import { emit, installIpc } from '../test/ipc';

describe('script interface', () => {
  afterEach(() => {
    delete window.webkit;
  });

  it('posts the command with its arguments and resolves with the answer', async () => {
    const ipc = installIpc({ media_control: () => false });
    await expect(api.mediaControl('playPause', 'vlc')).resolves.toBe(false);
    await api.pinSession(null).catch(() => {});
    expect(ipc.calls()).toEqual([
      { cmd: 'media_control', args: { action: 'playPause', sessionId: 'vlc' } },
      { cmd: 'pin_session', args: { sessionId: null } },
    ]);
  });

  it.each([
    ['a plain text', () => Promise.reject('no such session')],
    ['an Error', () => Promise.reject(new Error('no such session'))],
    ['a throw', () => {
      throw new Error('no such session');
    }],
  ])('rejects with plain text when the host rejects with %s', async (_name, post) => {
    window.webkit = { messageHandlers: { ipc: { postMessage: post as never } } };
    await expect(invoke('get_settings')).rejects.toBe('no such session');
  });

  it('rejects when the page runs outside the program', async () => {
    await expect(invoke('get_settings')).rejects.toMatch(/not available/);
  });

  it('delivers events to listeners until they stop listening', async () => {
    const ipc = installIpc();
    const seen: unknown[] = [];
    emit('media://changed', { early: true });
    const unlisten = await api.onMediaChanged((s) => seen.push(s));
    const other = vi.fn();
    const unlistenOther = await listen('discord://status', other);
    emit('media://changed', { n: 1 });
    unlisten();
    unlisten();
    emit('media://changed', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(other).not.toHaveBeenCalled();
    emit('discord://status', { status: 'connected' });
    expect(other).toHaveBeenCalledWith({ event: 'discord://status', payload: { status: 'connected' } });
    unlistenOther();
    expect(ipc.calls('event:listen').map((c) => c.args)).toEqual([
      { event: 'media://changed' },
      { event: 'discord://status' },
    ]);
    expect(ipc.calls('event:unlisten').map((c) => c.args)).toEqual([
      { event: 'media://changed', id: 1 },
      { event: 'discord://status', id: 2 },
    ]);
  });

  it('hears an event that arrives while the listen request is pending', async () => {
    let answer!: (id: number) => void;
    window.webkit = {
      messageHandlers: { ipc: { postMessage: () => new Promise((resolve) => (answer = resolve as never)) } },
    };
    const handler = vi.fn();
    const pending = listen('media://changed', handler);
    emit('media://changed', 1);
    answer(7);
    await pending;
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('forgets the handler when the listen request is refused', async () => {
    installIpc({ 'event:listen': () => {
      throw 'event.listen not allowed';
    } });
    const handler = vi.fn();
    await expect(listen('media://changed', handler)).rejects.toBe('event.listen not allowed');
    emit('media://changed', {});
    expect(handler).not.toHaveBeenCalled();
  });

  it('keeps other listeners when one handler throws', async () => {
    installIpc();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const good = vi.fn();
    await listen('media://changed', () => {
      throw new Error('bad');
    });
    await listen('media://changed', good);
    emit('media://changed', {});
    expect(good).toHaveBeenCalledTimes(1);
    spy.mockRestore();
  });
});
