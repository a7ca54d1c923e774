// The lesson the demo plays: the platform's side (a lesson listed and pushed
// for this device, control requests, device commands) and the teacher's
// side of the room (input messages, the screen for the page). It turns the
// stand-ins' events into one terminal line per step and into the page's
// events.
import { roomToken } from './room_token.mjs';

const lessonId = '7c1e2d3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f';
const lessonName = 'Lekcja pokazowa — programowanie';
const roomName = 'demo-room';
const teacherId = 'teacher';
const logTailLines = 200;

export class Lesson {
  constructor({ say, teacher, admin, roomUrl, media }) {
    this.say = say;
    this.teacher = teacher;
    this.admin = admin;
    this.roomUrl = roomUrl;
    this.media = media;
    this.pushes = 0;
    this.requests = 0;
    this.commands = 0;
    this.viewerWaits = new Map();
    this.control = { state: 'idle', requestId: null, controlSessionId: null };
    this.displays = [];
    this.sharing = false;
    this.seq = 0;
  }

  step(text) {
    this.say(text);
    this.teacher.tell('step', { text, at: Date.now() }, { keep: false });
  }

  setControl(state, ids = {}) {
    this.control = { ...this.control, ...ids, state };
    this.teacher.tell('control', this.control);
  }

  room() {
    const expiresAt = Math.floor(Date.now() / 1000) + 12 * 3600;
    return { token: roomToken('student', 'Uczeń', roomName, expiresAt), expiresAt };
  }

  async call(path, body) {
    const res = await fetch(`${this.admin}${path}`, { method: 'POST', body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`Platforma pokazowa odpowiedziała ${res.status} na ${path}.`);
    return res.json();
  }

  // The platform lists the lesson for this device on every poll.
  async listForDevice() {
    const { token, expiresAt } = this.room();
    await this.call('/default', {
      method: 'GET', path: '/api/v1/lessons/active-for-desktop', status: 200,
      body: [{ sessionId: lessonId, lessonName, roomName, livekitUrl: this.roomUrl, livekitToken: token,
        livekitExp: expiresAt, participantIdentity: 'student' }],
    });
  }

  async push(type, payload) {
    const { sent } = await this.call('/ws/push', { type, event_id: `${type}-${++this.pushes}`, payload });
    if (sent < 1) throw new Error('Program ucznia nie jest połączony z platformą (czy uczeń się zalogował?).');
  }

  async announceLesson() {
    const { token, expiresAt } = this.room();
    await this.push('session_active', { lessonId, lessonName, roomName, wsUrl: this.roomUrl, token, expiresAt,
      participantIdentity: 'student' });
  }

  mediaCommand(cmd) {
    this.media.stdin.write(`${JSON.stringify(cmd)}\n`);
  }

  // The teacher's messages in the room, numbered in the order they go out.
  toRoom(event) {
    const message = { ...event, seq: ++this.seq, ts: Date.now() };
    this.mediaCommand({ cmd: 'send_data', kind: 'reliable', from: teacherId, payload: JSON.stringify(message) });
  }

  deviceCommand(action, extra = {}) {
    const commandId = `D-${++this.commands}`;
    return this.push('device_command', { lessonId, commandId, action, ...extra }).then(() => ({ commandId }));
  }

  // --- what the stand-ins tell ---

  identityEvent(ev) {
    if (ev.ev === 'signed_in') this.step(`signed in as "${ev.login}"`);
  }

  platformEvent(ev) {
    if (ev.ev === 'push_open') {
      this.step('push channel connected');
      this.announceLesson().catch((e) => this.say(`could not announce the lesson: ${e.message}`));
    } else if (ev.ev === 'push_closed') {
      this.step('push channel closed');
    } else if (ev.ev === 'push_frame') {
      this.pushFrame(ev.text);
    } else if (ev.ev === 'request') {
      this.request(ev);
    }
  }

  request({ method, path, status, body }) {
    if (method === 'POST' && path === '/api/v1/desktop-devices' && status < 300) {
      this.step('paired: the platform knows this device');
    } else if (method !== 'POST') {
      return;
    }
    let m = path.match(/\/control-requests\/([^/]+)\/(grant|deny)$/);
    if (m && m[2] === 'grant') {
      this.setControl('granted', { controlSessionId: `cs-${m[1]}` });
      this.step(`control granted by the student (request ${m[1]})`);
    } else if (m) {
      this.setControl('idle', { requestId: null, controlSessionId: null });
      this.step(`control denied by the student (request ${m[1]})`);
    }
    m = path.match(/\/control-sessions\/([^/]+)\/revoke$/);
    if (m) this.revoked(`the student ended control (session ${m[1]})`);
    if (path.endsWith('/desktop/logs')) {
      const lines = body.split('\n');
      this.teacher.tell('log', { lines: lines.slice(-logTailLines), total: lines.length });
      this.step(`log tail received (${lines.length} lines)`);
    }
  }

  pushFrame(text) {
    let frame;
    try { frame = JSON.parse(text); } catch { return; }
    if (frame?.type !== 'diag_report') return;
    this.displays = frame.payload?.report?.displays ?? this.displays;
    this.teacher.tell('diag', { at: Date.now(), ...frame.payload });
  }

  revoked(why) {
    if (this.control.state === 'idle') return;
    this.setControl('idle', { requestId: null, controlSessionId: null });
    this.sharing = false;
    this.teacher.tell('sharing', false);
    this.step(`control revoked: ${why}`);
  }

  mediaEvent(ev) {
    if (ev.ev === 'server_channels_open') {
      this.step('lesson joined: the program is in the lesson\'s room');
    } else if (ev.ev === 'track_rtp' && this.control.state === 'granted' && !this.sharing) {
      this.sharing = true;
      this.teacher.tell('sharing', true);
      this.step('sharing: the student\'s screen reaches the teacher');
    } else if (ev.ev === 'signal_closed') {
      this.sharing = false;
    } else if (ev.ev === 'data' && ev.identity !== teacherId) {
      this.studentMessage(ev.payload);
    } else if (ev.ev === 'viewer_offer') {
      this.viewerWaits.get(ev.id)?.(ev.sdp);
      this.viewerWaits.delete(ev.id);
    } else if (ev.ev === 'viewer_state') {
      this.teacher.tell('viewer', { id: ev.id, state: ev.state }, { keep: false });
    }
  }

  studentMessage(payload) {
    let msg;
    try { msg = JSON.parse(payload); } catch { return; }
    if (msg.t === 'cursor_pos') this.teacher.tell('cursor', { x: msg.x, y: msg.y });
    else if (msg.t === 'clipboard_changed') this.teacher.tell('clipboard', { text: msg.text });
    else if (msg.t === 'control_status' || msg.t === 'share_failed') this.teacher.tell('status', msg);
  }

  programLine(line) {
    if (line.includes('control session revoked')) this.revoked('the control session ended');
    else if (line.includes('LiveKit room connected')) this.teacher.tell('room', { connected: true });
  }

  // --- the teacher's actions, as the page calls them ---

  actions() {
    const needControl = () => {
      if (this.control.state !== 'granted') throw new Error('Uczeń nie udzielił sterowania.');
    };
    return {
      'control/request': async () => {
        if (this.control.state !== 'idle') throw new Error('Prośba o sterowanie już trwa.');
        const requestId = `R-${++this.requests}`;
        await this.push('control_request', { lessonId, controllerUserId: teacherId, controllerName: 'Pani Nowak',
          requestId, timeoutSec: 60 });
        this.setControl('asked', { requestId, controlSessionId: null });
        this.step(`control asked (request ${requestId}): the student's consent window is open`);
        return { requestId };
      },
      'control/release': async () => {
        if (this.control.state === 'idle') throw new Error('Nie ma sterowania do oddania.');
        const { requestId, controlSessionId } = this.control;
        await this.push('control_revoke', { lessonId, reason: 'teacher_stopped', requestId,
          ...(controlSessionId ? { controlSessionId } : {}) });
        this.revoked('the teacher gave up control');
      },
      quality: async ({ level }) => {
        needControl();
        if (!['smooth', 'balanced', 'sharp'].includes(level)) throw new Error('Nieznany poziom jakości.');
        this.toRoom({ t: 'quality', level });
      },
      'display/other': async () => {
        const other = this.displays.find((d) => !d.shared);
        if (!other) {
          throw new Error(this.displays.length ? 'Uczeń ma tylko jeden ekran.'
            : 'Nie wiadomo jeszcze, jakie ekrany ma uczeń: włącz diagnostykę.');
        }
        return this.deviceCommand('switch_display', { displayId: other.id });
      },
      'diag/start': () => this.deviceCommand('diag_start'),
      'diag/stop': () => this.deviceCommand('diag_stop'),
      log: () => this.deviceCommand('log'),
      input: async ({ event }) => {
        needControl();
        if (!event || typeof event.t !== 'string') throw new Error('Zdarzenie bez rodzaju.');
        this.toRoom(event);
      },
      'viewer/offer': async ({ id }) => {
        if (typeof id !== 'string' || !id) throw new Error('Brak identyfikatora widza.');
        const sdp = await new Promise((resolve, reject) => {
          this.viewerWaits.set(id, resolve);
          this.mediaCommand({ cmd: 'viewer_offer', id });
          setTimeout(() => reject(new Error('Serwer mediów nie odpowiedział.')), 10000).unref();
        });
        return { sdp };
      },
      'viewer/answer': async ({ id, sdp }) => {
        if (typeof sdp !== 'string') throw new Error('Brak opisu sesji.');
        this.mediaCommand({ cmd: 'viewer_answer', id, sdp });
      },
    };
  }
}
