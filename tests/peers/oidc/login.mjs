// Plays the student in the browser: opens the authorization URL in Debian's
// Chromium, signs in on the provider's form and accepts the consent page,
// then waits for the app's callback page.
// Usage: node login.mjs <authorization-url> <login>
import { chromium } from 'playwright-core';

const [url, login] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-dev-shm-usage',
         '--no-first-run', '--disable-default-apps', '--disable-sync', '--metrics-recording-only'],
});
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.fill('input[name="login"]', login);
  await page.fill('input[name="password"]', 'haslo');
  await page.click('button[type="submit"]');
  // The consent page, when the provider shows one.
  const done = page.waitForURL(/\/tavrin-desktop\/callback/, { timeout: 30000 });
  const consent = page.locator('button:has-text("Continue")');
  if (await consent.isVisible({ timeout: 3000 }).catch(() => false)) await consent.click();
  await done;
  const text = await page.textContent('body');
  console.log(`CALLBACK ${text.includes('Zalogowano') ? 'ok' : 'other'}: ${text.trim().slice(0, 120)}`);
} finally {
  await browser.close();
}
