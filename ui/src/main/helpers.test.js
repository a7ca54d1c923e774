import { describe, expect, it } from 'vitest';
import { countdownText } from './countdown.js';
import { errorText, pluginReason, productName } from './errors.js';
import { defaultPluginTargets, pluginHint, pluginUiState, shortenHomePath, toggleTarget } from './plugin.js';
import { checkResult, formatReleaseDate, readManifest } from './release.js';
import { parentDomain, tenantAppUrl } from './tenant.js';
import { Texts, platformName } from './texts.js';

const install = (state, path = `/p/${state}`, extra = {}) => ({ product: 'IntelliJIdea', ideVersion: '2025.3', path, state, ...extra });

describe('tenantAppUrl', () => {
  it.each([
    ['no subdomain', 'https://app.tavrin.app', undefined, 'https://app.tavrin.app/app/'],
    ['empty subdomain', 'https://app.tavrin.app/', '', 'https://app.tavrin.app/app/'],
    ['three labels', 'https://app.tavrin.app/', 'szkola', 'https://szkola.tavrin.app/app/'],
    ['four labels keep all but the first', 'https://web.eu.tavrin.app', 'lo5', 'https://lo5.eu.tavrin.app/app/'],
    ['http stays http', 'http://app.tavrin.test', 's', 'http://s.tavrin.test/app/'],
    ['two labels', 'https://tavrin.app', 's', 'https://tavrin.app/app/'],
    ['localhost', 'http://localhost', 's', 'http://localhost/app/'],
    ['ipv4', 'https://10.0.0.1', 's', 'https://10.0.0.1/app/'],
    ['port', 'https://app.tavrin.app:8443', 's', 'https://app.tavrin.app:8443/app/'],
    // Outside text never steers the address somewhere else.
    ['subdomain with a slash', 'https://app.tavrin.app', 'evil.com/x', 'https://app.tavrin.app/app/'],
    ['subdomain with a dot', 'https://app.tavrin.app', 'evil.com', 'https://app.tavrin.app/app/'],
    ['subdomain with userinfo', 'https://app.tavrin.app', 'a@b', 'https://app.tavrin.app/app/'],
    ['leading hyphen', 'https://app.tavrin.app', '-x', 'https://app.tavrin.app/app/'],
    ['too long a label', 'https://app.tavrin.app', 'a'.repeat(64), 'https://app.tavrin.app/app/'],
    ['not a text', 'https://app.tavrin.app', { toString: () => 'x' }, 'https://app.tavrin.app/app/'],
  ])('%s', (_name, origin, sub, expected) => {
    expect(tenantAppUrl(origin, '/app/', sub)).toBe(expected);
  });

  it('finds no parent domain in what is not a URL', () => {
    expect(parentDomain('not a url')).toBeNull();
  });
});

describe('countdownText', () => {
  const deadline = 1_000_000_000;
  it.each([
    [600_000, '10:00'],
    [299_000, '04:59'],
    [59_400, '00:59'],
    [59_500, '01:00'],
    [0, '00:00'],
    [-5_000, '00:00'],
    [6_000_000, '100:00'],
  ])('%i ms left read %s', (left, text) => {
    expect(countdownText(deadline, deadline - left)).toBe(text);
  });
});

describe('pluginUiState', () => {
  it.each([
    ['no installs', { installs: [] }, false, null, 'none'],
    ['no status', null, false, null, 'none'],
    ['busy wins over a result', { installs: [install('installed')] }, true, { ok: true }, 'busy'],
    ['held success', { installs: [install('installed')] }, false, { ok: true }, 'done'],
    ['held failure', { installs: [install('installed')] }, false, { ok: false }, 'fail'],
    ['a later update', { installs: [install('installed'), install('update_available')] }, false, null, 'upd'],
    ['first installed', { installs: [install('installed'), install('not_installed')] }, false, null, 'ok'],
    ['first missing', { installs: [install('not_installed'), install('installed')] }, false, null, 'no'],
  ])('%s', (_name, status, busy, result, mode) => {
    expect(pluginUiState(status, busy, result)).toBe(mode);
  });

  it.each([
    ['first lacks it', { installs: [install('not_installed'), install('installed')] }, 'no'],
    ['only a later one lacks it', { installs: [install('installed'), install('not_installed')] }, null],
    ['an update', { installs: [install('installed'), install('update_available')] }, 'upd'],
    ['no IDE', { installs: [] }, null],
    ['no answer', null, null],
  ])('home hint when %s', (_name, status, hint) => {
    expect(pluginHint(status)).toBe(hint);
  });
});

describe('defaultPluginTargets', () => {
  it.each([
    ['first missing and a later update', [install('not_installed', 'a'), install('update_available', 'b')], ['a', 'b']],
    ['first installed, later missing', [install('installed', 'a'), install('not_installed', 'b')], []],
    ['only the first missing one', [install('not_installed', 'a'), install('not_installed', 'b')], ['a']],
    ['updates anywhere', [install('update_available', 'a'), install('installed', 'b'), install('update_available', 'c')], ['a', 'c']],
    ['nothing', [], []],
  ])('%s', (_name, installs, paths) => {
    expect(defaultPluginTargets(installs)).toEqual(paths);
  });

  it('ticks and unticks without duplicates', () => {
    expect(toggleTarget(['a'], 'b', true)).toEqual(['a', 'b']);
    expect(toggleTarget(['a', 'b'], 'a', true)).toEqual(['b', 'a']);
    expect(toggleTarget(['a', 'b'], 'a', false)).toEqual(['b']);
  });
});

describe('shortenHomePath', () => {
  it.each([
    ['C:\\Users\\student\\AppData\\Roaming\\JetBrains\\IntelliJIdea2025.3\\plugins', '~\\AppData\\Roaming\\JetBrains\\IntelliJIdea2025.3\\plugins'],
    ['D:\\Users\\ola\\plugins', '~\\plugins'],
    ['/Users/ola/Library/JetBrains', '~/Library/JetBrains'],
    ['/home/ola/.local/share/JetBrains/IdeaIC2025.3', '~/.local/share/JetBrains/IdeaIC2025.3'],
    ['/root/.local/share/JetBrains/IdeaIC2026.1', '~/.local/share/JetBrains/IdeaIC2026.1'],
    ['/rootless/x', '/rootless/x'],
    ['/opt/Users/ola', '/opt/Users/ola'],
    ['C:\\Program Files\\x', 'C:\\Program Files\\x'],
  ])('%s', (path, shown) => {
    expect(shortenHomePath(path)).toBe(shown);
  });
});

describe('error mapping', () => {
  it.each([
    ['feed_unavailable', 'serwer repozytorium nie odpowiada'],
    ['download_failed: HTTP 503', 'serwer repozytorium nie odpowiada'],
    ['install_failed: checksum_mismatch expected abc', 'pobrany plik jest uszkodzony, spróbuj ponownie'],
    ['install_failed: permission denied', 'nie można zapisać plików wtyczki (zamknij IntelliJ i spróbuj ponownie)'],
    ['ide_running', 'zamknij IntelliJ i spróbuj ponownie'],
    ['no_target_selected', 'nie zaznaczono środowiska'],
    ['no_ide', 'nie znaleziono IntelliJ IDEA'],
    ['no_ide_anywhere', 'no_ide_anywhere'],
    ['plugin not available for your school', 'plugin not available for your school'],
  ])('%s', (code, reason) => {
    expect(pluginReason(code)).toBe(reason);
    expect(Texts.plugin.failed(Texts.plugin.reason(code))).toBe(`Nie udało się zainstalować wtyczki: ${reason}`);
  });

  it.each([
    ['a text', 'boom', 'boom'],
    ['an error', new Error('zepsute'), 'zepsute'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ])('errorText of %s', (_name, value, text) => {
    expect(errorText(value)).toBe(text);
  });

  it('names products and platforms, passing unknown codes through', () => {
    expect(productName('IdeaIC')).toBe('IntelliJ IDEA Community');
    expect(productName('IntelliJIdea')).toBe('IntelliJ IDEA');
    expect(productName('PyCharm')).toBe('PyCharm');
    expect(productName('toString')).toBe('toString');
    expect(platformName('windows')).toBe('Windows');
    expect(platformName('linux')).toBe('linux');
  });
});

describe('texts', () => {
  it('holds 102 entries', () => {
    const count = Object.values(Texts).reduce((n, v) => n + (typeof v === 'object' ? Object.keys(v).length : 1), 0);
    expect(count).toBe(102);
  });

  it('keeps the data note paragraphs apart', () => {
    const lines = Texts.plugin.data.split('\n');
    expect(lines).toHaveLength(13);
    expect([lines[1], lines[9], lines[11]]).toEqual(['', '', '']);
  });
});

describe('release info', () => {
  it('formats the release date in Polish', () => {
    expect(formatReleaseDate('2026-03-05T12:00:00Z', 'pl-PL')).toBe('5 marca 2026');
  });

  it.each([null, '', 'soon'])('has no date for %s', (value) => {
    expect(formatReleaseDate(value, 'pl-PL')).toBeNull();
  });

  it.each([
    ['full', { pub_date: 'd', notes: 'n' }, { date: 'd', notes: 'n' }],
    ['no notes', { pub_date: 'd' }, { date: 'd', notes: null }],
    ['not an object', 7, { date: null, notes: null }],
  ])('reads a manifest: %s', (_name, manifest, read) => {
    expect(readManifest(manifest)).toEqual(read);
  });

  it('words the update check', () => {
    expect(checkResult({ available: '0.3.0', current: '0.2.0' }, Texts.settings)).toEqual({ tone: 'info', text: 'Dostępna wersja 0.3.0.' });
    expect(checkResult({ available: null, current: '0.2.0' }, Texts.settings)).toEqual({ tone: 'ok', text: 'Masz najnowszą wersję (0.2.0).' });
  });
});
