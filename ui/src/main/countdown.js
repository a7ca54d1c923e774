// "mm:ss" of the time left until `deadline` (ms since the epoch), never
// negative; minutes take as many digits as they need beyond two.
export function countdownText(deadline, now) {
  const seconds = Math.max(0, Math.floor((deadline - now) / 1000 + 0.5));
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;
}
