import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { webAppOrigin } from './config.js';
import { pluginReason, productName } from './errors.js';
import { defaultPluginTargets, hasNotInstalled, pluginHint, pluginUiState, shortenHomePath } from './plugin.js';

// The core's own answers (its app tests check it gives exactly these): a
// student with IntelliJ IDEA Community 2026.1 without the plugin and
// IntelliJ IDEA 2025.3 with it, the plugin feed out of reach.
const contract = JSON.parse(readFileSync(new URL('../../../tests/contracts/intellij_plugin.json', import.meta.url), 'utf8'));
const { status, installErrors } = contract;

describe('the plugin section over the core answers', () => {
  it('reads every install the core lists', () => {
    expect(status.installs.map((i) => `${productName(i.product)} ${i.ideVersion} ${i.state}`)).toEqual([
      'IntelliJ IDEA Community 2026.1 not_installed',
      'IntelliJ IDEA 2025.3 installed',
    ]);
    expect(status.installs.map((i) => shortenHomePath(i.path))).toEqual([
      '~/.local/share/JetBrains/IdeaIC2026.1',
      '~/.local/share/JetBrains/IntelliJIdea2025.3',
    ]);
    expect(status.installs[1].version).toBe('1.2.0');
  });

  it('offers the install where the first IDE lacks the plugin', () => {
    expect(pluginUiState(status, false, null)).toBe('no');
    expect(pluginHint(status)).toBe('no');
    expect(hasNotInstalled(status)).toBe(true);
    // The ticked paths go back exactly as the core named them.
    expect(defaultPluginTargets(status.installs)).toEqual([status.installs[0].path]);
  });

  it('links the help page of the same web application', () => {
    expect(status.helpUrl).toBe(`${webAppOrigin}/pomoc/wtyczka-intellij`);
  });

  it.each([
    ['noTargetSelected', 'nie zaznaczono środowiska'],
    ['feedUnavailable', 'serwer repozytorium nie odpowiada'],
  ])('maps the core error %s', (name, reason) => {
    expect(pluginReason(installErrors[name])).toBe(reason);
  });
});
