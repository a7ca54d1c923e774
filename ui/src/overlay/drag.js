// The control bar's sideways drag. Each press asks the core for the window's
// current offset; the answer may come after the press already ended, or after
// a later press began, so it starts a drag only for the press that asked.
import { dragOffset } from './geometry.js';

/**
 * @param {() => Promise<any>} fetchOffset asks the core for the bar's offset
 */
export function createDrag(fetchOffset) {
  let lastPress = 0;
  let current = 0; // the press still held, 0 when none
  let drag = null; // { startX, base } once the current press has its answer

  return {
    // Resolves once this press's answer has been applied or dropped.
    press(startX) {
      const id = ++lastPress;
      current = id;
      drag = null;
      return fetchOffset().then(
        (base) => {
          if (current === id) drag = { startX, base: Number(base) || 0 };
        },
        () => {},
      );
    },
    release() {
      current = 0;
      drag = null;
    },
    // The offset to ask for at this pointer position, or null while no drag runs.
    offsetAt(screenX, scale) {
      return drag ? dragOffset(drag.base, drag.startX, screenX, scale) : null;
    },
  };
}
