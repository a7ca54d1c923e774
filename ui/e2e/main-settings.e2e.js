import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { pageSession } from './harness.js';

// The core's own answers to the plugin commands (its app tests check them).
const CORE = JSON.parse(readFileSync(new URL('../../tests/contracts/intellij_plugin.json', import.meta.url), 'utf8'));

const USER = { name: 'Ola Nowak', preferredUsername: 'ola', email: 'ola@szkola.pl', subdomain: 'lo5' };
const MANIFEST_URL = 'https://download.tavrin.test/v2/latest.json';
const APP_INFO = { name: 'tavrin', version: '0.2.0', logPath: '/tmp/main.log', updateManifestUrl: MANIFEST_URL };
const DEVICE = { deviceId: '1b4e28ba-2fa1-11d2-883f-0016d3cca427', deviceName: 'Laptop Oli', platform: 'linux', appVersion: '0.2.0' };

const ide = (state, path, extra = {}) => ({ product: 'IntelliJIdea', ideVersion: '2025.3', path, state, ...extra });

const session = pageSession();
let opened;

// The settings view of a signed-in student; `manifest` is the feed's answer
// ({status, body}) or null for a network failure.
async function settings({ manifest = { status: 200, body: '{}' }, plugin = null, user = USER, setup } = {}) {
  opened = await session.open('/index.html', {
    timezoneId: 'Europe/Warsaw',
    setup: async (core, page) => {
      await page.route(MANIFEST_URL, (route) =>
        manifest
          ? route.fulfill({ status: manifest.status, body: manifest.body, headers: { 'access-control-allow-origin': '*' } })
          : route.abort(),
      );
      core.answer('get_current_user', user).answer('list_sessions', []).answer('screen_permissions', null);
      core.answer('diag_state', { active: false, sent: 0, endsAt: 0 }).answer('intellij_plugin_status', plugin);
      core.answer('get_app_info', APP_INFO).answer('get_device_info', DEVICE);
      setup?.(core);
    },
  });
  const { page } = opened;
  if (user) await page.locator('.who').waitFor();
  else await page.getByRole('button', { name: 'Zaloguj się' }).waitFor();
  await page.getByRole('button', { name: 'Ustawienia' }).click();
  await page.getByRole('heading', { name: 'Ustawienia' }).waitFor();
  return opened;
}

const row = (page, term) => page.locator('dl.rows > div', { has: page.locator('dt', { hasText: term }) }).locator('dd');

describe('settings view', () => {
  it.each([
    ['a full manifest', { status: 200, body: '{"version":"0.2.0","pub_date":"2026-03-05T12:00:00Z","notes":"Poprawki <i>drobne</i>"}' }, '5 marca 2026', 'Poprawki <i>drobne</i>'],
    ['no notes', { status: 200, body: '{"pub_date":"2026-03-05T12:00:00Z"}' }, '5 marca 2026', '—'],
    ['a failure status', { status: 500, body: '{"pub_date":"2026-03-05T12:00:00Z"}' }, '—', '—'],
    ['a body that is not JSON', { status: 200, body: '<html>' }, '—', '—'],
    ['no network', null, '—', '—'],
  ])('shows the release from %s', async (_name, manifest, date, notes) => {
    const { page } = await settings({ manifest });
    await row(page, 'Wersja').filter({ hasText: '0.2.0' }).first().waitFor();
    if (date !== '—') await row(page, 'Data wydania').filter({ hasText: date }).waitFor();
    else await page.waitForLoadState('networkidle');
    expect(await row(page, 'Data wydania').innerText()).toBe(date);
    expect(await row(page, 'Co nowego').innerText()).toBe(notes);
  });

  it('shows account, device and the name field', async () => {
    const { page } = await settings();
    await page.getByText('Laptop Oli').or(page.locator('input[value="Laptop Oli"]')).first().waitFor();
    expect(await row(page, 'Imię i nazwisko').innerText()).toBe('Ola Nowak');
    expect(await row(page, 'Organizacja').innerText()).toBe('lo5');
    expect(await row(page, 'Identyfikator').innerText()).toBe(DEVICE.deviceId);
    expect(await row(page, 'System').innerText()).toBe('linux');
    expect(await page.locator('input.input').inputValue()).toBe('Laptop Oli');
    expect(await page.getByText('Uprawnienia systemowe').count()).toBe(0);
  });

  it('saves the untrimmed name and shows a failure in the one error notice', async () => {
    const { page, core } = await settings({ setup: (c) => c.fail('open_log_folder', 'brak katalogu') });
    const input = page.locator('input.input');
    await page.waitForFunction(() => document.querySelector('input.input').value === 'Laptop Oli');
    await input.fill('  ');
    await page.getByRole('button', { name: 'Otwórz katalog z logami' }).click();
    await page.getByText('Nie udało się otworzyć katalogu logów: brak katalogu').waitFor();
    await page.getByRole('button', { name: 'Zapisz nazwę' }).click();
    const save = await core.pending('set_device_name');
    expect(save.args).toEqual({ name: '  ' });
    await page.getByRole('button', { name: 'Zapisuję…' }).waitFor();
    expect(await page.getByText('Nie udało się otworzyć').count()).toBe(0);
    save.reject('za długa nazwa');
    await page.getByText('za długa nazwa', { exact: true }).waitFor();
  });

  it.each([
    ['a new version', (call) => call.resolve({ available: '0.3.0', current: '0.2.0' }), 'Dostępna wersja 0.3.0.', 'notice info'],
    ['none', (call) => call.resolve({ available: null, current: '0.2.0' }), 'Masz najnowszą wersję (0.2.0).', 'notice ok'],
    ['a failure', (call) => call.reject('offline'), 'Nie udało się sprawdzić: offline', 'notice bad'],
  ])('reports an update check finding %s', async (_name, answer, text, cls) => {
    const { page, core } = await settings();
    await page.getByRole('button', { name: 'Sprawdź aktualizacje' }).click();
    const call = await core.pending('check_for_update_now');
    await page.getByRole('button', { name: 'Sprawdzam…' }).waitFor();
    answer(call);
    await page.getByText(text).waitFor();
    expect(await page.locator('.notice', { hasText: text }).getAttribute('class')).toBe(cls);
  });

  it('signs out from the settings view once', async () => {
    const { page, core } = await settings({ setup: (c) => c.answer('logout', null) });
    await page.getByRole('button', { name: 'Wyloguj się' }).dblclick();
    await page.getByRole('button', { name: 'Zaloguj się' }).waitFor();
    expect(core.callsOf('logout')).toHaveLength(1);
  });

  it('shows the privacy link as a blank-target link', async () => {
    const { page } = await settings();
    const link = page.getByRole('link', { name: 'Polityka prywatności' });
    expect(await link.getAttribute('href')).toBe('https://tavrin.app/privacy');
    expect(await link.getAttribute('target')).toBe('_blank');
  });
});

describe('plugin section', () => {
  it('defaults to the missing and outdated installs, never ticks installed ones, and installs', async () => {
    const plugin = {
      installs: [
        ide('not_installed', '/home/ola/.local/share/JetBrains/IntelliJIdea2025.3'),
        ide('update_available', 'C:\\Users\\ola\\AppData\\Roaming\\JetBrains\\IdeaIC2025.3\\plugins', { product: 'IdeaIC', installed: '1.0.0', latest: '1.1.0' }),
        ide('installed', '/p/3', { version: '1.1.0' }),
      ],
      helpUrl: 'https://app.tavrin.app/pomoc/wtyczka-intellij',
    };
    const { page, core } = await settings({ plugin, setup: (c) => c.hold('intellij_plugin_status') });
    (await core.pending('intellij_plugin_status')).resolve(plugin); // home view
    await page.getByRole('heading', { name: 'Ustawienia' }).waitFor();
    (await core.pending('intellij_plugin_status')).resolve(plugin); // section
    await page.getByText('Dostępna nowsza wersja 1.0.0 → 1.1.0').waitFor();
    const boxes = page.locator('.ide-row input');
    expect(await boxes.evaluateAll((els) => els.map((e) => [e.checked, e.disabled]))).toEqual([
      [true, false],
      [true, false],
      [false, true],
    ]);
    expect(await page.locator('.ide-row').allInnerTexts()).toEqual([
      'IntelliJ IDEA 2025.3 — niezainstalowana\n~/.local/share/JetBrains/IntelliJIdea2025.3',
      'IntelliJ IDEA Community 2025.3 — do aktualizacji\n~\\AppData\\Roaming\\JetBrains\\IdeaIC2025.3\\plugins',
      'IntelliJ IDEA 2025.3 — zainstalowana\n/p/3',
    ]);
    await boxes.nth(0).uncheck();
    await page.getByRole('button', { name: 'Zaktualizuj', exact: true }).click();
    const install = await core.pending('install_intellij_plugin');
    expect(install.args).toEqual({ paths: [plugin.installs[1].path] });
    await page.getByRole('button', { name: 'Aktualizuję…' }).waitFor();
    expect(await boxes.evaluateAll((els) => els.every((e) => e.disabled))).toBe(true);
    install.resolve({ restartRequired: true, version: '1.1.0' });
    const after = { ...plugin, installs: [plugin.installs[0], { ...plugin.installs[1], state: 'installed', version: '1.1.0' }, plugin.installs[2]] };
    (await core.pending('intellij_plugin_status')).resolve(after);
    await page.getByText('Uruchom ponownie IntelliJ, żeby włączyć wtyczkę Tavrin.').waitFor();
    // One IDE still lacks it: offered again, ticked by default.
    expect(await boxes.evaluateAll((els) => els.map((e) => e.checked))).toEqual([true, false, false]);
    await page.getByRole('button', { name: 'Zainstaluj', exact: true }).waitFor();
  });

  it('shows the core\'s answer and sends its paths back', async () => {
    const { page, core } = await settings({
      plugin: CORE.status,
      setup: (c) => c.fail('install_intellij_plugin', CORE.installErrors.feedUnavailable),
    });
    await page.getByText('Wtyczka Tavrin nie jest zainstalowana.').waitFor();
    expect(await page.locator('.ide-row').allInnerTexts()).toEqual([
      'IntelliJ IDEA Community 2026.1 — niezainstalowana\n~/.local/share/JetBrains/IdeaIC2026.1',
      'IntelliJ IDEA 2025.3 — zainstalowana\n~/.local/share/JetBrains/IntelliJIdea2025.3',
    ]);
    await page.getByRole('button', { name: 'Zainstaluj', exact: true }).click();
    expect((await core.call('install_intellij_plugin')).args).toEqual({ paths: [CORE.status.installs[0].path] });
    await page.getByText('Nie udało się zainstalować wtyczki: serwer repozytorium nie odpowiada').waitFor();
  });

  it('keeps "Zainstaluj" disabled until a missing IDE is ticked when the first has it', async () => {
    const plugin = { installs: [ide('installed', '/p/1', { version: '1.1.0' }), ide('not_installed', '/p/2')], helpUrl: 'https://x' };
    const { page, core } = await settings({ plugin });
    const button = page.getByRole('button', { name: 'Zainstaluj', exact: true });
    await button.waitFor();
    expect(await button.isDisabled()).toBe(true);
    await page.locator('.ide-row input').nth(1).check();
    expect(await button.isDisabled()).toBe(false);
    await button.click();
    expect((await core.call('install_intellij_plugin')).args).toEqual({ paths: ['/p/2'] });
  });

  it.each([
    ['install_failed: checksum_mismatch (abc)', 'pobrany plik jest uszkodzony, spróbuj ponownie'],
    ['download_failed: 404', 'serwer repozytorium nie odpowiada'],
    ['ide_running', 'zamknij IntelliJ i spróbuj ponownie'],
    ['wtyczka niedostępna dla szkoły', 'wtyczka niedostępna dla szkoły'],
  ])('maps the install failure %s', async (error, reason) => {
    const plugin = { installs: [ide('not_installed', '/p/1')], helpUrl: 'https://x' };
    const { page, core } = await settings({ plugin, setup: (c) => c.fail('install_intellij_plugin', error) });
    await page.getByRole('button', { name: 'Zainstaluj', exact: true }).click();
    await page.getByText(`Nie udało się zainstalować wtyczki: ${reason}`).waitFor();
    expect(await page.getByText('Niezainstalowana', { exact: true }).count()).toBe(1);
    expect(core.callsOf('intellij_plugin_status')).toHaveLength(2);
  });

  it('offers a retry when the status query fails and opens the help page when no IDE is found', async () => {
    const { page, core } = await settings({ setup: (c) => c.fail('intellij_plugin_status', 'x') });
    await page.getByText('Nie udało się sprawdzić wtyczki Tavrin.').waitFor();
    core.answer('intellij_plugin_status', { installs: [], helpUrl: 'https://app.tavrin.app/pomoc/wtyczka-intellij' });
    await page.getByRole('button', { name: 'Spróbuj ponownie' }).click();
    await page.getByText('Brak IntelliJ').waitFor();
    await page.getByRole('link', { name: 'Instrukcja instalacji' }).click();
    expect((await core.call('open_in_browser')).args).toEqual({ url: 'https://app.tavrin.app/pomoc/wtyczka-intellij' });
    expect(page.url()).toMatch(/\/index\.html$/);
  });

  it('drops an install answer that lands after the settings view is left', async () => {
    const plugin = { installs: [ide('not_installed', '/p/1')], helpUrl: 'https://x' };
    const { page, core } = await settings({ plugin, setup: (c) => c.answer('open_in_browser', null) });
    await page.getByRole('button', { name: 'Zainstaluj', exact: true }).click();
    const install = await core.pending('install_intellij_plugin');
    await page.getByRole('button', { name: 'Wróć' }).click();
    await core.call('intellij_plugin_status', 2); // the home view asks again
    install.resolve({ restartRequired: false, version: '1.1.0' });
    // A command sent after the answer: a status query for the gone section would come before it.
    await page.getByRole('button', { name: 'Otwórz Tavrin' }).click();
    await core.call('open_in_browser');
    expect(core.callsOf('intellij_plugin_status')).toHaveLength(3);
  });

  it('shows nothing of itself when the status is empty', async () => {
    const { page, core } = await settings({ plugin: null });
    await core.call('intellij_plugin_status', 1);
    await page.locator('#plugin-section').waitFor({ state: 'detached' });
    expect(await page.getByText('Wtyczka IntelliJ').count()).toBe(0);
  });

  it.each([
    ['the home card', true],
    ['the gear', false],
  ])('scrolls to the section only when opened from %s', async (_name, fromCard) => {
    const plugin = { installs: [ide('not_installed', '/p/1')], helpUrl: 'https://x' };
    opened = await session.open('/index.html', {
      viewport: { width: 420, height: 400 },
      setup: (core) => {
        core.answer('get_current_user', USER).answer('list_sessions', []).answer('screen_permissions', null);
        core.answer('diag_state', { active: false, sent: 0, endsAt: 0 }).answer('intellij_plugin_status', plugin);
        core.answer('get_app_info', APP_INFO).answer('get_device_info', DEVICE);
      },
    });
    const { page } = opened;
    const open = fromCard ? page.getByRole('button', { name: 'Zainstaluj', exact: true }) : page.getByRole('button', { name: 'Ustawienia' });
    await open.click();
    await page.getByText('Wtyczka Tavrin nie jest zainstalowana.').waitFor();
    const top = await page.evaluate(() => {
      const body = document.querySelector('main.body');
      return document.getElementById('plugin-section').getBoundingClientRect().top - body.getBoundingClientRect().top;
    });
    if (fromCard) expect(Math.abs(top)).toBeLessThan(2);
    else expect(top).toBeGreaterThan(100);
  });
});
