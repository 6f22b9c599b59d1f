// Sign-in with the auth service (e-mail and password, or Google through the
// PKCE code flow), kept across launches in the secure store, and the account
// operations of the settings panel. Tokens are never logged and never put in
// an address of ours.
import type { Session, SupabaseClient, User as AuthUser } from '@supabase/supabase-js';
import { AccountClient } from './account';
import { inDesktopShell, invoke } from './bridge';
import { accountsConfigured, buildSettings, type BuildSettings } from './config';
import {
  defaultSecureStore,
  persistTokenPair,
  readTokenPair,
  removeTokenPair,
  type SecureStore,
} from './secureStore';

export interface SignedInUser {
  id: string;
  email: string | null;
  provider: string;
}

export type SessionChange = 'signed-in' | 'signed-out' | 'other';

export interface AuthOptions {
  url: string;
  key: string;
  store: SecureStore;
  // Where the auth service sends the browser back after a Google sign-in.
  callbackUrl: string;
  fetch?: typeof fetch;
  // Opens an address outside the app (the default browser), or goes there.
  openExternal?: (url: string) => Promise<void>;
}

export function userOf(u: AuthUser | null | undefined): SignedInUser | null {
  if (!u) return null;
  const provider = (u.app_metadata as { provider?: unknown } | undefined)?.provider;
  return { id: u.id, email: u.email ?? null, provider: typeof provider === 'string' ? provider : 'email' };
}

function messageOf(e: unknown, fallback: string): string {
  if (e && typeof e === 'object' && 'message' in e) {
    const m = (e as { message?: unknown }).message;
    if (typeof m === 'string' && m.trim() !== '') return m;
  }
  return fallback;
}

// A failure the auth service answered (as opposed to no answer at all).
function refusedByService(e: unknown): boolean {
  const status = (e as { status?: unknown } | null)?.status;
  return typeof status === 'number' && status >= 400 && status < 500;
}

export class Auth {
  private readonly store: SecureStore;
  private client: Promise<SupabaseClient> | null = null;

  constructor(private readonly options: AuthOptions) {
    this.store = options.store;
  }

  // The auth client, loaded on first use: builds without sign-in never load
  // its code.
  c(): Promise<SupabaseClient> {
    const options = this.options;
    this.client ??= import('@supabase/supabase-js').then(({ createClient }) =>
      createClient(options.url, options.key, {
        auth: {
          flowType: 'pkce',
          storage: options.store,
          storageKey: 'zelko-auth',
          persistSession: true,
          autoRefreshToken: true,
          detectSessionInUrl: false,
        },
        global: options.fetch ? { fetch: options.fetch } : undefined,
      }),
    );
    return this.client;
  }

  private async persist(session: Session | null | undefined): Promise<void> {
    if (session?.access_token && session.refresh_token) {
      await persistTokenPair(this.store, { access_token: session.access_token, refresh_token: session.refresh_token });
    }
  }

  // The signed-in user at start-up, or none (a stored pair that no longer
  // works is removed).
  async restore(): Promise<SignedInUser | null> {
    try {
      const client = await this.c();
      const { data } = await client.auth.getSession();
      if (data.session) {
        // The record may be out of date (the account ended, the sign-in
        // revoked elsewhere): ask the service; without an answer, go on.
        const { data: checked, error } = await client.auth.getUser();
        if (error && refusedByService(error)) {
          await client.auth.signOut({ scope: 'local' }).catch(() => {});
          await removeTokenPair(this.store);
          return null;
        }
        await this.persist(data.session);
        return userOf(checked.user ?? data.session.user);
      }
      const pair = await readTokenPair(this.store);
      if (!pair) return null;
      const { data: set, error } = await client.auth.setSession(pair);
      if (error || !set.session) {
        await removeTokenPair(this.store);
        return null;
      }
      await this.persist(set.session);
      return userOf(set.session.user);
    } catch (e) {
      console.error('[auth] restoring the sign-in failed:', messageOf(e, 'unknown error'));
      await removeTokenPair(this.store).catch(() => {});
      return null;
    }
  }

  // Session events of the client: the pair follows them, then the listener.
  subscribe(listener: (change: SessionChange, user: SignedInUser | null) => void): () => void {
    let stopped = false;
    let unsubscribe = () => {};
    void this.c().then((client) => {
      if (stopped) return;
      const { data } = client.auth.onAuthStateChange((event, session) => {
        // No calls back into the client from here: it holds its lock.
        void (async () => {
          if ((event === 'SIGNED_IN' || event === 'TOKEN_REFRESHED') && session) await this.persist(session);
          if (event === 'SIGNED_OUT') await removeTokenPair(this.store);
          const change: SessionChange =
            event === 'SIGNED_IN' ? 'signed-in' : event === 'SIGNED_OUT' ? 'signed-out' : 'other';
          listener(change, userOf(session?.user));
        })().catch((e) => console.error('[auth] session change failed:', messageOf(e, 'unknown error')));
      });
      unsubscribe = () => data.subscription.unsubscribe();
    });
    return () => {
      stopped = true;
      unsubscribe();
    };
  }

  async signIn(email: string, password: string): Promise<SignedInUser> {
    const { data, error } = await (await this.c()).auth.signInWithPassword({ email: email.trim(), password });
    if (error || !data.session) throw new Error(messageOf(error, 'Sign in failed'));
    await this.persist(data.session);
    const user = userOf(data.session.user);
    if (!user) throw new Error('Sign in failed');
    return user;
  }

  async signUp(email: string, password: string): Promise<void> {
    const { error } = await (await this.c()).auth.signUp({
      email: email.trim(),
      password,
      options: { emailRedirectTo: this.options.callbackUrl },
    });
    if (error) throw new Error(messageOf(error, 'Sign up failed'));
  }

  async sendPasswordReset(email: string): Promise<void> {
    const { error } = await (await this.c()).auth.resetPasswordForEmail(email.trim(), {
      redirectTo: this.options.callbackUrl,
    });
    if (error) throw new Error(messageOf(error, 'Failed to send reset link'));
  }

  // Asks for the Google sign-in address and opens it; the sign-in completes
  // through the callback.
  async signInWithGoogle(): Promise<void> {
    const { data, error } = await (await this.c()).auth.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: this.options.callbackUrl, skipBrowserRedirect: true },
    });
    if (error || !data.url) throw new Error(messageOf(error, 'Google sign in failed'));
    const open = this.options.openExternal ?? (async (url: string) => window.location.assign(url));
    await open(data.url);
  }

  // A zelko://auth/callback link (or the page address after a browser
  // sign-in): the session it brings, or none. Other links: none.
  async completeCallback(link: string): Promise<SignedInUser | null> {
    if (!link.includes('auth/callback')) return null;
    try {
      const url = new URL(link);
      const code = url.searchParams.get('code');
      let session: Session | null = null;
      if (code) {
        const { data, error } = await (await this.c()).auth.exchangeCodeForSession(code);
        if (error) {
          console.error('Code exchange failed:', error.message);
          return null;
        }
        session = data.session;
      } else {
        const fragment = new URLSearchParams(url.hash.replace(/^#/, ''));
        const access_token = fragment.get('access_token');
        const refresh_token = fragment.get('refresh_token');
        if (!access_token || !refresh_token) return null;
        const { data, error } = await (await this.c()).auth.setSession({ access_token, refresh_token });
        if (error) {
          console.error('Session set failed:', error.message);
          return null;
        }
        session = data.session;
      }
      await this.persist(session);
      return userOf(session?.user);
    } catch (e) {
      console.error('Auth callback handling failed:', messageOf(e, 'unknown error'));
      return null;
    }
  }

  async signOut(): Promise<void> {
    try {
      await (await this.c()).auth.signOut();
    } finally {
      await removeTokenPair(this.store);
    }
  }

  async changePassword(password: string): Promise<void> {
    const { error } = await (await this.c()).auth.updateUser({ password });
    if (error) throw new Error(messageOf(error, 'Password update failed'));
  }

  async deleteAccount(): Promise<void> {
    const { error } = await (await this.c()).rpc('delete_user');
    if (error) throw new Error(messageOf(error, 'Account deletion failed'));
    await (await this.c()).auth.signOut({ scope: 'local' }).catch(() => {});
    await removeTokenPair(this.store);
  }

  // The rider's release channel ("beta" without a row or value); throws
  // when it cannot be read.
  async fetchReleaseChannel(userId: string): Promise<string> {
    const { data, error } = await (await this.c())
      .from('profiles')
      .select('release_channel')
      .eq('user_id', userId)
      .maybeSingle();
    if (error) throw new Error(error.message);
    const channel = (data as { release_channel?: unknown } | null)?.release_channel;
    return typeof channel === 'string' && channel !== '' ? channel : 'beta';
  }

  // The same, "beta" when it cannot be read.
  async releaseChannel(userId: string): Promise<string> {
    try {
      return await this.fetchReleaseChannel(userId);
    } catch {
      return 'beta';
    }
  }

  // The current access token (refreshed by the client when due), or none.
  async accessToken(): Promise<string | null> {
    try {
      const { data } = await (await this.c()).auth.getSession();
      return data.session?.access_token ?? null;
    } catch {
      return null;
    }
  }

  // The stored access token as it is, without a refresh.
  async tokenForDownload(): Promise<string | null> {
    try {
      return (await readTokenPair(this.store))?.access_token ?? null;
    } catch {
      return null;
    }
  }

  async refreshedToken(): Promise<string | null> {
    const { data, error } = await (await this.c()).auth.refreshSession();
    if (error) throw error;
    return data.session?.access_token ?? null;
  }
}

// ------------------------------------------------- the app's one instance

export function callbackAddress(): string {
  return inDesktopShell() ? 'zelko://auth/callback' : `${window.location.origin}/auth/callback`;
}

// Opens an address in the default browser (the shell), else a new window.
export async function openExternal(url: string): Promise<void> {
  if (inDesktopShell()) {
    try {
      await invoke('open_url', { url });
      return;
    } catch (e) {
      console.error('[shell] open_url failed:', e instanceof Error ? e.message : e);
    }
  }
  window.open(url, '_blank', 'noopener');
}

let instance: Auth | null = null;
let account: AccountClient | null = null;

export function auth(settings: BuildSettings = buildSettings()): Auth | null {
  if (!accountsConfigured(settings)) return null;
  if (!instance) {
    instance = new Auth({
      url: settings.authUrl,
      key: settings.authKey,
      store: defaultSecureStore(),
      callbackUrl: callbackAddress(),
      openExternal: inDesktopShell() ? openExternal : undefined,
    });
  }
  return instance;
}

export function accountClient(settings: BuildSettings = buildSettings()): AccountClient | null {
  const a = auth(settings);
  if (!a) return null;
  if (!account) {
    // A failed refresh is logged by the client and means no token.
    account = new AccountClient(settings.accountUrl, { token: () => a.accessToken(), refresh: () => a.refreshedToken() });
  }
  return account;
}

// The current access token for the backend's requests; none without one.
export async function currentAccessToken(): Promise<string | null> {
  return (await auth()?.accessToken()) ?? null;
}
