import { describe, expect, it } from 'vitest';
import { pageSession } from './harness.js';

const session = pageSession();
let opened;

// The consent page on a controlled clock; `pending` is the answer of the
// pending-request query.
async function consent({ pending = null, holdPending = false } = {}) {
  opened = await session.open('/consent.html', {
    label: 'consent',
    viewport: { width: 380, height: 420 },
    setup: async (core, page) => {
      await page.clock.install({ time: new Date('2026-03-05T10:00:00Z') });
      if (!holdPending) core.answer('get_pending_consent', pending);
      core.answer('plugin:window|close', null);
    },
  });
  await opened.core.listening('consent:request');
  return opened;
}

const state = (page) =>
  page.evaluate(() => ({
    name: document.getElementById('controller').textContent,
    chip: document.getElementById('countdown').textContent,
    chipClass: document.getElementById('countdown').className,
    bar: document.getElementById('countbar').style.width,
    allow: document.getElementById('btn-allow').disabled,
    deny: document.getElementById('btn-deny').disabled,
  }));

describe('consent page', () => {
  it('counts a request down and closes the window when the time runs out', async () => {
    const { page, core } = await consent();
    expect(await state(page)).toMatchObject({ name: '…', chip: 'Pozostało: 30 s', bar: '100%' });
    await core.emit('consent:request', { requestId: 'r1', controllerName: 'Pani Ola', timeoutSec: 45 });
    expect(await state(page)).toEqual({ name: 'Pani Ola', chip: 'Pozostało: 45 s', chipClass: 'chip warn', bar: '100%', allow: false, deny: false });
    await page.clock.runFor(1000);
    const after = await state(page);
    expect(after.chip).toBe('Pozostało: 44 s');
    expect(parseFloat(after.bar)).toBeCloseTo(97.78, 1);
    await page.clock.runFor(43_000);
    expect(core.callsOf('plugin:window|close')).toHaveLength(0);
    await page.clock.runFor(1000);
    expect(await state(page)).toMatchObject({ chip: 'Czas minął.', chipClass: 'chip bad', bar: '0%', allow: true, deny: true });
    await core.call('plugin:window|close');
  });

  it.each([
    ['no time and no name', { requestId: 'r1' }, 'Nauczyciel', 'Pozostało: 30 s'],
    ['a zero time', { requestId: 'r1', controllerName: 'A', timeoutSec: 0 }, 'A', 'Pozostało: 30 s'],
    ['no payload', null, 'Nauczyciel', 'Pozostało: 30 s'],
  ])('reads a request with %s', async (_name, payload, name, chip) => {
    const { page, core } = await consent();
    await core.emit('consent:request', payload);
    expect(await state(page)).toMatchObject({ name, chip });
  });

  it('restarts the countdown for a second request', async () => {
    const { page, core } = await consent();
    await core.emit('consent:request', { requestId: 'r1', controllerName: 'A', timeoutSec: 5 });
    await page.clock.runFor(3000);
    await core.emit('consent:request', { requestId: 'r2', controllerName: 'B', timeoutSec: 10 });
    expect(await state(page)).toMatchObject({ name: 'B', chip: 'Pozostało: 10 s', bar: '100%' });
    await page.clock.runFor(5000);
    expect(await state(page)).toMatchObject({ chip: 'Pozostało: 5 s' });
    expect(core.callsOf('plugin:window|close')).toHaveLength(0);
    await page.getByRole('button', { name: 'Pozwól' }).click();
    expect((await core.call('grant_control')).args).toEqual({ requestId: 'r2' });
  });

  it('applies a pending request only when no event came first', async () => {
    const { page, core } = await consent({ holdPending: true });
    const pending = await core.pending('get_pending_consent');
    await core.emit('consent:request', { requestId: 'live', controllerName: 'Z eventu', timeoutSec: 20 });
    pending.resolve({ requestId: 'old', controllerName: 'Z zapytania', timeoutSec: 12 });
    await page.getByRole('button', { name: 'Odmów' }).click();
    expect((await core.call('deny_control')).args).toEqual({ requestId: 'live' });
    expect(await state(page)).toMatchObject({ name: 'Z eventu' });
  });

  it('applies a pending request when the event came before the page', async () => {
    const { page } = await consent({ pending: { requestId: 'p1', controllerName: 'Pan Adam', timeoutSec: 12 } });
    await page.getByText('Pan Adam').waitFor();
    expect(await state(page)).toMatchObject({ chip: 'Pozostało: 12 s' });
  });

  it('shows a failed grant, re-enables both buttons and hides the line on the next try', async () => {
    const { page, core } = await consent();
    await core.emit('consent:request', { requestId: 'r1', controllerName: 'A', timeoutSec: 30 });
    await page.getByRole('button', { name: 'Pozwól' }).click();
    const grant = await core.pending('grant_control');
    expect(await state(page)).toMatchObject({ allow: true, deny: true });
    grant.reject('expired');
    const error = page.getByRole('alert');
    await error.waitFor();
    expect(await error.innerText()).toBe('Nie udało się nadać zgody. Spróbuj ponownie lub odmów.');
    expect(await state(page)).toMatchObject({ allow: false, deny: false });
    await page.getByRole('button', { name: 'Pozwól' }).click();
    await core.pending('grant_control');
    await error.waitFor({ state: 'hidden' });
  });

  it('refuses, then closes its window', async () => {
    const { page, core } = await consent();
    await core.emit('consent:request', { requestId: 'r1', controllerName: 'A', timeoutSec: 30 });
    await page.getByRole('button', { name: 'Odmów' }).click();
    const deny = await core.pending('deny_control');
    expect(core.callsOf('plugin:window|close')).toHaveLength(0);
    deny.reject('gone');
    await core.call('plugin:window|close');
  });

  it('sends one deny when the page unloads with a request shown', async () => {
    const { page, core } = await consent();
    await core.emit('consent:request', { requestId: 'r9', controllerName: 'A', timeoutSec: 30 });
    await page.reload();
    await core.call('deny_control');
    await core.call('get_pending_consent', 1);
    expect(core.callsOf('deny_control').map((c) => c.args)).toEqual([{ requestId: 'r9' }]);
  });

  it('sends no deny on unload while no request is shown', async () => {
    const { page, core } = await consent();
    // The page asks only once its listener is in place: a reload before that
    // would leave a single query in all.
    await core.call('get_pending_consent', 0);
    await page.reload();
    await core.call('get_pending_consent', 1);
    expect(core.callsOf('deny_control')).toHaveLength(0);
  });
});
