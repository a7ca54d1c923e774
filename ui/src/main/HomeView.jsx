import { useEffect, useState } from 'react';
import { invoke } from '../lib/event.js';
import { StatusChip } from '../ui/chips.jsx';
import { IconExternal, IconPointer, IconScreen } from '../ui/icons.jsx';
import { Card } from './Card.jsx';
import { webAppOrigin } from './config.js';
import { countdownText } from './countdown.js';
import { Notice } from './Notice.jsx';
import { pluginHint } from './plugin.js';
import { tenantAppUrl } from './tenant.js';
import { Texts } from './texts.js';
import { useMounted } from './useMounted.js';

const T = Texts.home;

// "no", "upd" or null: asked once per mount of the view.
function usePluginHint() {
  const [hint, setHint] = useState(null);
  const isMounted = useMounted();
  useEffect(() => {
    invoke('intellij_plugin_status').then(
      (status) => {
        if (isMounted() && status) setHint(pluginHint(status));
      },
      () => {},
    );
  }, []);
  return hint;
}

function useCountdown(deadline, active) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return countdownText(deadline, now);
}

function LessonChip({ control, sharing, noRecording }) {
  if (control) return <StatusChip tone="bad" live>{T.controlChip}</StatusChip>;
  if (sharing && noRecording) return <StatusChip tone="warn">{T.blackChip}</StatusChip>;
  if (sharing) return <StatusChip tone="ok" live>{T.sharingChip}</StatusChip>;
  return <StatusChip>{T.ongoingChip}</StatusChip>;
}

function ControlCard({ control }) {
  const [stopping, setStopping] = useState(false);
  const stop = async () => {
    setStopping(true);
    try {
      await invoke('overlay_revoke');
    } catch (e) {
      console.error('stop control failed', e);
    }
    setStopping(false);
  };
  return (
    <Card>
      <div className="stat">
        <div className="pulse bad">
          <IconPointer />
        </div>
        <div>
          <b>{T.controlling(control.controllerName ?? '')}</b>
          <span>{T.controlScope}</span>
        </div>
      </div>
      <button type="button" className="btn solid-danger wide" onClick={stop} disabled={stopping}>
        {T.endControl}
      </button>
    </Card>
  );
}

function PluginHomeCard({ hint, onOpen }) {
  const upd = hint === 'upd';
  return (
    <Card
      label={Texts.plugin.title}
      chip={
        upd ? (
          <StatusChip tone="info">{Texts.plugin.homeUpdate}</StatusChip>
        ) : (
          <StatusChip tone="warn">{Texts.plugin.notInstalledChip}</StatusChip>
        )
      }
    >
      <button type="button" className="btn wide" onClick={onOpen}>
        {upd ? Texts.plugin.update : Texts.plugin.install}
      </button>
    </Card>
  );
}

function DiagnosticsCard({ diag }) {
  const left = useCountdown(Number(diag.endsAt) || 0, true);
  return (
    <Card
      aria-live="polite"
      label={T.diagnostics}
      chip={
        <StatusChip tone="info" live>
          {T.diagOn}
        </StatusChip>
      }
    >
      <dl className="rows">
        <div>
          <dt>{T.diagSent}</dt>
          <dd className="mono">{String(diag.sent ?? 0)}</dd>
        </div>
        <div>
          <dt>{T.diagEndsIn}</dt>
          <dd className="mono">{left}</dd>
        </div>
      </dl>
      <button type="button" className="btn wide" onClick={() => invoke('stop_diagnostics').catch(() => {})}>
        {T.diagStop}
      </button>
    </Card>
  );
}

export function HomeView({ user, live, onOpenPlugin }) {
  const hint = usePluginHint();
  const lesson = Array.isArray(live.sessions) && live.sessions.length > 0 ? live.sessions[0] : null;
  const noRecording = live.permissions != null && live.permissions.screenRecording === false;
  const diagActive = live.diag?.active === true;

  const openApp = () => {
    invoke('open_in_browser', { url: tenantAppUrl(webAppOrigin, '/app/', user?.subdomain) }).catch(() => {});
  };

  return (
    <main className="body">
      <Card
        label={T.connection}
        chip={
          live.connected ? (
            <StatusChip tone="ok" live>
              {T.connectedChip}
            </StatusChip>
          ) : (
            <StatusChip tone="bad">{T.disconnectedChip}</StatusChip>
          )
        }
      />

      {live.connected && !lesson && <Card label={T.activeLesson} chip={<StatusChip>{T.noneChip}</StatusChip>} />}

      {lesson && (
        <Card
          label={T.activeLesson}
          chip={<LessonChip control={live.control} sharing={live.sharing} noRecording={noRecording} />}
        >
          <h2>{String(lesson.lessonName ?? '')}</h2>
        </Card>
      )}

      {lesson && noRecording && (
        <Notice tone="warn" role="alert">
          <b>{T.noRecording}</b>
          <div className="then near">
            <button
              type="button"
              className="btn sm"
              onClick={() => invoke('open_screen_recording_settings').catch(() => {})}
            >
              {T.openSystemSettings}
            </button>
          </div>
        </Notice>
      )}

      {lesson && live.control && <ControlCard control={live.control} />}

      {lesson && live.sharing && !live.control && !noRecording && (
        <Card>
          <div className="stat">
            <div className="pulse ok">
              <IconScreen />
            </div>
            <div>
              <b>{T.teacherSees}</b>
              <span>{T.controlOff}</span>
            </div>
          </div>
        </Card>
      )}

      {(hint === 'no' || hint === 'upd') && <PluginHomeCard hint={hint} onOpen={onOpenPlugin} />}

      {diagActive && <DiagnosticsCard diag={live.diag} />}

      <div className="fill" />

      <button type="button" className="btn primary wide" onClick={openApp}>
        <IconExternal />
        {T.openApp}
      </button>
    </main>
  );
}
