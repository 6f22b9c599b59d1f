// The settings panel's account section: the address, changing the password
// (e-mail accounts), signing out and deleting the account.
import { useEffect, useRef, useState } from 'react';
import { auth } from '../api/auth';
import { showSignIn, type User } from '../state/store';
import { deleteConfirmed, newPasswordProblem } from '../lib/passwords';

function ChangePassword({ onDone }: { onDone: () => void }) {
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const update = async () => {
    const problem = newPasswordProblem(password, confirm);
    if (problem) return setError(problem);
    setError(null);
    setBusy(true);
    try {
      await auth()?.changePassword(password);
      setDone(true);
      setPassword('');
      setConfirm('');
      timer.current = setTimeout(onDone, 2000);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="settings-subform">
      <label className="field">
        New password
        <input type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
      </label>
      <label className="field">
        Confirm password
        <input type="password" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
      </label>
      {error && <div className="error-box">{error}</div>}
      {done && <div className="lime">Password updated successfully</div>}
      <div className="settings-buttons">
        <button className="button primary small" disabled={busy} onClick={() => void update()}>
          {busy ? 'Updating...' : 'Update'}
        </button>
        <button className="button small" onClick={onDone}>
          Cancel
        </button>
      </div>
    </div>
  );
}

function DeleteAccount({ onCancel }: { onCancel: () => void }) {
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    if (!deleteConfirmed(typed)) return;
    setBusy(true);
    setError(null);
    try {
      await auth()?.deleteAccount();
      showSignIn();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setBusy(false);
    }
  };
  return (
    <div className="settings-subform">
      <p className="small">
        This permanently deletes your account and all data. Type <b className="white">DELETE</b> to confirm.
      </p>
      <input placeholder="Type DELETE" value={typed} onChange={(e) => setTyped(e.target.value)} aria-label="Type DELETE" />
      {error && <div className="error-box">{error}</div>}
      <div className="settings-buttons">
        <button className="button danger small" disabled={busy || !deleteConfirmed(typed)} onClick={() => void remove()}>
          {busy ? 'Deleting...' : 'Confirm delete'}
        </button>
        <button
          className="button small"
          onClick={() => {
            setTyped('');
            setError(null);
            onCancel();
          }}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}

export function AccountSection({ user }: { user: User }) {
  const [open, setOpen] = useState<'none' | 'password' | 'delete'>('none');
  const [signingOut, setSigningOut] = useState(false);
  const signOut = async () => {
    setSigningOut(true);
    try {
      await auth()?.signOut();
    } catch (e) {
      console.error('[auth] sign-out failed:', e instanceof Error ? e.message : e);
    }
    showSignIn();
  };
  return (
    <section className="settings-section">
      <h3 className="display settings-heading">ACCOUNT</h3>
      <div className="settings-row">
        <span className="muted">Email</span>
        <span className="settings-email">{user.email}</span>
      </div>
      {user.provider !== 'google' && open !== 'password' && (
        <button className="link-button" onClick={() => setOpen('password')}>
          Change password
        </button>
      )}
      {open === 'password' && <ChangePassword onDone={() => setOpen('none')} />}
      <div className="settings-buttons">
        <button className="button small" disabled={signingOut} onClick={() => void signOut()}>
          Sign out
        </button>
        {open !== 'delete' && (
          <button className="link-button danger-link" onClick={() => setOpen('delete')}>
            Delete account
          </button>
        )}
      </div>
      {open === 'delete' && <DeleteAccount onCancel={() => setOpen('none')} />}
    </section>
  );
}
