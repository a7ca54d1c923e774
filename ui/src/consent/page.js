// The consent window: names the teacher, counts down the time to answer and
// sends the student's grant or refusal.
import { closeCurrentWindow, invoke, listen, markWindow } from '../lib/event.js';
import { ConsentEvents } from '../lib/events.js';
import {
  DEFAULT_SECONDS,
  EXPIRED_TEXT,
  GRANT_FAILED_TEXT,
  barPercent,
  leftText,
  readRequest,
} from './request.js';

const $ = (id) => document.getElementById(id);
const controller = $('controller');
const countdown = $('countdown');
const countbar = $('countbar');
const error = $('error');
const allow = $('btn-allow');
const deny = $('btn-deny');

let requestId = '';
let remaining = DEFAULT_SECONDS;
let total = DEFAULT_SECONDS;
let ticker = null;

const setButtons = (enabled) => {
  allow.disabled = !enabled;
  deny.disabled = !enabled;
};
const drawBar = () => {
  countbar.style.width = `${barPercent(remaining, total)}%`;
};
const close = () => closeCurrentWindow().catch(() => {});

function tick() {
  remaining -= 1;
  drawBar();
  if (remaining <= 0) {
    clearInterval(ticker);
    ticker = null;
    countdown.textContent = EXPIRED_TEXT;
    countdown.className = 'chip bad';
    setButtons(false);
    close();
  } else {
    countdown.textContent = leftText(remaining);
  }
}

function startCountdown() {
  if (ticker !== null) clearInterval(ticker);
  ticker = setInterval(tick, 1000);
}

function apply(record) {
  if (!record) return;
  const r = readRequest(record);
  requestId = r.requestId;
  controller.textContent = r.name;
  remaining = total = r.seconds;
  countdown.textContent = leftText(remaining);
  countdown.className = 'chip warn';
  drawBar();
  startCountdown();
}

allow.addEventListener('click', async () => {
  setButtons(false);
  error.hidden = true;
  try {
    await invoke('grant_control', { requestId });
  } catch (e) {
    console.error('grant_control failed', e);
    error.textContent = GRANT_FAILED_TEXT;
    error.hidden = false;
    setButtons(true);
  }
});

deny.addEventListener('click', async () => {
  setButtons(false);
  try {
    await invoke('deny_control', { requestId });
  } catch (e) {
    console.error('deny_control failed', e);
  }
  close();
});

// Whatever unloads the page, an unanswered request is refused; the core
// ignores a deny for a request that is no longer waiting.
addEventListener('beforeunload', () => {
  if (requestId) invoke('deny_control', { requestId }).catch(() => {});
});

markWindow();
listen(ConsentEvents.Request, (e) => apply(e.payload ?? {}))
  .catch((e) => console.error(`${ConsentEvents.Request} listener failed`, e))
  .finally(() => {
    // A request emitted before the listener existed is asked for instead.
    invoke('get_pending_consent')
      .then((pending) => {
        if (pending && !requestId) apply(pending);
      })
      .catch((e) => console.error('get_pending_consent failed', e));
  });
