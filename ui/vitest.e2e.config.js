import { defineConfig } from 'vitest/config';

// Browser tests of the built pages (Debian's Chromium, fake core).
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.js'],
    globalSetup: ['e2e/global-setup.js'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
    maxWorkers: 2,
  },
});
