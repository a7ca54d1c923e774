import { describe, expect, it } from 'vitest';
import { pageSession } from './harness.js';

const USER = { name: 'Ola Nowak', preferredUsername: 'ola', email: 'ola@szkola.pl', subdomain: 'lo5' };

const session = pageSession();
let opened;

// The main page with a quiet core: nothing signed in, empty side answers.
async function mainPage(setup) {
  opened = await session.open('/index.html', {
    setup: (core) => {
      core.answer('list_sessions', []).answer('screen_permissions', null);
      core.answer('diag_state', { active: false, sent: 0, endsAt: 0 });
      core.answer('intellij_plugin_status', null).answer('get_app_info', null).answer('get_device_info', null);
      setup?.(core);
    },
  });
  return opened;
}

describe('sign-in', () => {
  it('shows the loading screen until the user is known, then the sign-in screen without an error', async () => {
    const { page, core } = await mainPage();
    const first = await core.pending('get_current_user');
    await page.getByText('Ładowanie…').waitFor();
    expect(await page.locator('[aria-busy="true"]').count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Ustawienia' }).count()).toBe(1);
    first.resolve(null);
    await page.getByRole('button', { name: 'Zaloguj się' }).waitFor();
    expect(await page.getByRole('alert').count()).toBe(0);
  });

  it('signs in once however often the button is pressed', async () => {
    const { page, core } = await mainPage((c) => c.answer('get_current_user', null));
    await page.getByRole('button', { name: 'Zaloguj się' }).waitFor();
    await page.locator('.hero button').dblclick();
    const login = await core.pending('start_pkce_login');
    const busy = page.getByRole('button', { name: 'Loguję…' });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    login.resolve(USER);
    await page.locator('.who', { hasText: 'Ola Nowak' }).waitFor();
    expect(core.callsOf('start_pkce_login')).toHaveLength(1);
    expect(await page.locator('.who').getAttribute('title')).toBe('ola@szkola.pl');
  });

  it('shows a failed sign-in and clears it on the next attempt', async () => {
    const { page, core } = await mainPage((c) => c.answer('get_current_user', null));
    await page.getByRole('button', { name: 'Zaloguj się' }).click();
    (await core.pending('start_pkce_login')).reject('przeglądarka zamknięta <b>x</b>');
    const alert = page.getByRole('alert');
    await alert.waitFor();
    // Outside text is text, never markup.
    expect(await alert.innerText()).toBe('Logowanie nieudane: przeglądarka zamknięta <b>x</b>');
    expect(await alert.locator('b').count()).toBe(0);
    await page.getByRole('button', { name: 'Zaloguj się' }).click();
    await core.pending('start_pkce_login');
    expect(await page.getByRole('alert').count()).toBe(0);
  });

  it('falls back to the username when the name is empty', async () => {
    const { page } = await mainPage((c) => c.answer('get_current_user', { ...USER, name: '' }));
    await page.locator('.who', { hasText: 'ola' }).waitFor();
  });

  it('signs out once and returns to the sign-in screen even when logout fails', async () => {
    const { page, core } = await mainPage((c) => c.answer('get_current_user', USER));
    await page.getByRole('button', { name: 'Wyloguj' }).dblclick();
    (await core.pending('logout')).reject('network down');
    await page.getByRole('button', { name: 'Zaloguj się' }).waitFor();
    expect(core.callsOf('logout')).toHaveLength(1);
  });

  it.each([
    ['home', async () => {}],
    ['settings', async (page) => page.getByRole('button', { name: 'Ustawienia' }).click()],
  ])('a forced sign-out from the %s view shows the sign-in screen', async (_view, go) => {
    const { page, core } = await mainPage((c) => c.answer('get_current_user', USER));
    await page.locator('.who').waitFor();
    await go(page);
    await core.emit('auth:reauth_required');
    await page.getByRole('button', { name: 'Zaloguj się' }).waitFor();
    expect(core.callsOf('logout')).toHaveLength(0);
  });

  it('switches to home when the first answer comes while the settings view is open', async () => {
    const { page, core } = await mainPage();
    await page.getByRole('button', { name: 'Ustawienia' }).click();
    await page.getByText('Nie jesteś zalogowany.').waitFor();
    expect(await page.locator('#plugin-section').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Wyloguj się' }).count()).toBe(0);
    (await core.pending('get_current_user')).resolve(USER);
    await page.locator('.who').waitFor();
  });
});

describe('live status', () => {
  it('drops the answers of a run that a sign-out replaced', async () => {
    const { page, core } = await mainPage((c) => {
      c.answer('get_current_user', USER).hold('list_sessions');
    });
    const stale = await core.pending('list_sessions');
    await page.getByRole('button', { name: 'Wyloguj' }).click();
    (await core.pending('logout')).resolve();
    await page.getByRole('button', { name: 'Zaloguj się' }).click();
    (await core.pending('start_pkce_login')).resolve(USER);
    const fresh = await core.call('list_sessions', 1);
    fresh.resolve([{ sessionId: 's2', lessonName: 'Nowa lekcja' }]);
    await page.getByRole('heading', { name: 'Nowa lekcja' }).waitFor();
    stale.resolve([{ sessionId: 's1', lessonName: 'Stara lekcja' }]);
    // A later event's reload shows that the stale answer changed nothing.
    await core.emit('coordinator:connected');
    await page.getByText('Połączono').waitFor();
    expect(await page.getByText('Stara lekcja').count()).toBe(0);
  });

  it('keeps connection, sharing and control across a sign-out and reloads the rest', async () => {
    const { page, core } = await mainPage((c) => c.answer('get_current_user', USER));
    await core.emit('coordinator:connected');
    await page.getByText('Połączono').waitFor();
    await page.getByRole('button', { name: 'Wyloguj' }).click();
    (await core.pending('logout')).resolve();
    await page.getByRole('button', { name: 'Zaloguj się' }).click();
    (await core.pending('start_pkce_login')).resolve(USER);
    await page.getByText('Połączono').waitFor();
    expect(core.callsOf('list_sessions')).toHaveLength(2);
    expect(core.callsOf('diag_state')).toHaveLength(2);
    expect(core.callsOf('screen_permissions')).toHaveLength(2);
  });
});

describe('update banner', () => {
  it('installs, shows the installing form, and offers a retry after a failure', async () => {
    const { page, core } = await mainPage((c) => c.answer('get_current_user', null));
    await core.emit('update:available', '0.3.0');
    await page.getByText('Jest nowa wersja Zadivavoa Tavrin (0.3.0)').waitFor();
    await page.getByRole('button', { name: 'Zaktualizuj' }).click();
    const install = await core.pending('install_update');
    await page.getByText('Aktualizuję Zadivavoa Tavrin…').waitFor();
    expect(await page.locator('.update button').count()).toBe(0);
    install.reject('trwa lekcja');
    await page.getByText('Pobieranie przerwane: trwa lekcja').waitFor();
    expect(await page.locator('.update').getAttribute('role')).toBe('alert');
    await page.getByRole('button', { name: 'Spróbuj ponownie' }).waitFor();
    await page.getByRole('button', { name: 'Ukryj' }).click();
    await page.locator('.update').waitFor({ state: 'detached' });
    await core.emit('update:available', '0.3.1');
    await page.getByText('Jest nowa wersja Zadivavoa Tavrin (0.3.1)').waitFor();
  });

  it('follows the core\'s installing flag', async () => {
    const { page, core } = await mainPage((c) => c.answer('get_current_user', null));
    await core.emit('update:installing', true);
    await page.getByText('Aktualizuję Zadivavoa Tavrin…').waitFor();
    await core.emit('update:installing', false);
    await page.locator('.update').waitFor({ state: 'detached' });
  });
});
