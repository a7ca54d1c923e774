// The control bar: who controls the screen, a stop button, a sideways drag
// of its window, and Ctrl+Escape held for two seconds as the way out.
import { invoke, listen, markWindow } from '../lib/event.js';
import { OverlayEvents } from '../lib/events.js';
import { FALLBACK_NAME } from './names.js';
import { HOLD_MS, offsetScale } from './geometry.js';
import { createDrag } from './drag.js';

const pill = document.getElementById('pill');
const controller = document.getElementById('controller');
const stop = document.getElementById('btn-stop');

const scale = offsetScale(navigator.platform, window.devicePixelRatio);
const drag = createDrag(() => invoke('overlay_offset'));
let holdTimer = null;
let holdStart = 0;
// A completed hold needs the keys let go before the next one can start, so
// key repeat of a held Ctrl+Escape never stops control twice.
let holdSpent = false;

// The core sizes the window to the pill, so clicks beside it go through.
const fit = () => {
  invoke('overlay_fit', { width: pill.getBoundingClientRect().width }).catch(() => {});
};

listen(OverlayEvents.Show, (e) => {
  const payload = e.payload ?? {};
  controller.textContent = payload.controllerName ? String(payload.controllerName) : FALLBACK_NAME;
  fit();
}).catch((e) => console.error(`${OverlayEvents.Show} listener failed`, e));
document.fonts.ready.then(fit);

pill.addEventListener('pointerdown', (e) => {
  if (stop.contains(e.target)) return;
  pill.setPointerCapture(e.pointerId);
  drag.press(e.screenX);
});
pill.addEventListener('pointermove', (e) => {
  const offset = drag.offsetAt(e.screenX, scale);
  if (offset === null) return;
  invoke('overlay_drag', { offset }).catch(() => {});
});
const endDrag = () => drag.release();
pill.addEventListener('pointerup', endDrag);
pill.addEventListener('pointercancel', endDrag);

async function stopControl() {
  if (stop.disabled) return;
  stop.disabled = true;
  try {
    await invoke('overlay_revoke');
  } catch (e) {
    console.error('overlay_revoke failed', e);
    stop.disabled = false;
  }
}
stop.addEventListener('click', stopControl);

addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || !e.ctrlKey || holdTimer !== null || holdSpent) return;
  holdStart = performance.now();
  holdTimer = setTimeout(() => {
    holdTimer = null;
    if (performance.now() - holdStart >= HOLD_MS) {
      holdSpent = true;
      stopControl();
    }
  }, HOLD_MS);
});
addEventListener('keyup', (e) => {
  if (e.key !== 'Control' && e.key !== 'Escape') return;
  holdSpent = false;
  if (holdTimer !== null) {
    clearTimeout(holdTimer);
    holdTimer = null;
  }
});

markWindow();
