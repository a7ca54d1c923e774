// Release date of the update manifest as the settings view shows it
// ("5 marca 2026"), or null when there is none or it is not a date.
export function formatReleaseDate(pubDate, locale) {
  if (pubDate == null || pubDate === '') return null;
  const date = new Date(pubDate);
  if (Number.isNaN(date.getTime())) return null;
  return date.toLocaleDateString(locale, { day: 'numeric', month: 'long', year: 'numeric' });
}

// The manifest's date and notes; null members when it holds none.
export function readManifest(manifest) {
  const m = manifest && typeof manifest === 'object' ? manifest : {};
  return {
    date: m.pub_date ?? null,
    notes: typeof m.notes === 'string' && m.notes !== '' ? m.notes : null,
  };
}

// Tone and text of an update check's answer.
export function checkResult(answer, texts) {
  if (answer?.available) return { tone: 'info', text: texts.updateAvailable(answer.available) };
  return { tone: 'ok', text: texts.upToDate(answer?.current ?? '') };
}

// Any value shown on a page goes in as plain text.
export const asText = (v) => (v == null ? '' : String(v));
