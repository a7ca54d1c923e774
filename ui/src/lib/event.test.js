import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { closeCurrentWindow, emit, emitTo, invoke, listen, openExternal } from './event.js';

// A stand-in for the bridge the shell injects, with just enough of the core
// behind it: listener ids, delivery through __dispatch, and error texts.
function fakeBridge({ failing = {} } = {}) {
  const callbacks = new Map();
  const listeners = new Map(); // listener id -> { event, handler }
  let nextCallback = 1;
  let nextListener = 100;
  const calls = [];
  const ipc = {
    label: 'consent',
    calls,
    callbacks,
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    __dispatch(handlerId, message) {
      callbacks.get(handlerId)?.(message);
    },
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      if (cmd in failing) throw failing[cmd];
      if (cmd === 'plugin:event|listen') {
        const id = nextListener++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return id;
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(args.eventId);
        return null;
      }
      return { echoed: cmd };
    },
    // What the core does when it emits to this window.
    deliver(event, payload) {
      for (const [id, l] of listeners) {
        if (l.event === event) ipc.__dispatch(l.handler, { event, id, payload });
      }
    },
  };
  return ipc;
}

let ipc;
beforeEach(() => {
  ipc = fakeBridge();
  globalThis.window = { __TAVRIN_IPC__: ipc };
});
afterEach(() => {
  delete globalThis.window;
});

describe('commands', () => {
  it.each([
    ['invoke', () => invoke('get_app_info', { a: 1 }), 'get_app_info', { a: 1 }],
    ['invoke without args', () => invoke('logout'), 'logout', {}],
    ['emit', () => emit('x:y', { n: 2 }), 'plugin:event|emit', { event: 'x:y', payload: { n: 2 } }],
    ['emitTo', () => emitTo('overlay', 'overlay:show', 'Ala'), 'plugin:event|emit_to',
      { target: 'overlay', event: 'overlay:show', payload: 'Ala' }],
    ['closeCurrentWindow', () => closeCurrentWindow(), 'plugin:window|close', {}],
    ['openExternal', () => openExternal('https://example.org/'), 'plugin:shell|open',
      { path: 'https://example.org/' }],
  ])('%s sends its command and arguments', async (_name, call, cmd, args) => {
    await expect(call()).resolves.toEqual({ echoed: cmd });
    expect(ipc.calls).toEqual([{ cmd, args }]);
  });

  it('rejects with the core error text', async () => {
    globalThis.window.__TAVRIN_IPC__ = fakeBridge({ failing: { logout: 'Brak sesji' } });
    await expect(invoke('logout')).rejects.toBe('Brak sesji');
  });

  it('rejects instead of throwing when the bridge is missing', async () => {
    delete globalThis.window.__TAVRIN_IPC__;
    const pending = invoke('get_app_info');
    expect(pending).toBeInstanceOf(Promise);
    await expect(pending).rejects.toBeTypeOf('string');
  });
});

describe('listen', () => {
  it('registers for any target and delivers only its own event', async () => {
    const seen = [];
    await listen('overlay:show', (e) => seen.push(e));
    await listen('other', () => seen.push('wrong'));

    const [call] = ipc.calls;
    expect(call.cmd).toBe('plugin:event|listen');
    expect(call.args).toMatchObject({ event: 'overlay:show', target: { kind: 'Any' } });
    expect(ipc.callbacks.has(call.args.handler)).toBe(true);

    ipc.deliver('overlay:show', { name: 'Jan' });
    expect(seen).toEqual([{ event: 'overlay:show', id: 100, payload: { name: 'Jan' } }]);
  });

  it('unlisten stops delivery, tells the core once and frees the callback', async () => {
    const seen = [];
    const unlisten = await listen('consent:request', (e) => seen.push(e.payload));
    const handler = ipc.calls[0].args.handler;

    await unlisten();
    await unlisten();
    ipc.deliver('consent:request', 1);

    expect(seen).toEqual([]);
    expect(ipc.callbacks.has(handler)).toBe(false);
    const unlistens = ipc.calls.filter((c) => c.cmd === 'plugin:event|unlisten');
    expect(unlistens).toEqual([{ cmd: 'plugin:event|unlisten', args: { event: 'consent:request', eventId: 100 } }]);
  });

  it('a refused subscription rejects with the text and leaves no callback', async () => {
    const refusing = fakeBridge({ failing: { 'plugin:event|listen': 'Command plugin:event|listen not allowed by ACL' } });
    globalThis.window.__TAVRIN_IPC__ = refusing;
    await expect(listen('x', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(refusing.callbacks.size).toBe(0);
  });
});
