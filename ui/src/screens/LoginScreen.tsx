// The sign-in panel of builds with an account service: sign in, create an
// account, reset a password, and the check-your-e-mail note. Switching forms
// keeps the address and clears the rest.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { auth } from '../api/auth';
import { Logo } from '../components/chrome';
import { signedIn } from '../state/account';
import { signUpProblem } from '../lib/passwords';

type Form = 'login' | 'signup' | 'forgot' | 'check-email';

const HEADINGS: Record<Form, [string, string]> = {
  login: ['SIGN IN', 'Welcome back'],
  signup: ['CREATE ACCOUNT', 'Start editing for free'],
  forgot: ['RESET PASSWORD', "We'll send you a reset link"],
  'check-email': ['CHECK YOUR EMAIL', ''],
};

function GoogleMark() {
  return (
    <svg width="18" height="18" viewBox="0 0 48 48" aria-hidden="true">
      <path fill="#FFC107" d="M43.6 20.5H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.2-.1-2.4-.4-3.5z" />
      <path fill="#FF3D00" d="M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z" />
      <path fill="#4CAF50" d="M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2C29.2 35.1 26.7 36 24 36c-5.2 0-9.6-3.3-11.3-8l-6.5 5C9.5 39.6 16.2 44 24 44z" />
      <path fill="#1976D2" d="M43.6 20.5H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C37 39.2 44 34 44 24c0-1.2-.1-2.4-.4-3.5z" />
    </svg>
  );
}

function MailIcon() {
  return (
    <svg width="48" height="48" viewBox="0 0 24 24" aria-hidden="true" className="mail-icon">
      <path fill="none" stroke="var(--neon-cyan)" strokeWidth="1.5" d="M3 5.5h18v13H3z M3 6l9 7 9-7" />
    </svg>
  );
}

export function LoginScreen() {
  const [form, setForm] = useState<Form>('login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [sentTo, setSentTo] = useState('');
  const emailRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (form === 'login') emailRef.current?.focus();
  }, [form]);

  const switchTo = (next: Form) => {
    setForm(next);
    setError(null);
    setPassword('');
    setConfirm('');
  };
  const a = auth();
  const address = email.trim();

  const run = async (work: () => Promise<void>, fallback: string) => {
    setError(null);
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : fallback);
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!a || busy) return;
    if (form === 'login') {
      if (!address || !password) return;
      void run(async () => signedIn(await a.signIn(address, password)), 'Sign in failed');
    } else if (form === 'signup') {
      if (!address || !password || !confirm) return;
      const problem = signUpProblem(password, confirm);
      if (problem) {
        setError(problem);
        return;
      }
      void run(async () => {
        await a.signUp(address, password);
        setSentTo(address);
        switchTo('check-email');
      }, 'Sign up failed');
    } else if (form === 'forgot') {
      if (!address) return;
      void run(async () => {
        await a.sendPasswordReset(address);
        setSentTo(address);
        switchTo('check-email');
      }, 'Failed to send reset link');
    } else {
      switchTo('login');
    }
  };

  const google = () => {
    if (!a) return;
    void run(() => a.signInWithGoogle(), 'Google sign in failed');
  };

  const [heading, sub] = HEADINGS[form];
  const needed =
    form === 'login' ? [address, password] : form === 'signup' ? [address, password, confirm] : form === 'forgot' ? [address] : [];
  const disabled = busy || needed.some((v) => v === '');
  const label =
    form === 'login'
      ? busy ? 'Signing in...' : 'Sign In'
      : form === 'signup'
        ? busy ? 'Creating account...' : 'Create Account'
        : form === 'forgot'
          ? busy ? 'Sending...' : 'Send Reset Link'
          : 'Back to Sign In';

  return (
    <div className="screen centered login-screen">
      <div className="login-logo">
        <Logo size={72} />
      </div>
      <form className="login-panel panel" onSubmit={submit} aria-label={heading}>
        <h1 className="display login-heading">{heading}</h1>
        {form === 'check-email' ? (
          <div className="check-email">
            <MailIcon />
            <p>
              We sent a verification link to <b>{sentTo}</b>.
              <br />
              Click the link to continue.
            </p>
          </div>
        ) : (
          <p className="muted login-sub">{sub}</p>
        )}
        {form !== 'check-email' && (
          <label className="field">
            Email address
            <input
              ref={emailRef}
              type="email"
              autoComplete="email"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
        )}
        {(form === 'login' || form === 'signup') && (
          <label className="field">
            Password
            <input
              type="password"
              autoComplete={form === 'login' ? 'current-password' : 'new-password'}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
        )}
        {form === 'signup' && (
          <label className="field">
            Confirm password
            <input type="password" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
          </label>
        )}
        {error && (
          <div className="error-box" role="alert">
            {error}
          </div>
        )}
        <button type="submit" className="button primary login-main" disabled={form === 'check-email' ? false : disabled}>
          {label}
        </button>
        {form === 'login' && (
          <>
            <div className="login-divider">
              <span>or</span>
            </div>
            <button type="button" className="button google-button" onClick={google} disabled={busy}>
              <GoogleMark /> Continue with Google
            </button>
            <p className="login-links">
              Don't have an account?{' '}
              <button type="button" className="link-button" onClick={() => switchTo('signup')}>
                Sign up
              </button>
            </p>
            <p className="login-links">
              <button type="button" className="link-button" onClick={() => switchTo('forgot')}>
                Forgot password?
              </button>
            </p>
          </>
        )}
        {form === 'signup' && (
          <p className="login-links">
            Already have an account?{' '}
            <button type="button" className="link-button" onClick={() => switchTo('login')}>
              Sign in
            </button>
          </p>
        )}
        {form === 'forgot' && (
          <p className="login-links">
            Back to{' '}
            <button type="button" className="link-button" onClick={() => switchTo('login')}>
              sign in
            </button>
          </p>
        )}
      </form>
    </div>
  );
}
