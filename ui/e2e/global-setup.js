// One static server over the built pages for every test file. The pages come
// from TAVRIN_UI_DIST (the CMake build's output) or are built here.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from './static-server.js';

const uiDir = resolve(fileURLToPath(new URL('..', import.meta.url)));

export default async function setup({ provide }) {
  let dist = process.env.TAVRIN_UI_DIST;
  let scratch = null;
  if (!dist || !existsSync(join(dist, 'index.html'))) {
    scratch = mkdtempSync(join(tmpdir(), 'pages-e2e-'));
    dist = join(scratch, 'dist');
    execFileSync(process.execPath, ['node_modules/vite/bin/vite.js', 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'warn'], {
      cwd: uiDir,
      stdio: 'inherit',
    });
  }
  const server = await startStaticServer(dist);
  provide('baseUrl', server.url);
  return async () => {
    await server.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  };
}
