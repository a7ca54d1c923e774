// The whole lesson on one machine: the identity provider with a demo student,
// the platform stand-in with a lesson for this device, the media-server
// stand-in, the teacher's page, and the program pointed at them. One line on
// the terminal per step; everything it started ends with it.
// Usage: node demo.mjs --exe <tavrin-desktop> --dir <private folder>
//          [--media-host ADDRESS] [--no-open] [--own-keyring (a session bus and keyring of its own)]
import fs from 'node:fs';
import path from 'node:path';
import { Children, jsonLine } from './children.mjs';
import { Lesson } from './lesson.mjs';
import { programEnv, startKeyring } from './program_env.mjs';
import { TeacherServer } from './teacher_server.mjs';
import { watchLog } from './watch_log.mjs';

const argv = process.argv.slice(2);
const flag = (name) => argv.includes(`--${name}`);
const option = (name, fallback) => (argv.includes(`--${name}`) ? argv[argv.indexOf(`--${name}`) + 1] : fallback);
const peers = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../tests/peers');
const exe = option('exe', null);
const dir = path.resolve(option('dir', '.demo'));
const mediaHost = option('media-host', '127.0.0.1');
const student = { login: 'uczen', password: 'demo' };

const say = (text) => process.stdout.write(`demo: ${text}\n`);
const fail = (text) => {
  process.stderr.write(`demo: error: ${text}\n`);
  process.exitCode = 1;
};

if (!exe || !fs.existsSync(exe)) {
  fail(`no program to start (--exe ${exe ?? '?'})`);
  process.exit(1);
}
const logs = path.join(dir, 'logs');
fs.mkdirSync(logs, { recursive: true });
const children = new Children(logs);
let ending = null;
async function end(code) {
  if (ending) return ending;
  ending = (async () => {
    await children.stopAll();
    teacher?.close();
    process.exit(code);
  })();
  return ending;
}
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => end(130));

// A peer's first line: "READY <port>" or {"ev":"listening","port"}.
function startPeer(name, args, onEvent, options = {}) {
  return new Promise((resolve, reject) => {
    let ready = false;
    const child = children.start(name, ['node', '--no-warnings', ...args], {
      ...options,
      lines: (line) => {
        const ev = jsonLine(line);
        const port = line.startsWith('READY ') ? Number(line.slice(6)) : ev?.ev === 'listening' ? ev.port : null;
        if (!ready && port) {
          ready = true;
          resolve({ child, port });
        } else if (ev) onEvent(ev);
      },
    });
    child.on('error', (e) => reject(new Error(`${name} could not start: ${e.message}`)));
    child.on('exit', (code) => {
      if (!ready) reject(new Error(`${name} ended before it listened (status ${code}); see ${logs}/${name}.log`));
      else if (!ending) {
        fail(`${name} ended (status ${code}); see ${logs}/${name}.log`);
        end(1);
      }
    });
  });
}

let lesson = null;
let teacher = null;
try {
  const oidc = await startPeer('identity', [`${peers}/oidc/server.mjs`, '--events'], (ev) => lesson?.identityEvent(ev));
  const platform = await startPeer('platform', [`${peers}/fake-platform/server.mjs`, '--events'], (ev) => lesson?.platformEvent(ev));
  const media = await startPeer('media', [`${peers}/livekit-server/server.mjs`, '--host', mediaHost],
    (ev) => lesson?.mediaEvent(ev), { stdin: 'pipe' });
  teacher = new TeacherServer({});
  lesson = new Lesson({
    say, teacher, admin: `http://127.0.0.1:${platform.port}/__admin`,
    roomUrl: `ws://${mediaHost}:${media.port}`, media: media.child,
  });
  teacher.actions = lesson.actions();
  await lesson.listForDevice();
  const pagePort = await teacher.listen('127.0.0.1');
  const pageUrl = `http://127.0.0.1:${pagePort}/`;

  const env = programEnv(dir, { oidc: `http://127.0.0.1:${oidc.port}`, platform: `http://127.0.0.1:${platform.port}` });
  if (flag('own-keyring')) await startKeyring(children, env);
  const app = children.start('program', [exe], { env });
  app.on('error', (e) => {
    fail(`the program could not start: ${e.message}`);
    end(1);
  });
  app.on('exit', (code, signal) => {
    if (ending) return;
    say(`the program ended (${signal ?? `status ${code}`}): stopping the demo`);
    end(code ?? 0);
  });
  watchLog(path.join(env.XDG_STATE_HOME, 'tavrin-desktop/logs/main.log'), (line) => lesson.programLine(line));

  say(`student: login "${student.login}", password "${student.password}" (press "Zaloguj się" in the program's window)`);
  say(`teacher's page: ${pageUrl}`);
  say(`logs and settings: ${dir}   (Ctrl+C ends the demo)`);
  if (!flag('no-open')) {
    // The user's own browser, in the user's own session.
    const opener = children.start('open-page', ['xdg-open', pageUrl]);
    opener.on('error', () => say(`open ${pageUrl} in a browser`));
  }
} catch (e) {
  fail(e.message);
  await end(1);
}
