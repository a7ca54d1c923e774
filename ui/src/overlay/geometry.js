// Pointer math of the control bar: page pixels to the core's offset unit.

// macOS web views already work in the offset unit; elsewhere a page pixel
// is devicePixelRatio device pixels.
export function offsetScale(platform, devicePixelRatio) {
  if (/mac/i.test(platform ?? '')) return 1;
  return devicePixelRatio || 1;
}

// Nearest whole number, halves upward (-131.5 -> -131).
export const roundHalfUp = (x) => Math.floor(x + 0.5);

export const dragOffset = (base, startX, screenX, scale) => roundHalfUp(base + (screenX - startX) * scale);

export const HOLD_MS = 2000;
