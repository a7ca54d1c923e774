import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const root = fileURLToPath(new URL('.', import.meta.url));

// The shell serves exactly the files of this build from its asset table, so
// the output names are fixed: <name>-<hash>.<ext> under /assets/, nothing else.
// The page bridge and the event names every page shares travel in one chunk.
const isEventModule = (id) => id.endsWith('/src/lib/event.js') || id.endsWith('/src/lib/events.js');
const isTokenSheet = (id) => id.endsWith('/src/styles/tokens.css');

export default defineConfig({
  root,
  base: '/',
  publicDir: false,
  plugins: [react()],
  build: {
    // WebKitGTK of Debian 12 understands oklch(); keep the colours as written.
    target: 'safari16',
    cssTarget: 'safari16',
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        main: resolve(root, 'index.html'),
        consent: resolve(root, 'consent.html'),
        overlay: resolve(root, 'overlay.html'),
        'overlay-frame': resolve(root, 'overlay-frame.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        manualChunks(id) {
          if (isEventModule(id)) return 'event';
          if (isTokenSheet(id)) return 'tokens';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.js'],
  },
});
