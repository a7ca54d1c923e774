// A scriptable stand-in for the platform's REST API on 127.0.0.1.
// Prints "READY <port>" once listening.
//
// Default answers:
//   GET  /api/v1/me              200 {"user":{"features":["CODE_TASKS"]}}
//   POST /api/v1/desktop-devices 201 {"id": <X-Tavrin-Device-Id>, "userId": ..., "platform": <body.platform>}
// Per-test behaviour over the admin endpoints:
//   POST /__admin/script {"method","path","replies":[{"status","body"}...]}
//        queued answers for that route, used in order before the default
//   GET  /__admin/requests   every request so far: {method, path, headers, body}
//   POST /__admin/reset      forget scripts, requests and push connections
//   GET  /api/v1/lessons/active-for-desktop   200 [] unless scripted
//   POST /api/v1/lessons/:sessionId/control-requests/:requestId/grant
//        200 {"controlSessionId": "cs-" + <requestId as sent>, "startedAt": <now, ISO>}
//   POST /api/v1/lessons/:sessionId/control-requests/:requestId/deny      204
//   POST /api/v1/lessons/:sessionId/control-sessions/:controlSessionId/revoke  204
//   POST /__admin/hold {"method","path"}     requests to that exact path (as sent,
//        still percent-encoded) are recorded at once but answered only on release
//   POST /__admin/release {"method","path"}  answers the held requests (scripted
//        answer or default, as usual) and stops holding; answers {"released": n}
//   GET  /__admin/held       [{method, path}] of the requests waiting now
// The push channel "/ws" (WebSocket). Each upgrade takes the next queued
// connection script, else the default (accept, do nothing):
//   POST /__admin/ws {"upgrade": <status to refuse with> | "hang",
//                     "silent": true (no automatic pongs),
//                     "steps": [{"wait": ms} | {"await": n (client frames seen)}
//                               | {"send": text} | {"binary": text} | {"ping": text}
//                               | {"close": code | null (no code)} | {"drop": true}]}
//   POST /__admin/ws/push {type, payload, event_id?}  a message on each open
//        connection's own device channel; answers {"sent": n}
//   POST /__admin/ws/drop   ends every open connection without a close frame;
//        answers {"dropped": n}
//   GET  /__admin/ws/connections  [{url, headers, frames, pings, closedBy, clientCloseCode}]
//        frames: the client's text frames; pings: WebSocket pings received;
//        closedBy "client"/"server";
//        clientCloseCode: code of a close frame the client sent, else null
//   POST /__admin/default {"method","path","status","body"}  replaces the default
//        answer of that route, for every request after the scripted ones
// With --events every request and push connection is also told on stdout as
// a JSON line after "READY": {"ev":"request",method,path,status,body},
// {"ev":"push_open",url}, {"ev":"push_frame",text}, {"ev":"push_closed",by}.
import http from 'node:http';
import { WebSocketServer } from 'ws';

const USER_ID = '33333333-3333-4333-8333-333333333333';
let scripts = new Map();
let seen = [];
let holds = new Set();
let held = [];  // {key, answer}
let wsScripts = [];
let connections = [];
const hung = new Set();
const args = process.argv.slice(2);
const tell = args.includes('--events')
  ? (ev) => process.stdout.write(`${JSON.stringify(ev)}\n`)
  : () => {};

const json = (res, status, value) => {
  const body = typeof value === 'string' ? value : JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
};

export const routes = {
  'GET /api/v1/lessons/active-for-desktop': (req, res) => json(res, 200, []),
  'GET /api/v1/me': (req, res) => json(res, 200, { user: { features: ['CODE_TASKS'] } }),
  'POST /api/v1/desktop-devices': (req, res, body) => {
    let platform = 'unknown';
    try { platform = JSON.parse(body).platform; } catch { /* keep */ }
    json(res, 201, { id: req.headers['x-tavrin-device-id'], userId: USER_ID, platform });
  },
};

const noContent = (res) => { res.writeHead(204); res.end(); };

// Routes with path parameters, tried after the exact ones.
export const patternRoutes = [
  [/^POST \/api\/v1\/lessons\/[^/]+\/control-requests\/([^/]+)\/grant$/,
    (req, res, body, m) => json(res, 200, { controlSessionId: `cs-${m[1]}`, startedAt: new Date().toISOString() })],
  [/^POST \/api\/v1\/lessons\/[^/]+\/control-requests\/[^/]+\/deny$/, (req, res) => noContent(res)],
  [/^POST \/api\/v1\/lessons\/[^/]+\/control-sessions\/[^/]+\/revoke$/, (req, res) => noContent(res)],
  [/^POST \/api\/v1\/lessons\/[^/]+\/desktop\/logs$/, (req, res) => noContent(res)],
];

function answer(req, res, key, body) {
  const [method, path] = key.split(' ');
  res.on('finish', () => tell({ ev: 'request', method, path, status: res.statusCode, body }));
  const queued = scripts.get(key);
  if (queued?.length) {
    const reply = queued.shift();
    res.writeHead(reply.status, { 'Content-Type': reply.contentType ?? 'application/json' });
    const text = reply.body === undefined ? '' : typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
    return res.end(text);
  }
  const route = routes[key];
  if (route) return route(req, res, body);
  for (const [pattern, handler] of patternRoutes) {
    const m = key.match(pattern);
    if (m) return handler(req, res, body, m);
  }
  json(res, 404, { error: 'not_found' });
}

function release(key) {
  const waiting = held.filter((h) => key === null || h.key === key);
  held = held.filter((h) => !waiting.includes(h));
  for (const h of waiting) h.answer();
  return waiting.length;
}

const server = http.createServer(async (req, res) => {
  let body = '';
  for await (const chunk of req) body += chunk;
  const path = req.url.split('?')[0];
  if (path === '/__admin/script' && req.method === 'POST') {
    const s = JSON.parse(body);
    scripts.set(`${s.method} ${s.path}`, [...(scripts.get(`${s.method} ${s.path}`) ?? []), ...s.replies]);
    return json(res, 200, { ok: true });
  }
  if (path === '/__admin/default' && req.method === 'POST') {
    const d = JSON.parse(body);
    routes[`${d.method} ${d.path}`] = (q, r) => json(r, d.status, d.body === undefined ? '' : d.body);
    return json(res, 200, { ok: true });
  }
  if (path === '/__admin/requests') return json(res, 200, seen);
  if (path === '/__admin/hold' && req.method === 'POST') {
    const h = JSON.parse(body);
    holds.add(`${h.method} ${h.path}`);
    return json(res, 200, { ok: true });
  }
  if (path === '/__admin/release' && req.method === 'POST') {
    const h = JSON.parse(body);
    const key = `${h.method} ${h.path}`;
    holds.delete(key);
    return json(res, 200, { released: release(key) });
  }
  if (path === '/__admin/held') {
    return json(res, 200, held.map((h) => { const [method, p] = h.key.split(' '); return { method, path: p }; }));
  }
  if (path === '/__admin/ws' && req.method === 'POST') {
    wsScripts.push(JSON.parse(body));
    return json(res, 200, { ok: true });
  }
  if (path === '/__admin/ws/push' && req.method === 'POST') {
    const m = JSON.parse(body);
    let sent = 0;
    for (const c of connections) {
      if (c.socket?.readyState !== c.socket?.OPEN) continue;
      const deviceId = new URL(c.url, 'http://x').searchParams.get('deviceId');
      c.socket.send(JSON.stringify({ op: 'message', channel: `device:${deviceId}`, seq: 1, ...m }));
      sent += 1;
    }
    return json(res, 200, { sent });
  }
  if (path === '/__admin/ws/drop' && req.method === 'POST') {
    let dropped = 0;
    for (const c of connections) {
      if (c.socket?.readyState !== c.socket?.OPEN) continue;
      c.closedBy = 'server';
      c.socket.terminate();
      dropped += 1;
    }
    return json(res, 200, { dropped });
  }
  if (path === '/__admin/ws/connections') {
    return json(res, 200, connections.map(({ socket, ...c }) => c));
  }
  if (path === '/__admin/reset') {
    scripts = new Map();
    seen = [];
    wsScripts = [];
    for (const c of connections) c.socket?.terminate();
    connections = [];
    for (const s of hung) s.destroy();
    hung.clear();
    holds = new Set();
    release(null);
    return json(res, 200, { ok: true });
  }
  seen.push({ method: req.method, path, headers: req.headers, body });
  const key = `${req.method} ${path}`;
  if (holds.has(key)) {
    held.push({ key, answer: () => answer(req, res, key, body) });
    return undefined;
  }
  return answer(req, res, key, body);
});

const wssAuto = new WebSocketServer({ noServer: true });
const wssSilent = new WebSocketServer({ noServer: true, autoPong: false });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function runSteps(conn, ws, steps) {
  for (const step of steps ?? []) {
    if (ws.readyState !== ws.OPEN) return;
    if (step.wait !== undefined) await sleep(step.wait);
    else if (step.await !== undefined) {
      while (conn.frames.length < step.await && ws.readyState === ws.OPEN) await sleep(5);
    } else if (step.send !== undefined) ws.send(step.send);
    else if (step.binary !== undefined) ws.send(Buffer.from(step.binary), { binary: true });
    else if (step.ping !== undefined) ws.ping(step.ping);
    else if (step.close !== undefined) {
      conn.closedBy = 'server';
      if (step.close === null) ws.close(); else ws.close(step.close);
    } else if (step.drop) {
      conn.closedBy = 'server';
      ws.terminate();
    }
  }
}

server.on('upgrade', (req, socket, head) => {
  const path = req.url.split('?')[0];
  const script = wsScripts.shift() ?? {};
  if (path !== '/ws') {
    socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  const conn = { url: req.url, headers: req.headers, frames: [], pings: 0, closedBy: null, clientCloseCode: null };
  connections.push(conn);
  if (script.upgrade === 'hang') {
    hung.add(socket);
    return;
  }
  if (script.upgrade) {
    socket.end(`HTTP/1.1 ${script.upgrade} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    return;
  }
  const wss = script.silent ? wssSilent : wssAuto;
  wss.handleUpgrade(req, socket, head, (ws) => {
    conn.socket = ws;
    tell({ ev: 'push_open', url: req.url });
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      conn.frames.push(data.toString());
      tell({ ev: 'push_frame', text: data.toString() });
    });
    ws.on('ping', () => { conn.pings += 1; });
    ws.on('close', (code) => {
      if (conn.closedBy === null) conn.closedBy = 'client';
      // 1005/1006: no close frame with a code came from the client.
      if (conn.closedBy === 'client' && code !== 1006) conn.clientCloseCode = code;
      tell({ ev: 'push_closed', by: conn.closedBy });
    });
    runSteps(conn, ws, script.steps);
  });
});

server.listen(Number(args.find((a) => /^\d+$/.test(a)) ?? 0), '127.0.0.1', () => {
  console.log(`READY ${server.address().port}`);
});
