// Build settings. The maker's auth and account services are reached only when
// a build names them (VITE_ZELKO_AUTH_URL, VITE_ZELKO_ACCOUNT_URL at build
// time); by default both are empty and the interface signs nobody in, asks
// no account service, and reports nothing anywhere.

export interface BuildSettings {
  authUrl: string;
  accountUrl: string;
}

export function buildSettings(env: Record<string, unknown> = import.meta.env): BuildSettings {
  const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
  return { authUrl: text(env.VITE_ZELKO_AUTH_URL), accountUrl: text(env.VITE_ZELKO_ACCOUNT_URL) };
}

// Sign-in exists only when both services are configured.
export function accountsConfigured(settings: BuildSettings = buildSettings()): boolean {
  return settings.authUrl !== '' && settings.accountUrl !== '';
}
