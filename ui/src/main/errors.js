// How a failed command reads on the page: the core rejects with its error
// text, but a thrown Error (or anything else) may reach a handler too.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

// Install failures of the IDE plugin, from the core's error code to the
// reason the student reads. First matching row wins.
const PLUGIN_REASONS = [
  { test: (t) => t.startsWith('feed_unavailable') || t.startsWith('download_failed'), reason: 'serwer repozytorium nie odpowiada' },
  { test: (t) => t.startsWith('install_failed: checksum_mismatch'), reason: 'pobrany plik jest uszkodzony, spróbuj ponownie' },
  { test: (t) => t.startsWith('install_failed'), reason: 'nie można zapisać plików wtyczki (zamknij IntelliJ i spróbuj ponownie)' },
  { test: (t) => t === 'ide_running', reason: 'zamknij IntelliJ i spróbuj ponownie' },
  { test: (t) => t === 'no_target_selected', reason: 'nie zaznaczono środowiska' },
  { test: (t) => t === 'no_ide', reason: 'nie znaleziono IntelliJ IDEA' },
];

export function pluginReason(text) {
  const t = String(text);
  const row = PLUGIN_REASONS.find((r) => r.test(t));
  return row ? row.reason : t;
}

const PRODUCTS = { IdeaIC: 'IntelliJ IDEA Community', IntelliJIdea: 'IntelliJ IDEA' };

export function productName(code) {
  return Object.hasOwn(PRODUCTS, code) ? PRODUCTS[code] : code;
}
