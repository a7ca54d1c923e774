// The teacher's side of the demo: the student's screen over a peer
// connection of the page's own, the teacher's actions as buttons, and the
// pointer, wheel and keys over the video sent as the room's input messages.
const $ = (id) => document.getElementById(id);
const video = $('screen');
let control = { state: 'idle' };

const controlTexts = {
  idle: 'Sterowanie: brak',
  asked: 'Sterowanie: czeka na zgodę ucznia',
  granted: 'Sterowanie: przyznane',
};

async function call(action, body = {}) {
  const res = await fetch(`/api/${action}`, { method: 'POST', body: JSON.stringify(body) });
  const reply = await res.json().catch(() => ({ error: 'Nieczytelna odpowiedź.' }));
  if (!res.ok) throw new Error(reply.error ?? `Błąd ${res.status}`);
  return reply;
}

function act(action, body, done = '') {
  $('message').textContent = '';
  call(action, body).then(() => { $('message').textContent = done; })
    .catch((e) => { $('message').textContent = e.message; });
}

$('ask').onclick = () => act('control/request', {}, 'Prośba wysłana: uczeń widzi okno zgody.');
$('release').onclick = () => act('control/release', {}, 'Sterowanie oddane.');
for (const b of document.querySelectorAll('[data-quality]')) b.onclick = () => act('quality', { level: b.dataset.quality });
$('other-display').onclick = () => act('display/other', {}, 'Poproszono o inny ekran.');
$('diag-start').onclick = () => act('diag/start', {}, 'Diagnostyka włączona: raporty co kilka sekund.');
$('diag-stop').onclick = () => act('diag/stop', {}, 'Diagnostyka wyłączona.');
$('log').onclick = () => act('log', {}, 'Poproszono o log ucznia.');

// --- what happens, from the demo ---
const events = new EventSource('/events');
const on = (kind, fn) => events.addEventListener(kind, (e) => fn(JSON.parse(e.data)));
on('control', (c) => {
  control = c;
  $('control-state').textContent = controlTexts[c.state] ?? c.state;
  $('control-state').dataset.state = c.state;
  if (c.state !== 'granted') $('student-pointer').hidden = true;
});
on('sharing', (on) => { $('screen-hint').hidden = on; });
on('cursor', ({ x, y }) => {
  $('pointer-text').textContent = `${(x * 100).toFixed(1)}% × ${(y * 100).toFixed(1)}%`;
  const r = contentRect();
  const p = $('student-pointer');
  p.hidden = control.state !== 'granted';
  p.style.left = `${r.left + x * r.width}px`;
  p.style.top = `${r.top + y * r.height}px`;
});
on('clipboard', ({ text }) => { $('clipboard').textContent = text; });
on('diag', (d) => {
  const li = document.createElement('li');
  const r = d.report ?? {};
  li.textContent = `${new Date(d.at).toLocaleTimeString('pl-PL')} — zgoda: ${r.consentState ?? '?'}, ` +
    `udostępnianie: ${r.sharing ? 'tak' : 'nie'}, pokój: ${r.livekit?.connectionState ?? '?'}, ` +
    `ekrany: ${(r.displays ?? []).map((s) => `${s.id}${s.shared ? '*' : ''}`).join(', ') || '—'}`;
  li.title = JSON.stringify(r, null, 2);
  $('reports').prepend(li);
});
on('log', ({ lines, total }) => {
  $('log-tail').textContent = `(ostatnie ${lines.length} z ${total} wierszy)\n${lines.join('\n')}`;
});
on('step', ({ text, at }) => {
  const li = document.createElement('li');
  li.textContent = `${new Date(at).toLocaleTimeString('pl-PL')} ${text}`;
  $('steps').prepend(li);
});

// --- the student's screen ---
async function watch() {
  const id = Math.random().toString(36).slice(2);
  const pc = new RTCPeerConnection();
  pc.ontrack = (e) => { video.srcObject = new MediaStream([e.track]); };
  let again = false;
  const retry = () => {
    if (again) return;
    again = true;
    pc.close();
    setTimeout(watch, 2000);
  };
  pc.onconnectionstatechange = () => { if (['failed', 'closed'].includes(pc.connectionState)) retry(); };
  try {
    const { sdp } = await call('viewer/offer', { id });
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await pc.setLocalDescription(await pc.createAnswer());
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') return resolve();
      pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && resolve();
      setTimeout(resolve, 3000);
    });
    await call('viewer/answer', { id, sdp: pc.localDescription.sdp });
  } catch (e) {
    $('message').textContent = `Obraz ucznia: ${e.message}`;
    retry();
  }
}
watch();

// --- the teacher's input over the video ---
// The part of the element the picture fills (the video keeps its aspect).
function contentRect() {
  const w = video.clientWidth, h = video.clientHeight;
  const vw = video.videoWidth || 16, vh = video.videoHeight || 9;
  const scale = Math.min(w / vw, h / vh);
  const width = vw * scale, height = vh * scale;
  return { left: (w - width) / 2, top: (h - height) / 2, width, height };
}
function at(e) {
  const box = video.getBoundingClientRect();
  const r = contentRect();
  const clamp = (v) => Math.min(1, Math.max(0, v));
  return { x: clamp((e.clientX - box.left - r.left) / r.width), y: clamp((e.clientY - box.top - r.top) / r.height) };
}

// One message in flight at a time keeps their order; pointer moves waiting
// behind it collapse into the latest.
const queue = [];
let sending = false;
function send(event) {
  if (control.state !== 'granted') return;
  if (event.t === 'mousemove' && queue.at(-1)?.t === 'mousemove') queue[queue.length - 1] = event;
  else queue.push(event);
  if (!sending) flush();
}
async function flush() {
  sending = true;
  while (queue.length) {
    const event = queue.shift();
    await call('input', { event }).catch((e) => { $('message').textContent = e.message; });
  }
  sending = false;
}

const mods = (e) => ({ ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, meta: e.metaKey });
const button = (e) => (e.button === 1 ? 1 : e.button === 2 ? 2 : 0);
video.addEventListener('mousemove', (e) => send({ t: 'mousemove', ...at(e) }));
video.addEventListener('mousedown', (e) => {
  video.focus();
  e.preventDefault();
  send({ t: 'mousedown', ...at(e), button: button(e) });
});
video.addEventListener('mouseup', (e) => send({ t: 'mouseup', ...at(e), button: button(e) }));
video.addEventListener('contextmenu', (e) => e.preventDefault());
video.addEventListener('wheel', (e) => {
  e.preventDefault();
  const notch = e.deltaMode === 1 ? 3 : e.deltaMode === 2 ? 0.1 : 100;
  send({ t: 'wheel', dx: e.deltaX / notch, dy: e.deltaY / notch });
}, { passive: false });
for (const t of ['keydown', 'keyup']) {
  video.addEventListener(t, (e) => {
    if (control.state !== 'granted') return;
    e.preventDefault();
    send({ t, code: e.code, key: e.key, mods: mods(e) });
  });
}
video.addEventListener('blur', () => send({ t: 'release_keys' }));
