// The files the page build must emit, as request paths. The shell's asset
// table holds exactly these; the hash is the build's own 8-character one.
const HASH = '[A-Za-z0-9_-]{8}';

const hashed = (stem, ext) => ({
  name: `/assets/${stem}-*.${ext}`,
  pattern: new RegExp(`^/assets/${stem}-${HASH}\\.${ext}$`),
});
const exact = (path) => ({ name: path, pattern: new RegExp(`^${path.replace(/\./g, '\\.')}$`) });

export const EXPECTED = [
  exact('/index.html'),
  exact('/consent.html'),
  exact('/overlay.html'),
  exact('/overlay-frame.html'),
  hashed('main', 'js'),
  hashed('consent', 'js'),
  hashed('overlay', 'js'),
  hashed('event', 'js'),
  hashed('main', 'css'),
  hashed('tokens', 'css'),
  hashed('instrument-sans-latin-wght-normal', 'woff2'),
  hashed('instrument-sans-latin-ext-wght-normal', 'woff2'),
  hashed('ibm-plex-mono-latin-400-normal', 'woff2'),
  hashed('ibm-plex-mono-latin-500-normal', 'woff2'),
  hashed('ibm-plex-mono-latin-ext-400-normal', 'woff2'),
  hashed('ibm-plex-mono-latin-ext-500-normal', 'woff2'),
];

// Script paths in the order of their CSP hash list: consent, event, main, overlay.
export const SCRIPT_ORDER = ['consent', 'event', 'main', 'overlay'];
