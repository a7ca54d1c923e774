import { describe, expect, it } from 'vitest';
import { dragOffset, offsetScale } from './geometry.js';

describe('dragOffset', () => {
  it.each([
    ['right at 1.5', 20, 100, 1.5, 170],
    ['left at 1.5, half rounds up', 20, -101, 1.5, -131],
    ['no move', -7, 0, 2, -7],
    ['half rounds up', 0, 1, 0.5, 1],
  ])('%s', (_name, base, dx, scale, offset) => {
    expect(dragOffset(base, 500, 500 + dx, scale)).toBe(offset);
  });
});

describe('offsetScale', () => {
  it.each([
    ['MacIntel', 2, 1],
    ['macintosh', 2, 1],
    ['Linux x86_64', 1.5, 1.5],
    ['Win32', undefined, 1],
    [undefined, 0, 1],
  ])('%s at %s', (platform, dpr, scale) => {
    expect(offsetScale(platform, dpr)).toBe(scale);
  });
});
