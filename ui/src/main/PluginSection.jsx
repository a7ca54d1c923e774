import { useEffect, useRef, useState } from 'react';
import { invoke } from '../lib/event.js';
import { Spinner, StatusChip } from '../ui/chips.jsx';
import { Card } from './Card.jsx';
import { Notice } from './Notice.jsx';
import { errorText } from './errors.js';
import { defaultPluginTargets, hasNotInstalled, pluginUiState, shortenHomePath, toggleTarget } from './plugin.js';
import { asText } from './release.js';
import { Texts } from './texts.js';
import { useMounted } from './useMounted.js';

const P = Texts.plugin;

const rowState = (state) =>
  state === 'installed' ? P.rowInstalled : state === 'update_available' ? P.rowUpdate : P.rowNotInstalled;

// Only https addresses become a link target.
const safeHref = (url) => (typeof url === 'string' && url.startsWith('https://') ? url : undefined);

function Checklist({ installs, selection, allDisabled, onToggle }) {
  return (
    <div className="ides">
      {installs.map((install) => {
        const installed = install.state === 'installed';
        return (
          <label className="ide-row" key={asText(install.path)}>
            <input
              type="checkbox"
              checked={!installed && selection.includes(install.path)}
              disabled={allDisabled || installed}
              onChange={(e) => onToggle(install.path, e.target.checked)}
            />
            <span>
              {P.product(asText(install.product))} {asText(install.ideVersion)} — {rowState(install.state)}
              <small>{shortenHomePath(asText(install.path))}</small>
            </span>
          </label>
        );
      })}
    </div>
  );
}

// Finds the IntelliJ IDEA installations, shows the plugin's state in each and
// installs or updates it in the ticked ones.
export function PluginSection({ focus = false }) {
  const [status, setStatus] = useState(null);
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const [modeAtStart, setModeAtStart] = useState('no');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState(null);
  const [selection, setSelection] = useState(null);
  const isMounted = useMounted();
  const scrollPending = useRef(false);
  const heading = useRef(null);

  const query = async (scroll) => {
    try {
      const answer = await invoke('intellij_plugin_status');
      if (!isMounted()) return;
      setStatus(answer);
      setFailed(false);
    } catch {
      if (!isMounted()) return;
      setFailed(true);
    }
    scrollPending.current = scroll;
    setLoaded(true);
  };

  useEffect(() => {
    query(true);
  }, []);

  useEffect(() => {
    if (!scrollPending.current || !loaded) return;
    scrollPending.current = false;
    if (focus && heading.current) heading.current.scrollIntoView({ block: 'start' });
  });

  const installs = Array.isArray(status?.installs) ? status.installs : [];
  const inUse = selection ?? defaultPluginTargets(installs);

  const toggle = (path, on) => setSelection(toggleTarget(inUse, path, on));

  const install = async () => {
    setModeAtStart(pluginUiState(status, false, null));
    setBusy(true);
    setResult(null);
    try {
      const answer = await invoke('install_intellij_plugin', { paths: inUse });
      if (!isMounted()) return;
      setResult({ ok: true, restart: answer?.restartRequired === true, version: answer?.version });
      setSelection(null);
      await query(false);
    } catch (e) {
      if (!isMounted()) return;
      setResult({ ok: false, reason: P.reason(errorText(e)) });
    }
    if (isMounted()) setBusy(false);
  };

  const head = (
    <div className="sec" id="plugin-section" ref={heading}>
      {P.title}
    </div>
  );

  if (!loaded) {
    return (
      <>
        {head}
        <Card aria-busy="true">
          <div className="row start">
            <Spinner />
            {P.loading}
          </div>
        </Card>
      </>
    );
  }
  if (failed && !status) {
    return (
      <>
        {head}
        <Card>
          <Notice tone="bad">{P.statusFailed}</Notice>
          <button
            type="button"
            className="btn wide"
            onClick={() => {
              setLoaded(false);
              query(true);
            }}
          >
            {P.retry}
          </button>
        </Card>
      </>
    );
  }
  if (!status) return null;

  const mode = pluginUiState(status, busy, result);
  const modeChip =
    modeAtStart === 'upd' ? (
      <StatusChip tone="info">{P.updateChip}</StatusChip>
    ) : (
      <StatusChip tone="warn">{P.notInstalledChip}</StatusChip>
    );
  const checklist = (allDisabled) => (
    <Checklist installs={installs} selection={inUse} allDisabled={allDisabled} onToggle={toggle} />
  );
  const button = (label) => (
    <button type="button" className="btn primary wide" disabled={inUse.length === 0} onClick={install}>
      {label}
    </button>
  );

  let content;
  switch (mode) {
    case 'none':
      content = (
        <>
          <div>
            <StatusChip tone="warn">{P.noIdeChip}</StatusChip>
          </div>
          <Notice tone="warn">
            {P.noIde}
            <div className="then near">
              <a
                className="link"
                href={safeHref(status.helpUrl)}
                onClick={(e) => {
                  e.preventDefault();
                  invoke('open_in_browser', { url: asText(status.helpUrl) }).catch(() => {});
                }}
              >
                {P.help}
              </a>
            </div>
          </Notice>
        </>
      );
      break;
    case 'busy':
      content = (
        <>
          <div>{modeChip}</div>
          <p>{modeAtStart === 'upd' ? P.updatingShort : P.notInstalledShort}</p>
          {checklist(true)}
          <button type="button" className="btn primary wide" disabled>
            <Spinner />
            {modeAtStart === 'upd' ? P.updatingBtn : P.installing}
          </button>
        </>
      );
      break;
    case 'done':
      content = (
        <>
          <div>
            <StatusChip tone="ok">
              {P.installedChip} <span className="mono">{asText(result.version)}</span>
            </StatusChip>
          </div>
          <Notice tone="ok">{result.restart ? P.restart : P.done}</Notice>
          {hasNotInstalled(status) && (
            <>
              {checklist(false)}
              {button(P.install)}
            </>
          )}
        </>
      );
      break;
    case 'fail':
      content = (
        <>
          <div>{modeChip}</div>
          <Notice tone="bad">{P.failed(result.reason)}</Notice>
          {checklist(false)}
          {button(P.install)}
        </>
      );
      break;
    case 'upd': {
      const first = installs.find((i) => i.state === 'update_available');
      content = (
        <>
          <div>
            <StatusChip tone="info">
              {P.updateChip}{' '}
              <span className="mono">
                {asText(first.installed)} → {asText(first.latest)}
              </span>
            </StatusChip>
          </div>
          {checklist(false)}
          {button(P.update)}
        </>
      );
      break;
    }
    case 'ok': {
      const first = installs.find((i) => i.state === 'installed');
      const more = hasNotInstalled(status);
      content = (
        <>
          <div>
            <StatusChip tone="ok">
              {P.installedChip} <span className="mono">{asText(first.version)}</span>
            </StatusChip>
          </div>
          {checklist(!more)}
          {more && button(P.install)}
        </>
      );
      break;
    }
    default:
      content = (
        <>
          <div>
            <StatusChip tone="warn">{P.notInstalledChip}</StatusChip>
          </div>
          <p>{P.notInstalledShort}</p>
          {checklist(false)}
          {button(P.install)}
        </>
      );
  }

  return (
    <>
      {head}
      <Card>
        {content}
        <details className="data">
          <summary>{P.dataTitle}</summary>
          <p>{P.data}</p>
        </details>
      </Card>
    </>
  );
}
