import { useEffect, useRef, useState } from 'react';
import { invoke } from '../lib/event.js';
import { ConsentEvents, CoordinatorEvents, DiagEvents } from '../lib/events.js';
import { subscribe } from './subscribe.js';
import { useMounted } from './useMounted.js';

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
  // The sign-in run whose answers still count; a replaced run's answers are dropped.
  const run = useRef(0);
  const reloaders = useRef(null);
  const isMounted = useMounted();

  // Listeners stay for the life of the page: re-registering them at each
  // sign-in change would lose an event that fires in between (the connection
  // state can only be learned from its two events).
  useEffect(() => {
    const patch = (fields) => {
      if (isMounted()) setLive((l) => ({ ...l, ...fields }));
    };
    const reload = (command, toFields) => {
      const mine = run.current;
      invoke(command).then(
        (answer) => {
          if (mine === run.current) patch(toFields(answer));
        },
        () => {},
      );
    };
    const reloadSessions = () => reload('list_sessions', (s) => ({ sessions: Array.isArray(s) ? s : [] }));
    const reloadPermissions = () => reload('screen_permissions', (p) => ({ permissions: p ?? null }));
    reloaders.current = { reloadSessions, reloadPermissions, reload };

    const unsubscribe = subscribe({
      [CoordinatorEvents.Connected]: () => patch({ connected: true }),
      [CoordinatorEvents.Disconnected]: () => patch({ connected: false }),
      [CoordinatorEvents.SessionActive]: () => reloadSessions(),
      [CoordinatorEvents.SessionEnded]: () => {
        reloadSessions();
        patch({ sharing: false, control: null });
      },
      [ConsentEvents.ScreenSharing]: (on) => {
        patch({ sharing: on === true });
        if (on === true) reloadPermissions();
      },
      [ConsentEvents.Granted]: (control) => patch({ control: control ?? {} }),
      [ConsentEvents.Revoked]: () => patch({ control: null }),
      [DiagEvents.State]: (d) => patch({ diag: d }),
    });

    return unsubscribe;
  }, []);

  useEffect(() => {
    run.current += 1;
    if (signedIn && reloaders.current) {
      const { reloadSessions, reloadPermissions, reload } = reloaders.current;
      reloadSessions();
      reloadPermissions();
      reload('diag_state', (d) => ({ diag: d }));
    }
  }, [signedIn]);

  return live;
}
