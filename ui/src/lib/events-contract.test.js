import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import * as Names from './events.js';

// The pages against tests/contracts/events.json, the file the core's tests
// check every emission with: a static scan of the page sources for the
// events they listen to and the payload members they read.
const contract = JSON.parse(readFileSync(new URL('../../../tests/contracts/events.json', import.meta.url), 'utf8')).events;
const SRC = new URL('../', import.meta.url);

// Page sources by folder; the folder names the window it runs in.
const PAGES = { main: 'main', consent: 'consent', overlay: 'overlay' };
const sources = Object.entries(PAGES).flatMap(([folder, page]) =>
  readdirSync(new URL(`${folder}/`, SRC))
    .filter((f) => /\.jsx?$/.test(f) && !f.endsWith('.test.js'))
    .map((f) => ({ page, file: `${folder}/${f}`, text: readFileSync(new URL(`${folder}/${f}`, SRC), 'utf8') })),
);
const text = (file) => sources.find((s) => s.file === file).text;

// Where the pages read an object payload: the file and the expression that
// holds the payload there (the event's handler, or the component or reader
// it hands the payload to).
const READERS = [
  { event: 'consent:request', page: 'consent', file: 'consent/request.js', holder: 'r' },
  { event: 'consent:granted', page: 'main', file: 'main/HomeView.jsx', holder: 'control' },
  { event: 'diag:state', page: 'main', file: 'main/HomeView.jsx', holder: 'diag' },
  { event: 'diag:state', page: 'main', file: 'main/HomeView.jsx', holder: 'live.diag' },
  { event: 'overlay:show', page: 'overlay', file: 'overlay/page.js', holder: 'payload' },
];

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
function membersRead(source, holder) {
  const re = new RegExp(`(?<![\\w$.])${escape(holder)}\\??\\.([A-Za-z_$][\\w$]*)`, 'g');
  return [...source.matchAll(re)].map((m) => m[1]);
}

// "<page> <event>" for every event name of the module a page's source uses.
function listened() {
  const pairs = new Set();
  for (const { page, text: source } of sources) {
    for (const m of source.matchAll(/\b([A-Z]\w*Events)\.(\w+)/g)) {
      const name = Names[m[1]]?.[m[2]];
      expect(name, `${m[0]} in a ${page} page`).toBeTypeOf('string');
      pairs.add(`${page} ${name}`);
    }
  }
  return pairs;
}

describe('the pages and the core agree on events', () => {
  it('names every event in one module, each one the core sends to a page', () => {
    const names = Object.values(Names).flatMap((group) => Object.values(group));
    expect(new Set(names).size).toBe(names.length);
    for (const name of names) {
      expect(contract[name], name).toBeDefined();
      expect(Object.keys(contract[name].pages), name).not.toHaveLength(0);
    }
  });

  it('writes no event name outside the module and listens only by its names', () => {
    const known = new Set(Object.keys(contract));
    for (const { file, text: source } of sources) {
      const literals = [...source.matchAll(/['"`]([a-z]+:[a-z_]+)['"`]/g)].map((m) => m[1]);
      expect(literals.filter((l) => known.has(l)), file).toEqual([]);
      expect(source, file).not.toMatch(/\blisten\(\s*['"`]/);
    }
  });

  it('listens to exactly the events the contract gives each page', () => {
    const expected = new Set(
      Object.entries(contract).flatMap(([name, spec]) => Object.keys(spec.pages).map((page) => `${page} ${name}`)),
    );
    expect([...listened()].sort()).toEqual([...expected].sort());
  });

  it('reads only the payload members the contract gives, and all it says a page reads', () => {
    for (const [name, spec] of Object.entries(contract)) {
      for (const [page, reads] of Object.entries(spec.pages)) {
        const readers = READERS.filter((r) => r.event === name && r.page === page);
        const found = new Set(readers.flatMap((r) => membersRead(text(r.file), r.holder)));
        expect([...found].sort(), `${page} ${name}`).toEqual([...reads].sort());
        for (const member of reads) expect(spec.members, `${name}.${member}`).toContain(member);
        if (spec.payload !== 'object') expect(reads, name).toEqual([]);
      }
    }
  });
});
