import { describe, expect, it } from 'vitest';
import { createDrag } from './drag.js';

// A core whose overlay_offset answers arrive when the test says so.
function deferredCore() {
  const pending = [];
  const fetchOffset = () =>
    new Promise((resolve, reject) => {
      pending.push({ resolve, reject });
    });
  return { pending, fetchOffset };
}

describe('createDrag', () => {
  it('drags from the press that asked, with the answer as base', async () => {
    const core = deferredCore();
    const drag = createDrag(core.fetchOffset);
    const done = drag.press(500);
    expect(drag.offsetAt(600, 1)).toBeNull();
    core.pending[0].resolve(20);
    await done;
    expect(drag.offsetAt(600, 1.5)).toBe(170);
  });

  it.each([
    ['first answer arrives during the second press', [0, 1]],
    ['answers arrive in reverse order', [1, 0]],
  ])('press, release, press: %s', async (_name, order) => {
    const core = deferredCore();
    const drag = createDrag(core.fetchOffset);
    const first = drag.press(100);
    drag.release();
    const second = drag.press(300);
    const bases = [1000, 20];
    for (const i of order) core.pending[i].resolve(bases[i]);
    await Promise.all([first, second]);
    // The second press's position and answer, never the first's.
    expect(drag.offsetAt(310, 1)).toBe(30);
  });

  it('the first answer alone starts no drag for the second press', async () => {
    const core = deferredCore();
    const drag = createDrag(core.fetchOffset);
    const first = drag.press(100);
    drag.release();
    drag.press(300);
    core.pending[0].resolve(1000);
    await first;
    expect(drag.offsetAt(310, 1)).toBeNull();
  });

  it('an answer after the release starts no drag', async () => {
    const core = deferredCore();
    const drag = createDrag(core.fetchOffset);
    const done = drag.press(100);
    drag.release();
    core.pending[0].resolve(5);
    await done;
    expect(drag.offsetAt(200, 1)).toBeNull();
  });

  it('a refused answer starts no drag; the next press still works', async () => {
    const core = deferredCore();
    const drag = createDrag(core.fetchOffset);
    const failed = drag.press(100);
    core.pending[0].reject('no overlay');
    await failed;
    expect(drag.offsetAt(200, 1)).toBeNull();
    drag.release();
    const next = drag.press(0);
    core.pending[1].resolve('7');
    await next;
    expect(drag.offsetAt(3, 2)).toBe(13);
  });

  it('release ends a running drag', async () => {
    const core = deferredCore();
    const drag = createDrag(core.fetchOffset);
    const done = drag.press(0);
    core.pending[0].resolve(0);
    await done;
    expect(drag.offsetAt(4, 1)).toBe(4);
    drag.release();
    expect(drag.offsetAt(8, 1)).toBeNull();
  });
});
