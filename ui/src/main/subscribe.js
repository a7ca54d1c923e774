import { listen } from '../lib/event.js';

// Registers several event listeners at once; the returned function removes
// them, also those whose registration is still on its way. Handlers get the
// payload. A listener that cannot be registered is dropped silently.
export function subscribe(handlers) {
  let gone = false;
  const removers = [];
  for (const [event, handler] of Object.entries(handlers)) {
    listen(event, (e) => {
      if (!gone) handler(e?.payload);
    })
      .then((remove) => {
        if (gone) remove().catch(() => {});
        else removers.push(remove);
      })
      .catch(() => {});
  }
  return () => {
    gone = true;
    for (const remove of removers.splice(0)) remove().catch(() => {});
  };
}
