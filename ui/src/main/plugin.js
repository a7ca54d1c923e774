// State rules of the IDE plugin section and the home view's plugin card.

const installsOf = (status) => (Array.isArray(status?.installs) ? status.installs : []);

// "none" | "busy" | "done" | "fail" | "upd" | "ok" | "no"
export function pluginUiState(status, busy, result) {
  const installs = installsOf(status);
  if (installs.length === 0) return 'none';
  if (busy) return 'busy';
  if (result) return result.ok ? 'done' : 'fail';
  if (installs.some((i) => i.state === 'update_available')) return 'upd';
  if (installs[0].state === 'installed') return 'ok';
  return 'no';
}

// The home card's hint: "no" or "upd", else null (no card).
export function pluginHint(status) {
  if (!status) return null;
  const mode = pluginUiState(status, false, null);
  return mode === 'no' || mode === 'upd' ? mode : null;
}

export function defaultPluginTargets(installs) {
  const list = Array.isArray(installs) ? installs : [];
  return list
    .filter((i, index) => i.state === 'update_available' || (index === 0 && i.state !== 'installed'))
    .map((i) => i.path);
}

export const hasNotInstalled = (status) => installsOf(status).some((i) => i.state === 'not_installed');

// The selection with `path` ticked or unticked, keeping list order stable.
export function toggleTarget(selection, path, on) {
  const without = selection.filter((p) => p !== path);
  return on ? [...without, path] : without;
}

// The student's home folder reads "~": macOS and Linux homes (root's
// included), then a Windows profile folder on any drive.
export function shortenHomePath(path) {
  return String(path)
    .replace(/^\/(?:Users|home)\/[^/]+/, '~')
    .replace(/^\/root(?=\/|$)/, '~')
    .replace(/^[A-Za-z]:\\Users\\[^\\]+/, '~');
}
