// The teacher's page on loopback: the page's files, a stream of what happens
// (server-sent events) and one POST endpoint per teacher action.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
const pageDir = path.join(path.dirname(new URL(import.meta.url).pathname), 'page');
const bodyLimit = 64 * 1024;

export class TeacherServer {
  // `actions`: name -> async (body) => reply object; a thrown error's
  // message goes back to the page as {"error": ...}.
  constructor(actions) {
    this.actions = actions;
    this.streams = new Set();
    this.latest = new Map();  // the last value of each event kind, for a page opened later
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  listen(host) {
    return new Promise((resolve) => this.server.listen(0, host, () => resolve(this.server.address().port)));
  }

  // Tells every open page; kinds in `keep` are also told to pages opened later.
  tell(kind, value, { keep = true } = {}) {
    if (keep) this.latest.set(kind, value);
    const text = `event: ${kind}\ndata: ${JSON.stringify(value)}\n\n`;
    for (const res of this.streams) res.write(text);
  }

  close() {
    for (const res of this.streams) res.end();
    this.server.close();
  }

  async handle(req, res) {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'GET' && url.pathname === '/events') return this.stream(res);
    if (req.method === 'GET') return this.file(url.pathname === '/' ? '/index.html' : url.pathname, res);
    if (req.method !== 'POST' || !url.pathname.startsWith('/api/')) return this.reply(res, 404, { error: 'nie ma takiej ścieżki' });
    const action = this.actions[url.pathname.slice(5)];
    if (!action) return this.reply(res, 404, { error: 'nie ma takiego działania' });
    let text = '';
    for await (const chunk of req) {
      text += chunk;
      if (text.length > bodyLimit) return this.reply(res, 413, { error: 'za długie zapytanie' });
    }
    let body = {};
    try {
      if (text) body = JSON.parse(text);
    } catch {
      return this.reply(res, 400, { error: 'zapytanie nie jest poprawnym JSON-em' });
    }
    try {
      this.reply(res, 200, (await action(body)) ?? { ok: true });
    } catch (e) {
      this.reply(res, 409, { error: e.message });
    }
  }

  stream(res) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
    this.streams.add(res);
    res.on('close', () => this.streams.delete(res));
    for (const [kind, value] of this.latest) res.write(`event: ${kind}\ndata: ${JSON.stringify(value)}\n\n`);
  }

  file(name, res) {
    const file = path.join(pageDir, path.normalize(name).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(pageDir + path.sep) || !types[path.extname(file)]) return this.reply(res, 404, { error: 'nie ma takiego pliku' });
    fs.readFile(file, (err, data) => {
      if (err) return this.reply(res, 404, { error: 'nie ma takiego pliku' });
      res.writeHead(200, { 'Content-Type': types[path.extname(file)], 'Cache-Control': 'no-store' });
      res.end(data);
    });
  }

  reply(res, status, value) {
    const text = JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  }
}
