import { readdirSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

// Every regular file under `dir`, as an absolute request path ("/assets/x.js").
export function listRequestPaths(dir) {
  const out = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const full = join(d, entry.name);
      if (entry.isDirectory()) walk(full);
      else out.push('/' + relative(dir, full).split(sep).join('/'));
    }
  };
  walk(dir);
  return out.sort();
}
