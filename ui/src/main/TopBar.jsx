import { BrandMark, IconLogout, IconSettings } from '../ui/icons.jsx';
import { Texts } from './texts.js';

export const displayName = (user) => user?.name || user?.preferredUsername || '';

export function TopBar({ user, onLogout, onSettings, busy }) {
  return (
    <header className="top">
      <div className="brand">
        <BrandMark size={22} />
        tavrin
      </div>
      <div className="acts">
        {user && (
          <>
            <span className="who" title={user.email ?? ''}>
              {String(displayName(user))}
            </span>
            <button type="button" className="btn sm" onClick={onLogout} disabled={busy}>
              <IconLogout />
              {Texts.topbar.logout}
            </button>
          </>
        )}
        <button
          type="button"
          className="btn sm ghost icon"
          title={Texts.topbar.about}
          aria-label={Texts.topbar.about}
          onClick={onSettings}
        >
          <IconSettings />
        </button>
      </div>
    </header>
  );
}
