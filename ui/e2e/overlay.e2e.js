import { describe, expect, it } from 'vitest';
import { pageSession } from './harness.js';

const session = pageSession();
let opened;

async function overlay(options = {}) {
  opened = await session.open('/overlay.html', {
    label: 'overlay',
    viewport: { width: 420, height: 40 },
    ...options,
    setup: async (core, page) => {
      await page.clock.install({ time: new Date('2026-03-05T10:00:00Z') });
      core.answer('overlay_fit', null).answer('overlay_drag', null);
    },
  });
  await opened.core.listening('overlay:show');
  return opened;
}

// A point on the pill's text, away from the stop button.
async function pillPoint(page) {
  const box = await page.locator('#pill').boundingBox();
  return { x: box.x + 20, y: box.y + box.height / 2 };
}

describe('overlay page', () => {
  it.each([
    ['a name', { controllerName: 'Pan Adam' }, 'Pan Adam'],
    ['no name', {}, 'Nauczyciel'],
    ['no payload', null, 'Nauczyciel'],
  ])('shows %s and reports the pill width', async (_name, payload, shown) => {
    const { page, core } = await overlay();
    await page.evaluate(() => document.fonts.ready);
    await core.emit('overlay:show', payload);
    expect(await page.locator('#controller').textContent()).toBe(shown);
    const width = await page.evaluate(() => document.getElementById('pill').getBoundingClientRect().width);
    // The fit after the name change reports the width with the name in it.
    await core.match('overlay_fit', (args) => args.width === width);
  });

  it.each([
    ['right', 100, 170],
    ['left', -101, -131],
  ])('drags %s at a device scale factor of 1.5', async (_dir, dx, offset) => {
    const { page, core } = await overlay({ deviceScaleFactor: 1.5 });
    const p = await pillPoint(page);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    (await core.pending('overlay_offset')).resolve(20);
    // The answer is in before the move: the first move drags.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    await page.mouse.move(p.x + dx, p.y);
    expect((await core.call('overlay_drag')).args).toEqual({ offset });
    await page.mouse.up();
    await page.mouse.move(p.x, p.y);
    await page.mouse.move(p.x + 5, p.y);
    await core.emit('overlay:show', {});
    expect(core.callsOf('overlay_drag')).toHaveLength(1);
  });

  it('starts no drag when the press ends before the offset answer', async () => {
    const { page, core } = await overlay();
    const p = await pillPoint(page);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    const offset = await core.pending('overlay_offset');
    await page.mouse.up();
    offset.resolve(20);
    await page.mouse.move(p.x + 50, p.y);
    await page.mouse.move(p.x + 80, p.y);
    await core.emit('overlay:show', {});
    expect(core.callsOf('overlay_drag')).toHaveLength(0);
  });

  it('drags a second press from its own position and answer, not the first press', async () => {
    const { page, core } = await overlay();
    const p = await pillPoint(page);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    const first = await core.call('overlay_offset', 0);
    await page.mouse.up();
    await page.mouse.move(p.x + 30, p.y);
    await page.mouse.down();
    const second = await core.call('overlay_offset', 1);
    first.resolve(1000);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    // Only the first press's answer is in: no drag yet.
    await page.mouse.move(p.x + 40, p.y);
    second.resolve(20);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    await page.mouse.move(p.x + 50, p.y);
    expect((await core.call('overlay_drag')).args).toEqual({ offset: 40 });
    expect(core.callsOf('overlay_drag')).toHaveLength(1);
  });

  it('never drags from the stop button, which stops control and re-enables after a failure', async () => {
    const { page, core } = await overlay();
    const stop = page.locator('#btn-stop');
    await stop.click();
    const revoke = await core.pending('overlay_revoke');
    expect(core.callsOf('overlay_offset')).toHaveLength(0);
    expect(await stop.isDisabled()).toBe(true);
    revoke.reject('not active');
    await page.waitForFunction(() => !document.getElementById('btn-stop').disabled);
  });

  it('stops control once when Ctrl+Escape is held for two seconds', async () => {
    const { page, core } = await overlay();
    // A failing stop leaves the button usable, so only the hold logic can
    // keep key repeat from stopping twice.
    core.fail('overlay_revoke', 'not active');
    await page.keyboard.down('Control');
    await page.keyboard.down('Escape');
    await page.clock.runFor(1900);
    await page.keyboard.up('Escape');
    await page.clock.runFor(1000);
    expect(core.callsOf('overlay_revoke')).toHaveLength(0);

    await page.keyboard.down('Escape');
    await page.clock.runFor(1000);
    await page.keyboard.down('Escape'); // key repeat
    await page.clock.runFor(1000);
    await page.keyboard.down('Escape');
    await page.clock.runFor(3000);
    await page.keyboard.down('Escape');
    await page.clock.runFor(3000);
    await page.waitForFunction(() => !document.getElementById('btn-stop').disabled);
    expect(core.callsOf('overlay_revoke')).toHaveLength(1);
    // Let go and hold again: a new hold works.
    await page.keyboard.up('Escape');
    await page.keyboard.down('Escape');
    await page.clock.runFor(2000);
    await core.call('overlay_revoke', 1);
  });
});

describe('overlay frame', () => {
  it('lets every click through and draws its border in the solid danger red', async () => {
    opened = await session.open('/overlay-frame.html', { label: 'overlay-frame', viewport: { width: 300, height: 200 } });
    const { page } = opened;
    await page.waitForLoadState('load');
    const look = await page.evaluate(() => {
      const frame = document.querySelector('.frame');
      const s = getComputedStyle(frame);
      return {
        hit: document.elementFromPoint(1, 1) === null || getComputedStyle(document.elementFromPoint(1, 1)).pointerEvents === 'none',
        body: getComputedStyle(document.body).pointerEvents,
        border: s.borderTopWidth + ' ' + s.borderTopStyle,
        inset: [frame.getBoundingClientRect().width, frame.getBoundingClientRect().height],
        bg: getComputedStyle(document.body).backgroundColor,
      };
    });
    expect(look).toEqual({ hit: true, body: 'none', border: '3px solid', inset: [300, 200], bg: 'rgba(0, 0, 0, 0)' });
  });
});
