import { afterEach, describe, expect, it, vi } from 'vitest';
import { Auth } from './auth';
import { readTokenPair, type SecureStore } from './secureStore';
import { fakeFetch, json, type SentRequest } from '../testing/fakes';

const b64 = (o: unknown) => Buffer.from(JSON.stringify(o)).toString('base64url');
const now = () => Math.floor(Date.now() / 1000);
function jwt(sub: string, expiresIn: number, n = 1) {
  return `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ sub, exp: now() + expiresIn, n, role: 'authenticated' })}.sig`;
}
const user = { id: 'u1', email: 'rider@example.com', aud: 'authenticated', app_metadata: { provider: 'email' }, user_metadata: {} };
const session = (access: string, refresh: string) => ({
  access_token: access,
  refresh_token: refresh,
  token_type: 'bearer',
  expires_in: 3600,
  expires_at: now() + 3600,
  user,
});

function memoryStore(initial: Record<string, string> = {}): SecureStore & { items: Record<string, string> } {
  const items = { ...initial };
  return {
    items,
    getItem: async (k) => items[k] ?? null,
    setItem: async (k, v) => void (items[k] = v),
    removeItem: async (k) => void delete items[k],
  };
}

function makeAuth(handler: (req: SentRequest) => Response, store = memoryStore(), opened: string[] = []) {
  const f = fakeFetch((req) => handler(req));
  const a = new Auth({
    url: 'https://auth.example',
    key: 'pk',
    store,
    callbackUrl: 'zelko://auth/callback',
    fetch: f.fetch as unknown as typeof fetch,
    openExternal: async (url) => void opened.push(url),
  });
  return { a, store, sent: f.sent };
}

const route = (req: SentRequest) => new URL(req.url).pathname + new URL(req.url).search;

// Node 20 has no WebSocket; the client builds (and never opens) a realtime
// channel, which a browser gives one.
vi.stubGlobal('WebSocket', class {});

afterEach(() => vi.restoreAllMocks());

describe('sign-in and the token pair', () => {
  it('a password sign-in keeps the pair; sign-out removes it and tells the service', async () => {
    const access = jwt('u1', 3600);
    const { a, store, sent } = makeAuth((req) => {
      if (route(req) === '/auth/v1/token?grant_type=password') return json(session(access, 'r1'));
      if (route(req).startsWith('/auth/v1/logout')) return new Response(null, { status: 204 });
      return json({ msg: 'unexpected' }, 500);
    });
    const u = await a.signIn('  rider@example.com ', 'secret1');
    expect(u).toEqual({ id: 'u1', email: 'rider@example.com', provider: 'email' });
    expect(sent[0].body).toMatchObject({ email: 'rider@example.com', password: 'secret1' });
    expect(await readTokenPair(store)).toEqual({ access_token: access, refresh_token: 'r1' });
    await a.signOut();
    expect(await readTokenPair(store)).toBeNull();
    expect(sent.some((r) => route(r).startsWith('/auth/v1/logout') && r.headers.authorization === `Bearer ${access}`)).toBe(true);
  });

  it('a wrong password gives the service message and keeps nothing', async () => {
    const { a, store } = makeAuth(() => json({ code: 400, error_code: 'invalid_credentials', msg: 'Invalid login credentials' }, 400));
    await expect(a.signIn('rider@example.com', 'nope99')).rejects.toThrow('Invalid login credentials');
    expect(await readTokenPair(store)).toBeNull();
  });

  it('restores a stored pair and keeps the refreshed one', async () => {
    const stale = jwt('u1', -60);
    const fresh = jwt('u1', 3600, 2);
    const { a, store, sent } = makeAuth((req) => {
      if (route(req) === '/auth/v1/token?grant_type=refresh_token') return json(session(fresh, 'r2'));
      if (route(req) === '/auth/v1/user') return json(user);
      return json({ msg: 'unexpected' }, 500);
    }, memoryStore({ access_token: stale, refresh_token: 'r1' }));
    expect(await a.restore()).toMatchObject({ id: 'u1', email: 'rider@example.com' });
    expect(sent.find((r) => route(r).includes('refresh_token'))?.body).toEqual({ refresh_token: 'r1' });
    expect(await readTokenPair(store)).toEqual({ access_token: fresh, refresh_token: 'r2' });
  });

  it('a stored pair whose refresh token was revoked leads to no user and no stored pair', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { a, store } = makeAuth(
      () => json({ code: 400, error_code: 'refresh_token_not_found', msg: 'Invalid Refresh Token: Refresh Token Not Found' }, 400),
      memoryStore({ access_token: jwt('u1', -60), refresh_token: 'revoked' }),
    );
    expect(await a.restore()).toBeNull();
    expect(await readTokenPair(store)).toBeNull();
    expect(Object.keys(store.items).filter((k) => !k.endsWith('code-verifier'))).toEqual([]);
    expect(log.mock.calls.flat().join(' ')).not.toContain('revoked');
  });

  it('a half pair is no sign-in', async () => {
    const { a, sent } = makeAuth(() => json({}, 500), memoryStore({ access_token: jwt('u1', 3600) }));
    expect(await a.restore()).toBeNull();
    expect(sent).toHaveLength(0);
  });

  it('a Google callback exchanges its code with the verifier of the sign-in that started it', async () => {
    const access = jwt('u1', 3600);
    const opened: string[] = [];
    const { a, store, sent } = makeAuth(
      (req) => (route(req) === '/auth/v1/token?grant_type=pkce' ? json(session(access, 'r9')) : json({}, 500)),
      memoryStore(),
      opened,
    );
    await a.signInWithGoogle();
    const authorize = new URL(opened[0]);
    expect(authorize.pathname).toBe('/auth/v1/authorize');
    expect(authorize.searchParams.get('provider')).toBe('google');
    expect(authorize.searchParams.get('redirect_to')).toBe('zelko://auth/callback');
    const challenge = authorize.searchParams.get('code_challenge')!;

    expect(await a.completeCallback('zelko://open?code=abc')).toBeNull();
    expect(sent).toHaveLength(0);

    const u = await a.completeCallback('zelko://auth/callback?code=abc');
    expect(u?.id).toBe('u1');
    const body = sent[0].body as { auth_code: string; code_verifier: string };
    expect(body.auth_code).toBe('abc');
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(body.code_verifier));
    expect(Buffer.from(digest).toString('base64url')).toBe(challenge);
    expect(await readTokenPair(store)).toEqual({ access_token: access, refresh_token: 'r9' });
  });
});
