// Where the demo's program keeps its things: every folder it writes to is
// inside the demo's private folder, and its settings point at the stand-ins.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function programEnv(dir, { oidc, platform }) {
  const home = path.join(dir, 'home');
  const env = {
    ...process.env,
    TAVRIN_DESKTOP_CONFIG_DIR: path.join(dir, 'config'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    // The single-instance lock lives here: the demo's program runs beside an
    // installed one.
    XDG_RUNTIME_DIR: path.join(dir, 'run'),
    VITE_KEYCLOAK_URL: oidc,
    VITE_BACKEND_URL: platform,
    GDK_BACKEND: 'x11',
  };
  for (const d of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_STATE_HOME, env.XDG_CACHE_HOME]) {
    fs.mkdirSync(d, { recursive: true });
  }
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  fs.chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  // The sign-in opens the user's default browser: the user's choice of it
  // (mimeapps.list and the user's own application entries) is read, not moved.
  const userConfig = process.env.XDG_CONFIG_HOME || path.join(os.homedir(), '.config');
  const mimeapps = path.join(env.XDG_CONFIG_HOME, 'mimeapps.list');
  if (!fs.existsSync(mimeapps) && fs.existsSync(path.join(userConfig, 'mimeapps.list'))) {
    fs.copyFileSync(path.join(userConfig, 'mimeapps.list'), mimeapps);
  }
  const userData = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local/share');
  env.XDG_DATA_DIRS = [userData, process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share'].join(':');
  return env;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nameOwned = (env, name) => new Promise((resolve) => {
  execFile('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', name], { env }, (err, out) => resolve(!err && out.includes('true')));
});

// A session bus of the demo's own (set into `env`) with a keyring on it, its
// files in the demo's folder, unlocked with a throwaway password.
export async function startKeyring(children, env) {
  env.DBUS_SESSION_BUS_ADDRESS = await new Promise((resolve, reject) => {
    const bus = children.start('session-bus', ['dbus-daemon', '--session', '--nofork', '--print-address=1'], {
      env, lines: (line) => line.includes('=') && resolve(line.trim()),
    });
    bus.on('error', (e) => reject(new Error(`no session bus: ${e.message}`)));
    bus.on('exit', (code) => reject(new Error(`the session bus ended (status ${code}); see session-bus.log`)));
  });
  const keyring = children.start('keyring',
    ['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'], { env, stdin: 'pipe' });
  keyring.stdin.end('demo');
  for (let i = 0; i < 100; i++) {
    if (await nameOwned(env, 'org.freedesktop.secrets')) return;
    if (keyring.exitCode !== null) break;
    await sleep(100);
  }
  throw new Error('the demo\'s keyring did not start; see keyring.log');
}
