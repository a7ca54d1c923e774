// Client side of the page <-> core bridge. The shell injects
// window.__TAVRIN_IPC__ before any script of ours runs; every page talks to
// the core only through the functions below.

const MISSING_BRIDGE = 'IPC bridge unavailable';

function bridge() {
  const ipc = globalThis.window?.__TAVRIN_IPC__;
  if (!ipc) throw MISSING_BRIDGE;
  return ipc;
}

/**
 * Calls a command of the core. Resolves with its JSON answer; rejects with
 * the error text (a string).
 * @param {string} cmd
 * @param {object} [args]
 * @returns {Promise<any>}
 */
export function invoke(cmd, args = {}) {
  let ipc;
  try {
    ipc = bridge();
  } catch (text) {
    return Promise.reject(text);
  }
  return ipc.invoke(cmd, args);
}

/**
 * Subscribes to an application event. The handler receives
 * `{ event, id, payload }`. Resolves with a function that removes the
 * subscription; calling it more than once does nothing.
 * @param {string} event
 * @param {(e: {event: string, id: number, payload: any}) => void} handler
 * @returns {Promise<() => Promise<void>>}
 */
export async function listen(event, handler) {
  const ipc = bridge();
  const handlerId = ipc.transformCallback(handler);
  let eventId;
  try {
    eventId = await ipc.invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: handlerId,
    });
  } catch (text) {
    ipc.unregisterCallback(handlerId);
    throw text;
  }
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    // Drop the callback first so nothing is delivered while the core unlistens.
    ipc.unregisterCallback(handlerId);
    await ipc.invoke('plugin:event|unlisten', { event, eventId });
  };
}

/** Emits an event to every window and to the core. */
export function emit(event, payload) {
  return invoke('plugin:event|emit', { event, payload });
}

/** Emits an event to the window with the given label only. */
export function emitTo(target, event, payload) {
  return invoke('plugin:event|emit_to', { target, event, payload });
}

/** Closes the window this page is shown in. */
export function closeCurrentWindow() {
  return invoke('plugin:window|close', {});
}

/** Opens an http(s), mailto: or tel: address with the system's handler. */
export function openExternal(path) {
  return invoke('plugin:shell|open', { path });
}

/** The label of this window ("main", "consent", "overlay", "overlay-frame"). */
export function currentWindowLabel() {
  return globalThis.window?.__TAVRIN_IPC__?.label ?? null;
}

/**
 * Writes this window's label to `<html data-window>`, so a sheet shared by
 * several pages can tell them apart.
 */
export function markWindow() {
  const label = currentWindowLabel();
  if (label && globalThis.document) document.documentElement.dataset.window = label;
}
