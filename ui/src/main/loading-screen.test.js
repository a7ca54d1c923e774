import { readFileSync } from 'node:fs';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { AppRoot } from './AppRoot.jsx';

// index.html carries the first screen as static markup so the window paints
// before the script runs; React then replaces it. A difference would show
// as a flicker at start, so the two must stay identical.
describe('static loading screen of index.html', () => {
  const html = readFileSync(new URL('../../index.html', import.meta.url), 'utf8');
  const root = html.match(/<div id="root">([\s\S]*?)<\/div>\s*<\/body>/);

  it('is what AppRoot renders before the first answer', () => {
    expect(root).not.toBeNull();
    expect(root[1]).toBe(renderToStaticMarkup(createElement(AppRoot)));
  });

  it('is the loading view with the top bar', () => {
    expect(root[1]).toContain('aria-busy="true"');
    expect(root[1]).toContain('Ładowanie…');
    expect(root[1]).toContain('<header class="top">');
  });
});
