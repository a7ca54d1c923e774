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
//   POST /__admin/reset      forget scripts and requests
// Further routes (the push channel's "/ws", lesson endpoints) register in
// `routes` below.
import http from 'node:http';

const USER_ID = '33333333-3333-4333-8333-333333333333';
let scripts = new Map();
let seen = [];

const json = (res, status, value) => {
  const body = typeof value === 'string' ? value : JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
};

export const routes = {
  'GET /api/v1/me': (req, res) => json(res, 200, { user: { features: ['CODE_TASKS'] } }),
  'POST /api/v1/desktop-devices': (req, res, body) => {
    let platform = 'unknown';
    try { platform = JSON.parse(body).platform; } catch { /* keep */ }
    json(res, 201, { id: req.headers['x-tavrin-device-id'], userId: USER_ID, platform });
  },
};

const server = http.createServer(async (req, res) => {
  let body = '';
  for await (const chunk of req) body += chunk;
  const path = req.url.split('?')[0];
  if (path === '/__admin/script' && req.method === 'POST') {
    const s = JSON.parse(body);
    scripts.set(`${s.method} ${s.path}`, [...(scripts.get(`${s.method} ${s.path}`) ?? []), ...s.replies]);
    return json(res, 200, { ok: true });
  }
  if (path === '/__admin/requests') return json(res, 200, seen);
  if (path === '/__admin/reset') {
    scripts = new Map();
    seen = [];
    return json(res, 200, { ok: true });
  }
  seen.push({ method: req.method, path, headers: req.headers, body });
  const key = `${req.method} ${path}`;
  const queued = scripts.get(key);
  if (queued?.length) {
    const reply = queued.shift();
    res.writeHead(reply.status, { 'Content-Type': reply.contentType ?? 'application/json' });
    return res.end(reply.body ?? '');
  }
  const route = routes[key];
  if (route) return route(req, res, body);
  json(res, 404, { error: 'not_found' });
});

server.listen(Number(process.argv[2] ?? 0), '127.0.0.1', () => {
  console.log(`READY ${server.address().port}`);
});
