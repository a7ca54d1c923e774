import { describe, expect, it } from 'vitest';
import { barPercent, readRequest } from './request.js';

describe('readRequest', () => {
  it.each([
    ['full record', { requestId: 'r1', controllerName: 'Pani Ola', timeoutSec: 45 }, { requestId: 'r1', name: 'Pani Ola', seconds: 45 }],
    ['no time', { requestId: 'r1', controllerName: 'A' }, { requestId: 'r1', name: 'A', seconds: 30 }],
    ['zero time', { requestId: 'r1', controllerName: 'A', timeoutSec: 0 }, { requestId: 'r1', name: 'A', seconds: 30 }],
    ['negative time', { requestId: 'r1', controllerName: 'A', timeoutSec: -3 }, { requestId: 'r1', name: 'A', seconds: 1 }],
    ['time as text', { requestId: 'r1', controllerName: 'A', timeoutSec: '12' }, { requestId: 'r1', name: 'A', seconds: 12 }],
    ['no name', { requestId: 'r1', controllerName: '' }, { requestId: 'r1', name: 'Nauczyciel', seconds: 30 }],
    ['empty record', {}, { requestId: '', name: 'Nauczyciel', seconds: 30 }],
    ['not a record', 'x', { requestId: '', name: 'Nauczyciel', seconds: 30 }],
  ])('%s', (_name, record, read) => {
    expect(readRequest(record)).toEqual(read);
  });
});

describe('barPercent', () => {
  it.each([
    [45, 45, 100],
    [0, 45, 0],
    [-1, 45, 0],
  ])('%i of %i is %f%%', (remaining, total, percent) => {
    expect(barPercent(remaining, total)).toBe(percent);
  });

  it('shrinks one step per second', () => {
    expect(barPercent(44, 45)).toBeCloseTo(97.78, 2);
  });
});
