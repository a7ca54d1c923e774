import { useEffect, useState } from 'react';
import { invoke } from '../lib/event.js';
import { PermissionChip } from '../ui/chips.jsx';
import { IconBack, IconCheck, IconWarning } from '../ui/icons.jsx';
import { Card } from './Card.jsx';
import { privacyPolicyUrl } from './config.js';
import { errorText } from './errors.js';
import { Notice } from './Notice.jsx';
import { PluginSection } from './PluginSection.jsx';
import { asText, checkResult, formatReleaseDate, readManifest } from './release.js';
import { Texts, platformName } from './texts.js';
import { useMounted } from './useMounted.js';

const S = Texts.settings;
const DASH = '—';

function Row({ term, mono = false, children }) {
  const value = children == null || children === '' ? DASH : asText(children);
  return (
    <div>
      <dt>{term}</dt>
      <dd className={mono ? 'mono' : undefined}>{value}</dd>
    </div>
  );
}

// Reads the update feed's manifest for the release date and notes; any
// failure leaves both empty.
async function fetchRelease(url) {
  const response = await fetch(url);
  if (!response.ok) return null;
  return readManifest(await response.json());
}

export function SettingsView({ user, focusPlugin, onLogout, onBack }) {
  const [device, setDevice] = useState(null);
  const [appInfo, setAppInfo] = useState(null);
  const [release, setRelease] = useState(null);
  const [permissions, setPermissions] = useState(null);
  const [name, setName] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(null);
  const [checking, setChecking] = useState(false);
  const [check, setCheck] = useState(null);
  const isMounted = useMounted();

  useEffect(() => {
    const keep = (set) => (value) => {
      if (isMounted()) set(value);
    };
    invoke('get_app_info').then(
      (info) => {
        keep(setAppInfo)(info);
        if (typeof info?.updateManifestUrl !== 'string') return;
        fetchRelease(info.updateManifestUrl).then(
          (r) => r && keep(setRelease)(r),
          () => {},
        );
      },
      (e) => console.warn('app info unavailable', e),
    );
    invoke('screen_permissions').then(keep(setPermissions), () => {});
    invoke('get_device_info').then(
      (d) => {
        keep(setDevice)(d);
        keep(setName)(asText(d?.deviceName));
      },
      (e) => keep(setError)(errorText(e)),
    );
  }, []);

  const saveName = async () => {
    setSaving(true);
    setError(null);
    try {
      await invoke('set_device_name', { name });
    } catch (e) {
      if (isMounted()) setError(errorText(e));
    }
    if (isMounted()) setSaving(false);
  };

  const checkUpdates = async () => {
    setChecking(true);
    setCheck(null);
    let outcome;
    try {
      outcome = checkResult(await invoke('check_for_update_now'), S);
    } catch (e) {
      outcome = { tone: 'bad', text: S.updateCheckFailed(errorText(e)) };
    }
    if (!isMounted()) return;
    setCheck(outcome);
    setChecking(false);
  };

  const openLogs = () => {
    invoke('open_log_folder').catch((e) => {
      if (isMounted()) setError(S.openLogsFailed(errorText(e)));
    });
  };

  const releaseDate = formatReleaseDate(release?.date, Texts.dateLocale);

  return (
    <>
      <header className="top">
        <button type="button" className="btn sm" onClick={onBack}>
          <IconBack />
          {S.back}
        </button>
        <h1 className="brand ttl">{S.title}</h1>
        <div className="spacer" />
      </header>
      <main className="body">
        <div className="sec">{S.account}</div>
        <Card>
          {user ? (
            <dl className="rows">
              <Row term={S.fullName}>{user.name}</Row>
              <Row term={S.email}>{user.email}</Row>
              {user.subdomain ? <Row term={S.organization}>{user.subdomain}</Row> : null}
            </dl>
          ) : (
            <p>{S.notLoggedIn}</p>
          )}
        </Card>

        <div className="sec">{S.device}</div>
        <Card>
          <label className="field">
            <span className="label">{S.deviceName}</span>
            <input
              className="input"
              type="text"
              value={name}
              placeholder={S.deviceNamePlaceholder}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <div className="row start">
            <button type="button" className="btn sm" onClick={saveName} disabled={saving}>
              {saving ? S.saving : S.saveName}
            </button>
          </div>
          <dl className="rows">
            <Row term={S.identifier} mono>
              {device?.deviceId}
            </Row>
            <Row term={S.system}>{device ? platformName(asText(device.platform)) : null}</Row>
            <Row term={S.appVersion} mono>
              {device?.appVersion}
            </Row>
          </dl>
        </Card>

        {user && <PluginSection focus={focusPlugin} />}

        {permissions != null && (
          <>
            <div className="sec">{S.permissions}</div>
            <Card>
              <dl className="rows">
                <div>
                  <dt>{S.screenRecording}</dt>
                  <dd>
                    <PermissionChip on={permissions.screenRecording === true} />
                  </dd>
                </div>
                <div>
                  <dt>{S.accessibility}</dt>
                  <dd>
                    <PermissionChip on={permissions.accessibility === true} />
                  </dd>
                </div>
              </dl>
            </Card>
          </>
        )}

        <div className="sec">{S.info}</div>
        <Card>
          <dl className="rows">
            <Row term={S.application}>{S.appName}</Row>
            <Row term={S.version} mono>
              {appInfo?.version}
            </Row>
            <Row term={S.releaseDate}>{releaseDate}</Row>
            <Row term={S.whatsNew}>{release?.notes}</Row>
          </dl>
          <div className="row start">
            <button type="button" className="btn sm" onClick={checkUpdates} disabled={checking}>
              {checking ? S.checking : S.checkUpdates}
            </button>
            <button type="button" className="btn sm" onClick={openLogs}>
              {S.openLogs}
            </button>
          </div>
          {check && (
            <Notice tone={check.tone} icon={check.tone === 'bad' ? <IconWarning /> : <IconCheck />}>
              {check.text}
            </Notice>
          )}
        </Card>

        <div className="sec">{S.privacy}</div>
        <Card>
          <p>{S.privacyBody}</p>
          <a className="link" href={privacyPolicyUrl} target="_blank" rel="noreferrer">
            {S.privacyPolicy}
          </a>
        </Card>

        {error !== null && <Notice tone="bad">{error}</Notice>}

        {user && (
          <button type="button" className="btn danger wide" onClick={onLogout}>
            {S.logoutButton}
          </button>
        )}
      </main>
    </>
  );
}
