import { describe, expect, it } from 'vitest';
import { pageSession } from './harness.js';

const session = pageSession();
let opened;

const PAGES = [
  ['/index.html', 'main', (core) => core.hold('get_current_user')],
  ['/consent.html', 'consent', (core) => core.answer('get_pending_consent', null)],
  ['/overlay.html', 'overlay', () => {}],
];

// Colours as the page resolves them, on a probe element.
const look = (page) =>
  page.evaluate(() => {
    const probe = document.createElement('div');
    document.body.append(probe);
    const read = (v) => {
      probe.style.color = `var(${v})`;
      return getComputedStyle(probe).color;
    };
    const out = {
      scheme: getComputedStyle(document.documentElement).colorScheme,
      bg: read('--bg'),
      text: read('--text'),
      solid: read('--danger-solid'),
      ring: read('--brand-ring'),
      onSolid: read('--on-solid'),
    };
    probe.remove();
    return out;
  });

describe('colour scheme', () => {
  it.each(PAGES)('%s follows the dark scheme, keeping the solid colours', async (path, label, setup) => {
    opened = await session.open(path, { label, colorScheme: 'light', setup });
    await opened.page.waitForLoadState('load');
    const light = await look(opened.page);
    await opened.page.emulateMedia({ colorScheme: 'dark' });
    const dark = await look(opened.page);
    expect(light.scheme).toBe('light');
    expect(dark.scheme).toBe('dark');
    expect(dark.bg).not.toBe(light.bg);
    expect(dark.text).not.toBe(light.text);
    expect([dark.solid, dark.ring, dark.onSolid]).toEqual([light.solid, light.ring, light.onSolid]);
  });
});

describe('reduced motion', () => {
  const animations = (page, selector) =>
    page.evaluate((sel) => [...document.querySelectorAll(sel)].map((e) => getComputedStyle(e).animationName + '|' + getComputedStyle(e).transitionDuration), selector);

  it.each([
    ['no-preference', ['sp|0s']],
    ['reduce', ['none|0s']],
  ])('the spinner with %s', async (reducedMotion, expected) => {
    opened = await session.open('/index.html', { reducedMotion, setup: (core) => core.hold('get_current_user') });
    await opened.page.locator('.spin').waitFor();
    expect(await animations(opened.page, '.spin')).toEqual(expected);
  });

  it.each([
    ['no-preference', ['pl|0s'], ['none|1s']],
    ['reduce', ['none|0s'], ['none|0s']],
  ])('the overlay dot and the consent bar with %s', async (reducedMotion, dot, bar) => {
    opened = await session.open('/overlay.html', { label: 'overlay', reducedMotion });
    await opened.page.waitForLoadState('load');
    expect(await animations(opened.page, '.dot')).toEqual(dot);
    await opened.context.close();
    opened = await session.open('/consent.html', {
      label: 'consent',
      reducedMotion,
      setup: (core) => core.answer('get_pending_consent', null),
    });
    await opened.page.waitForLoadState('load');
    expect(await animations(opened.page, '#countbar')).toEqual(bar);
  });
});
