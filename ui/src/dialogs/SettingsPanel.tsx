// The settings panel (the account settings button, and the menu's legal
// notices): account, analysis, storage, legal notices, privacy, release
// channel with feedback, version and update check. Built afresh each time
// it opens, so figures, version and channel are read anew.
import { useEffect, useRef, useState } from 'react';
import { auth, openExternal } from '../api/auth';
import { clearStorage, getStorage } from '../api/backend';
import { inDesktopShell, invoke } from '../api/bridge';
import { useEscapeToClose } from '../components/chrome';
import { checkForUpdate } from '../state/updates';
import { store, useApp, type User } from '../state/store';
import { buildSettings } from '../api/config';
import { clearQuestion, storageRows, storageTotal, totalSize, type StorageFigure } from '../lib/settings';
import { AccountSection } from './AccountSection';
import { AiSection } from './AiSection';
import { UNITS_CHOICES, unitsNamed } from '../lib/units';
import { setUnits, useUnits } from '../state/units';

function ExternalLink({ href, children }: { href: string; children: React.ReactNode }) {
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(e) => {
        e.preventDefault();
        void openExternal(href);
      }}
    >
      {children}
    </a>
  );
}

function StorageSection() {
  const [figures, setFigures] = useState<Record<string, StorageFigure> | null>(null);
  const [clearing, setClearing] = useState<string | null>(null);
  useEffect(() => {
    getStorage()
      .then(setFigures)
      .catch((e) => console.error('Failed to fetch storage info:', e instanceof Error ? e.message : e));
  }, [clearing]);
  const clear = async (key: string) => {
    if (!window.confirm(clearQuestion(key))) return;
    setClearing(key);
    try {
      await clearStorage(key);
    } catch (e) {
      console.error('Clear storage failed:', e instanceof Error ? e.message : e);
    }
    setClearing(null);
  };
  const total = figures ? storageTotal(figures) : 0;
  return (
    <section className="settings-section">
      <h3 className="display settings-heading">STORAGE</h3>
      {figures === null ? (
        <p className="muted">Loading...</p>
      ) : (
        <>
          {storageRows(figures).map((row) => (
            <div className="settings-row storage-row" key={row.key} data-category={row.key}>
              <span>{row.label}</span>
              <span className="muted storage-figure">{row.text}</span>
              <button className="button small" disabled={clearing !== null} onClick={() => void clear(row.key)}>
                {clearing === row.key ? 'Clearing...' : 'Clear'}
              </button>
            </div>
          ))}
          {total === 0 ? (
            <p className="muted">No cached files</p>
          ) : (
            <div className="settings-row storage-total">
              <b>Total: {totalSize(total)}</b>
              <button className="button small" disabled={clearing !== null} onClick={() => void clear('all')}>
                {clearing === 'all' ? 'Clearing...' : 'Clear all'}
              </button>
            </div>
          )}
        </>
      )}
    </section>
  );
}

// Speed, altitude and distance in the interface, the overlays and the
// moments' descriptions.
function UnitsSection() {
  const units = useUnits();
  return (
    <section className="settings-section">
      <h3 className="display settings-heading">UNITS</h3>
      <label className="settings-row">
        <span>Units</span>
        <select
          aria-label="Units"
          value={units}
          onChange={(e) => {
            const chosen = unitsNamed(e.target.value);
            if (chosen) setUnits(chosen);
          }}
        >
          {UNITS_CHOICES.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </label>
    </section>
  );
}

// What ships with Zelko and under which licence.
const COMPONENTS: [string, string, string][] = [
  ['React', 'MIT', 'https://github.com/facebook/react/blob/main/LICENSE'],
  ['supabase-js', 'MIT', 'https://github.com/supabase/supabase-js/blob/master/LICENSE'],
  ['Bebas Neue and DM Sans fonts', 'SIL Open Font License 1.1', 'https://openfontlicense.org/'],
  ['Boost (Beast, Asio, URL)', 'Boost Software License 1.0', 'https://www.boost.org/LICENSE_1_0.txt'],
  ['nlohmann/json, fmt, spdlog', 'MIT', 'https://opensource.org/license/mit'],
  ['CLI11', 'BSD 3-Clause', 'https://github.com/CLIUtils/CLI11/blob/main/LICENSE'],
  ['libcurl', 'curl licence', 'https://curl.se/docs/copyright.html'],
  ['WebRTC audio processing', 'BSD 3-Clause', 'https://webrtc.googlesource.com/src/+/main/LICENSE'],
  ['aubio (beat detection)', 'GNU GPL 3.0 or later', 'https://www.gnu.org/licenses/gpl-3.0.html'],
  ['GTK, WebKitGTK, libsecret', 'GNU LGPL 2.1 or later', 'https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html'],
  ['libsodium', 'ISC', 'https://opensource.org/license/isc-license-txt'],
];

function LegalSection() {
  const accountUrl = buildSettings().accountUrl;
  const wanted = useApp((s) => s.settingsSection === 'legal');
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    if (wanted) ref.current?.scrollIntoView({ block: 'start' });
  }, [wanted]);
  return (
    <section className="settings-section legal" ref={ref}>
      <h3 className="display settings-heading">LEGAL</h3>
      <p className="small">
        Zelko uses <ExternalLink href="https://ffmpeg.org">FFmpeg</ExternalLink> for video processing. On Linux Zelko runs
        the FFmpeg of your system's package manager, under that package's own licence (Debian's build: GNU GPL 2 or
        later, as it includes GPL components).
      </p>
      <ul className="small legal-list">
        <li>
          <ExternalLink href="https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html">View LGPL 2.1 license text</ExternalLink>
        </li>
        <li>
          <ExternalLink href="https://www.gnu.org/licenses/old-licenses/gpl-2.0.html">View GPL 2.0 license text</ExternalLink>
        </li>
        <li>
          <ExternalLink href="https://ffmpeg.org/download.html#get-sources">Download FFmpeg source</ExternalLink>
          {accountUrl !== '' && (
            <>
              {' '}
              (<ExternalLink href={`${accountUrl}/legal/ffmpeg-source/ffmpeg-n7.1.tar.gz`}>source of the macOS build</ExternalLink>)
            </>
          )}
        </li>
      </ul>
      <p className="small muted">
        You may use your own compatible FFmpeg build: put its <code>ffmpeg</code> and <code>ffprobe</code> beside{' '}
        <code>zelko-backend</code> (in <code>/usr/lib/zelko</code> for the installed package) and Zelko uses them instead.
      </p>
      <p className="small">Also shipped with Zelko:</p>
      <ul className="small legal-list">
        {COMPONENTS.map(([name, licence, url]) => (
          <li key={name}>
            {name} — <ExternalLink href={url}>{licence}</ExternalLink>
          </li>
        ))}
      </ul>
      <p className="small muted">
        Product analytics: none. This build contains no analytics service and sends no usage data, so there is no
        analytics provider and no analytics privacy policy to name.
      </p>
    </section>
  );
}

function PrivacySection() {
  return (
    <section className="settings-section">
      <h3 className="display settings-heading">PRIVACY</h3>
      <p className="small" data-testid="privacy-text">
        Nothing is reported: Zelko sends no usage reports, analytics or crash reports anywhere, so there is nothing to
        turn off or clear. Footage leaves this computer only when you analyse it with the AI service.
      </p>
    </section>
  );
}

function VersionSection({ user }: { user: User | null }) {
  const [channel, setChannel] = useState('beta');
  const [version, setVersion] = useState<string | null>(null);
  const [checking, setChecking] = useState<'idle' | 'checking' | 'current'>('idle');
  const feedback = buildSettings().feedbackEmail;
  useEffect(() => {
    const a = auth();
    if (a && user && !user.local) void a.releaseChannel(user.id).then(setChannel);
    if (!inDesktopShell()) {
      setVersion('dev');
    } else {
      invoke<string>('get_version')
        .then((v) => setVersion(typeof v === 'string' && v !== '' ? v : 'unknown'))
        .catch(() => setVersion('unknown'));
    }
  }, [user]);
  const check = async () => {
    setChecking('checking');
    const offer = await checkForUpdate();
    if (offer) {
      setChecking('idle');
      store.set({ updateOffer: offer });
    } else {
      setChecking('current');
    }
  };
  const upper = channel.toUpperCase();
  return (
    <section className="settings-section">
      <h3 className="display settings-heading">{upper}</h3>
      {feedback !== '' && (
        <button
          className="link-button"
          onClick={() => void openExternal(`mailto:${feedback}?subject=${encodeURIComponent('Zelko Beta Feedback')}`)}
        >
          Send Feedback
        </button>
      )}
      <div className="settings-row">
        <span className="muted" data-testid="version-line">
          {upper} v{version ?? '…'}
        </span>
        <button className="link-button" disabled={checking === 'checking'} onClick={() => void check()}>
          {checking === 'checking' ? 'Checking…' : checking === 'current' ? 'You’re up to date' : 'Check for updates'}
        </button>
      </div>
    </section>
  );
}

const closeSettings = () => store.set({ settingsOpen: false, settingsSection: null });

export function SettingsPanel() {
  const open = useApp((s) => s.settingsOpen);
  const user = useApp((s) => s.user);
  useEscapeToClose(open, closeSettings);
  if (!open) return null;
  const close = closeSettings;
  return (
    <div className="modal-backdrop" onClick={close}>
      <aside className="settings-panel panel" role="dialog" aria-label="Settings" onClick={(e) => e.stopPropagation()}>
        <div className="panel-head">
          <h2 className="display">SETTINGS</h2>
          <button className="icon-button" aria-label="Close" title="Close" onClick={close}>
            ×
          </button>
        </div>
        {user && !user.local && <AccountSection user={user} />}
        <AiSection />
        <UnitsSection />
        <StorageSection />
        <LegalSection />
        <PrivacySection />
        <VersionSection user={user} />
      </aside>
    </div>
  );
}
