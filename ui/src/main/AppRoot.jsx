import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../lib/event.js';
import { Spinner } from '../ui/chips.jsx';
import { errorText } from './errors.js';
import { CoordinatorEvents } from '../lib/events.js';
import { HomeView } from './HomeView.jsx';
import { LoginHero } from './LoginHero.jsx';
import { SettingsView } from './SettingsView.jsx';
import { subscribe } from './subscribe.js';
import { Texts } from './texts.js';
import { TopBar } from './TopBar.jsx';
import { UpdateBanner } from './UpdateBanner.jsx';
import { useLiveStatus } from './useLiveStatus.js';
import { useMounted } from './useMounted.js';

// The main window: loading, signed-out and signed-in screens, and the
// settings view that replaces them.
export function AppRoot() {
  const [view, setView] = useState('loading');
  const [user, setUser] = useState(null);
  const [focusPlugin, setFocusPlugin] = useState(false);
  const [busy, setBusy] = useState(false);
  const [loginError, setLoginError] = useState(null);
  // Guards against a second press landing before the disabled state renders.
  const running = useRef(false);
  const isMounted = useMounted();

  const live = useLiveStatus(user !== null);

  useEffect(() => {
    invoke('get_current_user').then(
      (answer) => {
        if (!isMounted()) return;
        setUser(answer ?? null);
        setView('home');
      },
      () => {
        if (isMounted()) setView('home');
      },
    );
    const unsubscribe = subscribe({
      [CoordinatorEvents.ReauthRequired]: () => {
        setUser(null);
        setView('home');
      },
    });
    return unsubscribe;
  }, []);

  const login = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setLoginError(null);
    try {
      const answer = await invoke('start_pkce_login');
      setUser(answer ?? null);
      setView('home');
    } catch (e) {
      setLoginError(errorText(e));
    }
    setBusy(false);
    running.current = false;
  }, []);

  const logout = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await invoke('logout');
    } catch (e) {
      console.error('logout failed', e);
    }
    setUser(null);
    setView('home');
    setBusy(false);
    running.current = false;
  }, []);

  if (view === 'settings') {
    return (
      <div className="app">
        <SettingsView
          user={user}
          focusPlugin={focusPlugin}
          onLogout={logout}
          onBack={() => {
            setFocusPlugin(false);
            setView('home');
          }}
        />
      </div>
    );
  }

  let body;
  if (view === 'loading') {
    body = (
      <main className="body center" aria-busy="true">
        <Spinner />
        {Texts.app.loading}
      </main>
    );
  } else if (!user) {
    body = <LoginHero busy={busy} loginError={loginError} onLogin={login} />;
  } else {
    body = (
      <HomeView
        user={user}
        live={live}
        onOpenPlugin={() => {
          setFocusPlugin(true);
          setView('settings');
        }}
      />
    );
  }

  return (
    <div className="app">
      <TopBar
        user={user}
        busy={busy}
        onLogout={logout}
        onSettings={() => {
          setFocusPlugin(false);
          setView('settings');
        }}
      />
      <UpdateBanner />
      {body}
    </div>
  );
}
