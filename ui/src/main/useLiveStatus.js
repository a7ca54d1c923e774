import { useEffect, useState } from 'react';
import { invoke } from '../lib/event.js';
import { CoordinatorEvents } from './events.js';
import { subscribe } from './subscribe.js';

const INITIAL = {
  connected: false,
  sessions: [],
  sharing: false,
  control: null,
  diag: { active: false, sent: 0, endsAt: 0 },
  permissions: null,
};

// What the home view shows of the connection, lessons, sharing, control and
// diagnostics. Kept for the life of the page: signing out keeps the last
// values, signing in reloads what can be asked for.
export function useLiveStatus(signedIn) {
  const [live, setLive] = useState(INITIAL);

  useEffect(() => {
    let current = true;
    const patch = (fields) => {
      if (current) setLive((l) => ({ ...l, ...fields }));
    };
    const reloadSessions = () =>
      invoke('list_sessions').then((s) => patch({ sessions: Array.isArray(s) ? s : [] }), () => {});
    const reloadPermissions = () =>
      invoke('screen_permissions').then((p) => patch({ permissions: p ?? null }), () => {});

    if (signedIn) {
      reloadSessions();
      reloadPermissions();
      invoke('diag_state').then((d) => patch({ diag: d }), () => {});
    }

    const unsubscribe = subscribe({
      [CoordinatorEvents.Connected]: () => patch({ connected: true }),
      [CoordinatorEvents.Disconnected]: () => patch({ connected: false }),
      [CoordinatorEvents.SessionActive]: () => reloadSessions(),
      [CoordinatorEvents.SessionEnded]: () => {
        reloadSessions();
        patch({ sharing: false, control: null });
      },
      'screen:sharing': (on) => {
        patch({ sharing: on === true });
        if (on === true) reloadPermissions();
      },
      'consent:granted': (control) => patch({ control: control ?? {} }),
      'consent:revoked': () => patch({ control: null }),
      'diag:state': (d) => patch({ diag: d }),
    });

    return () => {
      current = false;
      unsubscribe();
    };
  }, [signedIn]);

  return live;
}
