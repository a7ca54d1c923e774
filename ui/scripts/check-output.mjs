// Fails when the build output is not exactly the set of files the shell
// embeds, or when a page or sheet refers to an asset that is not there.
// Usage: node scripts/check-output.mjs [dist-dir]
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { EXPECTED } from './asset-names.mjs';
import { listRequestPaths } from './dist-files.mjs';

export function checkOutput(dir) {
  const problems = [];
  const files = listRequestPaths(dir);

  for (const { name, pattern } of EXPECTED) {
    const hits = files.filter((f) => pattern.test(f));
    if (hits.length !== 1) problems.push(`${name}: expected one file, found ${hits.length} (${hits.join(', ')})`);
  }
  for (const f of files) {
    if (!EXPECTED.some(({ pattern }) => pattern.test(f))) problems.push(`unexpected file ${f}`);
  }

  const have = new Set(files);
  for (const f of files.filter((p) => /\.(html|css|js)$/.test(p))) {
    const text = readFileSync(join(dir, f), 'utf8');
    for (const [, ref] of text.matchAll(/["'(]\.?(\/assets\/[^"')\s]+)/g)) {
      if (!have.has(ref)) problems.push(`${f} refers to missing ${ref}`);
    }
  }
  return problems;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = resolve(process.argv[2] ?? 'dist');
  const problems = checkOutput(dir);
  if (problems.length) {
    console.error(`page build output in ${dir} is wrong:\n  ${problems.join('\n  ')}`);
    process.exit(1);
  }
  console.log(`page build output in ${dir}: ${EXPECTED.length} files as expected`);
}
