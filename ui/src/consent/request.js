// Reading a control request record as the consent page shows it.

export const DEFAULT_SECONDS = 30;
export const FALLBACK_NAME = 'Nauczyciel';

// { requestId, name, seconds } of a record (the event payload or the
// pending request); a missing or zero time counts as the default.
export function readRequest(record) {
  const r = record && typeof record === 'object' ? record : {};
  const requestId = typeof r.requestId === 'string' ? r.requestId : r.requestId == null ? '' : String(r.requestId);
  const name = r.controllerName ? String(r.controllerName) : FALLBACK_NAME;
  const raw = Number(r.timeoutSec);
  const given = r.timeoutSec == null || raw === 0 || Number.isNaN(raw) ? DEFAULT_SECONDS : raw;
  return { requestId, name, seconds: Math.max(1, given) };
}

// Width of the countdown bar's fill, in percent.
export const barPercent = (remaining, total) => Math.max(0, (remaining / total) * 100);

export const leftText = (seconds) => `Pozostało: ${seconds} s`;
export const EXPIRED_TEXT = 'Czas minął.';
export const GRANT_FAILED_TEXT = 'Nie udało się nadać zgody. Spróbuj ponownie lub odmów.';
