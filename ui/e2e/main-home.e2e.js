import { describe, expect, it } from 'vitest';
import { pageSession } from './harness.js';

const USER = { name: 'Ola Nowak', preferredUsername: 'ola', email: 'ola@szkola.pl', subdomain: 'lo5' };
const LESSON = { sessionId: 's1', lessonName: 'Algorytmy 2b' };

const session = pageSession();
let opened;

async function home({ sessions = [], permissions = null, diag, plugin = null, user = USER, clock } = {}) {
  opened = await session.open('/index.html', {
    setup: async (core, page) => {
      if (clock) await page.clock.install({ time: clock });
      core.answer('get_current_user', user).answer('list_sessions', sessions).answer('screen_permissions', permissions);
      core.answer('diag_state', diag ?? { active: false, sent: 0, endsAt: 0 }).answer('intellij_plugin_status', plugin);
      core.answer('get_app_info', null).answer('get_device_info', null);
    },
  });
  await opened.page.locator('.who').waitFor();
  await opened.core.call('intellij_plugin_status');
  return opened;
}

const cardTexts = (page) => page.locator('main.body > section.card, main.body > .notice').allInnerTexts();
const chips = (page) => page.locator('main.body .chip').evaluateAll((els) => els.map((e) => `${e.className}:${e.textContent}`));

describe('home cards', () => {
  const control = { controlSessionId: 'c1', controllerName: 'Pan Adam', sessionId: 's1' };
  it.each([
    {
      name: 'not connected, no lesson',
      events: [],
      chips: ['chip bad:Brak połączenia'],
    },
    {
      name: 'connected, no lesson',
      events: [['coordinator:connected']],
      chips: ['chip ok live:Połączono', 'chip:Brak'],
    },
    {
      name: 'a lesson while disconnected',
      sessions: [LESSON, { sessionId: 's2', lessonName: 'Druga' }],
      events: [],
      chips: ['chip bad:Brak połączenia', 'chip:Trwa'],
      heading: 'Algorytmy 2b',
    },
    {
      name: 'sharing',
      sessions: [LESSON],
      events: [['coordinator:connected'], ['screen:sharing', true]],
      chips: ['chip ok live:Połączono', 'chip ok live:Ekran udostępniany'],
      texts: ['Nauczyciel widzi Twój ekran'],
    },
    {
      name: 'sharing without screen recording',
      sessions: [LESSON],
      permissions: { screenRecording: false, accessibility: true },
      events: [['screen:sharing', true]],
      chips: ['chip bad:Brak połączenia', 'chip warn:Czarny obraz'],
      texts: ['Nagrywanie ekranu jest wyłączone.'],
      absent: ['Nauczyciel widzi Twój ekran'],
    },
    {
      name: 'control wins over sharing',
      sessions: [LESSON],
      events: [['screen:sharing', true], ['consent:granted', control]],
      chips: ['chip bad:Brak połączenia', 'chip bad live:Sterowanie aktywne'],
      texts: ['Pan Adam steruje Twoim komputerem', 'Ekran, mysz, klawiatura i schowek'],
      absent: ['Nauczyciel widzi Twój ekran'],
    },
    {
      name: 'control revoked while sharing',
      sessions: [LESSON],
      events: [['screen:sharing', true], ['consent:granted', control], ['consent:revoked']],
      chips: ['chip bad:Brak połączenia', 'chip ok live:Ekran udostępniany'],
      texts: ['Nauczyciel widzi Twój ekran'],
      absent: ['Zakończ sterowanie'],
    },
    {
      name: 'lesson end clears sharing and control',
      sessions: [LESSON],
      events: [['screen:sharing', true], ['consent:granted', control], ['coordinator:session_ended', { lessonId: 'other' }]],
      chips: ['chip bad:Brak połączenia', 'chip:Trwa'],
      absent: ['Zakończ sterowanie', 'Nauczyciel widzi Twój ekran'],
    },
  ])('$name', async (c) => {
    const { page, core } = await home({ sessions: c.sessions, permissions: c.permissions });
    if (c.sessions) await page.getByRole('heading', { name: c.sessions[0].lessonName }).waitFor();
    for (const [event, payload] of c.events) await core.emit(event, payload);
    await page.getByText(c.chips.at(-1).split(':')[1], { exact: true }).waitFor();
    expect(await chips(page)).toEqual(c.chips);
    const all = (await cardTexts(page)).join('\n');
    for (const t of c.texts ?? []) expect(all).toContain(t);
    for (const t of c.absent ?? []) expect(all).not.toContain(t);
    if (c.heading) expect(await page.locator('main.body h2').allInnerTexts()).toEqual([c.heading]);
  });

  it('ends control once per press and lets the student retry after a failure', async () => {
    const { page, core } = await home({ sessions: [LESSON] });
    await core.emit('consent:granted', { controllerName: 'Pan Adam' });
    const button = page.getByRole('button', { name: 'Zakończ sterowanie' });
    await button.click();
    const revoke = await core.pending('overlay_revoke');
    expect(await button.isDisabled()).toBe(true);
    revoke.reject('no control');
    await page.waitForFunction(() => !document.querySelector('.btn.solid-danger').disabled);
  });

  it.each([
    ['with the school subdomain', USER, 'https://lo5.tavrin.app/app/'],
    ['without a subdomain', { ...USER, subdomain: null }, 'https://app.tavrin.app/app/'],
    ['with a subdomain that is no DNS label', { ...USER, subdomain: 'evil.example/x' }, 'https://app.tavrin.app/app/'],
  ])('opens the web app %s', async (_name, user, url) => {
    const { page, core } = await home({ user });
    await page.getByRole('button', { name: 'Otwórz Tavrin' }).click();
    expect((await core.call('open_in_browser')).args).toEqual({ url });
  });

  it.each([
    ['first IDE lacks it', [{ state: 'not_installed' }, { state: 'installed' }], 'Niezainstalowana', 'Zainstaluj'],
    ['an update waits', [{ state: 'installed' }, { state: 'update_available' }], 'Do aktualizacji', 'Zaktualizuj'],
  ])('shows the plugin card when the %s and opens the plugin section', async (_name, installs, chip, label) => {
    const plugin = { installs: installs.map((i, n) => ({ product: 'IdeaIC', ideVersion: '2025.3', path: `/p/${n}`, ...i })), helpUrl: 'https://x/help' };
    const { page } = await home({ plugin });
    await page.getByText(chip, { exact: true }).waitFor();
    await page.getByRole('button', { name: label, exact: true }).click();
    await page.locator('#plugin-section').waitFor();
  });

  it('counts diagnostics down on the page clock and hides the card when they end', async () => {
    const start = new Date('2026-03-05T10:00:00Z').getTime();
    const { page, core } = await home({ diag: { active: true, sent: 3, endsAt: start + 300_000 }, clock: start });
    await page.getByText('05:00').waitFor();
    expect(await page.getByText('Włączona').count()).toBe(1);
    await page.clock.runFor(1000);
    await page.getByText('04:59').waitFor();
    await page.clock.runFor(310_000);
    await page.getByText('00:00').waitFor();
    await core.emit('diag:state', { active: true, sent: 4, endsAt: start + 300_000 });
    await page.locator('.card[aria-live="polite"] dd', { hasText: '4' }).waitFor();
    await page.getByRole('button', { name: 'Wyłącz diagnostykę' }).click();
    await core.call('stop_diagnostics');
    await core.emit('diag:state', { active: false, sent: 4, endsAt: 0 });
    await page.getByText('Diagnostyka').waitFor({ state: 'detached' });
  });
});

describe('connection state across a sign-in', () => {
  it('a connection event right as the page turns signed in is not lost', async () => {
    opened = await session.open('/index.html', {
      setup: (core) => {
        core.hold('get_current_user').answer('list_sessions', []).answer('screen_permissions', null);
        core.answer('diag_state', { active: false, sent: 0, endsAt: 0 }).answer('intellij_plugin_status', null);
        core.answer('get_app_info', null).answer('get_device_info', null);
      },
    });
    const { page, core } = opened;
    (await core.pending('get_current_user')).resolve(USER);
    await core.emit('coordinator:connected');
    await page.locator('.who').waitFor();
    await expect.poll(() => chips(page)).toContain('chip ok live:Połączono');
  });
});
