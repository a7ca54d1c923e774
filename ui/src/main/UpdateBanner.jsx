import { useEffect, useState } from 'react';
import { invoke } from '../lib/event.js';
import { UpdateEvents } from '../lib/events.js';
import { Spinner } from '../ui/chips.jsx';
import { IconDownload, IconWarning } from '../ui/icons.jsx';
import { errorText } from './errors.js';
import { subscribe } from './subscribe.js';
import { Texts } from './texts.js';
import { useMounted } from './useMounted.js';

// Offers the update the core announced; stays in its installing form until
// the application restarts into the new version.
export function UpdateBanner() {
  const [version, setVersion] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [installing, setInstalling] = useState(false);
  const isMounted = useMounted();

  useEffect(() => {
    const unsubscribe = subscribe({
      [UpdateEvents.Available]: (v) => setVersion(v == null ? null : String(v)),
      [UpdateEvents.Installing]: (flag) => setInstalling(flag === true),
    });
    return unsubscribe;
  }, []);

  if (installing || busy) {
    return (
      <div className="update" role="status">
        <IconDownload />
        <span className="t">{Texts.update.installing}</span>
        <Spinner />
      </div>
    );
  }
  if (version === null) return null;

  const install = async () => {
    setBusy(true);
    setError(null);
    try {
      await invoke('install_update');
    } catch (e) {
      if (!isMounted()) return;
      setError(errorText(e));
      setBusy(false);
    }
  };
  const hide = () => {
    setVersion(null);
    setError(null);
  };

  const failed = error !== null;
  return (
    <div className={failed ? 'update bad' : 'update'} role={failed ? 'alert' : 'status'}>
      {failed ? <IconWarning /> : <IconDownload />}
      <span className="t">{failed ? Texts.update.failed(error) : Texts.update.available(version)}</span>
      <button type="button" className="btn sm" onClick={install}>
        {failed ? Texts.update.retry : Texts.update.install}
      </button>
      <button type="button" className="btn sm ghost icon" title={Texts.update.hide} aria-label={Texts.update.hide} onClick={hide}>
        ×
      </button>
    </div>
  );
}
