// Build settings. The maker's auth and account services are reached only when
// a build names them (VITE_ZELKO_AUTH_URL, VITE_ZELKO_AUTH_KEY — the auth
// service's public client key — and VITE_ZELKO_ACCOUNT_URL at build time); by
// default all are empty and the interface signs nobody in, asks no account
// service, and reports nothing anywhere. VITE_ZELKO_FEEDBACK_EMAIL names the
// maker's feedback mailbox ("Send Feedback" is hidden without one).

export interface BuildSettings {
  authUrl: string;
  authKey: string;
  accountUrl: string;
  feedbackEmail: string;
}

export function buildSettings(env: Record<string, unknown> = import.meta.env): BuildSettings {
  const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
  return {
    authUrl: text(env.VITE_ZELKO_AUTH_URL),
    authKey: text(env.VITE_ZELKO_AUTH_KEY),
    accountUrl: text(env.VITE_ZELKO_ACCOUNT_URL).replace(/\/+$/, ''),
    feedbackEmail: text(env.VITE_ZELKO_FEEDBACK_EMAIL),
  };
}

// Sign-in exists only when both services (and the auth service's key) are
// configured.
export function accountsConfigured(settings: BuildSettings = buildSettings()): boolean {
  return settings.authUrl !== '' && settings.authKey !== '' && settings.accountUrl !== '';
}
