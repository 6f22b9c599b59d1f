// The settings panel's analysis section: which analyzer a new session uses,
// and the rider's own AI key. The desktop app keeps the key in the system's
// secret store; a plain browser page hands it to the local service for
// this run only.
import { useEffect, useRef, useState } from 'react';
import { getAiKeyStatus, setAiKey } from '../api/backend';
import { inDesktopShell, invoke } from '../api/bridge';
import { useApp } from '../state/store';
import { ANALYZER, readText, startingAnalyzer, writeText } from '../lib/persisted';

type KeyState = { has: boolean; source: string | null } | null;

async function readKeyState(): Promise<KeyState> {
  if (inDesktopShell()) return { has: await invoke<boolean>('has_ai_key'), source: 'app' };
  const s = await getAiKeyStatus();
  return { has: s.has_key, source: s.source };
}

export function AiSection() {
  // Without a choice of the rider's, the one a new session would start with.
  const [analyzer, setAnalyzer] = useState<'ai' | 'local'>(() => startingAnalyzer(readText(ANALYZER), false));
  const [keyState, setKeyState] = useState<KeyState>(null);
  const [draft, setDraft] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  // Opened from "Set an AI key": this section is shown and its field focused.
  const wanted = useApp((s) => s.settingsSection === 'ai');
  const ref = useRef<HTMLElement>(null);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!wanted) return;
    ref.current?.scrollIntoView({ block: 'start' });
    field.current?.focus();
  }, [wanted]);

  useEffect(() => {
    readKeyState()
      .then((state) => {
        setKeyState(state);
        if (readText(ANALYZER) === null) setAnalyzer(startingAnalyzer(null, state?.has ?? false));
      })
      .catch((e) => console.error('[settings] AI key state unreadable:', e instanceof Error ? e.message : e));
  }, []);

  const choose = (value: 'ai' | 'local') => {
    setAnalyzer(value);
    writeText(ANALYZER, value);
  };

  const save = async (key: string) => {
    setBusy(true);
    setMessage(null);
    try {
      if (inDesktopShell()) {
        const answer = await invoke<{ stored?: boolean }>('set_ai_key', { key });
        setKeyState({ has: key !== '', source: 'app' });
        setMessage({
          ok: true,
          text:
            key === ''
              ? 'Key removed.'
              : answer?.stored === false
                ? 'Key set for this run (no secret store to keep it in).'
                : 'Key saved in your keyring.',
        });
      } else {
        const s = await setAiKey(key);
        setKeyState({ has: s.has_key, source: s.source });
        setMessage({ ok: true, text: key === '' ? 'Key removed.' : 'Key set until the service stops.' });
      }
      setDraft('');
    } catch (e) {
      setMessage({ ok: false, text: e instanceof Error ? e.message : String(e) });
    } finally {
      setBusy(false);
    }
  };

  const status =
    keyState === null
      ? 'Loading...'
      : !keyState.has
        ? 'No key of yours is set.'
        : keyState.source === 'environment'
          ? 'Using the key this computer’s service was started with.'
          : 'Your key is set.';

  return (
    <section className="settings-section" ref={ref} data-testid="settings-ai">
      <h3 className="display settings-heading">ANALYSIS</h3>
      <div className="analyzer-choice settings-analyzer" role="radiogroup" aria-label="Analyze new sessions with">
        {(
          [
            ['ai', 'AI service', 'Best descriptions and stories; footage proxies are uploaded.'],
            ['local', 'This computer', 'Nothing leaves this computer; plainer descriptions.'],
          ] as const
        ).map(([value, label, hint]) => (
          <label key={value} className={analyzer === value ? 'chosen' : ''}>
            <input type="radio" name="settings-analyzer" checked={analyzer === value} onChange={() => choose(value)} />
            <span>
              <b>{label}</b>
              <span className="muted small"> {hint}</span>
            </span>
          </label>
        ))}
      </div>
      <div className="settings-row">
        <span className="muted">Your AI key</span>
        <span data-testid="ai-key-status">{status}</span>
      </div>
      <div className="settings-key-row">
        <input
          type="password"
          autoComplete="off"
          placeholder={keyState?.has ? 'Paste a new key to replace it' : 'Paste your Gemini API key'}
          aria-label="AI key"
          ref={field}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
        />
        <button className="button primary small" disabled={busy || draft.trim() === ''} onClick={() => void save(draft.trim())}>
          {keyState?.has ? 'Replace key' : 'Save key'}
        </button>
        {keyState?.has && keyState.source !== 'environment' && (
          <button className="button small" disabled={busy} onClick={() => void save('')}>
            Remove key
          </button>
        )}
      </div>
      {message && <p className={message.ok ? 'lime small' : 'error-text small'}>{message.text}</p>}
    </section>
  );
}
