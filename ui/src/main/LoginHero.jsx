import { Spinner } from '../ui/chips.jsx';
import { BrandMark, IconLogin, IconWarning } from '../ui/icons.jsx';
import { Texts } from './texts.js';

export function LoginHero({ busy, loginError, onLogin }) {
  return (
    <main className="body">
      <div className="hero">
        <BrandMark size={56} />
        <h1>{Texts.app.loggedOutTitle}</h1>
        <div>
          <button type="button" className="btn primary wide" onClick={onLogin} disabled={busy}>
            {busy ? <Spinner /> : <IconLogin />}
            {busy ? Texts.app.loggingIn : Texts.app.loginButton}
          </button>
          {loginError !== null && (
            <div className="notice bad then" role="alert">
              <IconWarning />
              <div className="grow">{Texts.app.loginFailed(loginError)}</div>
            </div>
          )}
        </div>
      </div>
    </main>
  );
}
