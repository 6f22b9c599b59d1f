// The auth service double driven by the auth service's own JavaScript
// client (supabase-js): every route the interface relies on answers as the
// client expects — sign-up and confirmation, password and refresh-token
// grants with rotation, the user and password change, the profiles table,
// the Google sign-in with its PKCE code exchange, delete_user and sign-out.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { paths, startAnnouncing, stopChild } from './support.mjs';

// Node 20 has no WebSocket; the client builds (and never opens) a realtime channel.
globalThis.WebSocket ??= class {};
const { createClient } = await import('@supabase/supabase-js');

function memoryStorage() {
  const items = new Map();
  return { getItem: async (k) => items.get(k) ?? null, setItem: async (k, v) => void items.set(k, v), removeItem: async (k) => void items.delete(k) };
}

describe('auth double, driven by supabase-js', () => {
  let double;
  let base;
  const client = () =>
    createClient(base, 'test-anon-key', {
      auth: { flowType: 'pkce', storage: memoryStorage(), persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    });
  const control = (path, body) => fetch(`${base}/_control/${path}`, { method: 'POST', body: JSON.stringify(body) });

  before(async () => {
    double = await startAnnouncing(paths.authDouble, ['--port', '0', '--google-user', 'rider@gmail.test'], process.env, /listening on (\d+)/);
    base = `http://127.0.0.1:${double.port}`;
  });
  after(() => stopChild(double?.child));

  test('sign-up, confirmation, sign-in, refresh with rotation, password change, profile, sign-out', async () => {
    const c = client();
    const weak = await c.auth.signUp({ email: 'new@example.com', password: 'abc' });
    assert.match(weak.error?.message ?? '', /at least 6 characters/);
    const up = await c.auth.signUp({ email: 'new@example.com', password: 'secret1' });
    assert.equal(up.error, null);
    assert.equal(up.data.session, null);
    assert.equal(up.data.user?.email, 'new@example.com');

    const early = await c.auth.signInWithPassword({ email: 'new@example.com', password: 'secret1' });
    assert.equal(early.error?.message, 'Email not confirmed');
    await control('confirm', { email: 'new@example.com' });
    const wrong = await c.auth.signInWithPassword({ email: 'new@example.com', password: 'nope123' });
    assert.equal(wrong.error?.message, 'Invalid login credentials');
    const ok = await c.auth.signInWithPassword({ email: 'NEW@example.com', password: 'secret1' });
    assert.equal(ok.error, null);
    const first = ok.data.session;
    assert.equal(first.user.app_metadata.provider, 'email');
    assert.equal(first.access_token.split('.').length, 3);

    const user = await c.auth.getUser();
    assert.equal(user.data.user?.email, 'new@example.com');

    const refreshed = await c.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, first.refresh_token);
    // A used refresh token is refused.
    const other = client();
    const replay = await other.auth.refreshSession({ refresh_token: first.refresh_token });
    assert.match(replay.error?.message ?? '', /Refresh Token Not Found/);

    assert.equal((await c.auth.updateUser({ password: 'secret2' })).error, null);
    assert.equal((await client().auth.signInWithPassword({ email: 'new@example.com', password: 'secret2' })).error, null);

    const none = await c.from('profiles').select('release_channel').eq('user_id', user.data.user.id).maybeSingle();
    assert.equal(none.error, null);
    assert.equal(none.data, null);
    await control('profiles', { email: 'new@example.com', release_channel: 'alpha' });
    const row = await c.from('profiles').select('release_channel').eq('user_id', user.data.user.id).maybeSingle();
    assert.equal(row.data?.release_channel, 'alpha');

    const current = (await c.auth.getSession()).data.session;
    assert.equal((await c.auth.signOut()).error, null);
    assert.match((await client().auth.refreshSession({ refresh_token: current.refresh_token })).error?.message ?? '', /Not Found/);
  });

  test('Google sign-in: the sign-in page returns a code that only the starting client can exchange, once', async () => {
    const c = client();
    const { data, error } = await c.auth.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: 'zelko://auth/callback', skipBrowserRedirect: true },
    });
    assert.equal(error, null);
    const page = await fetch(data.url, { redirect: 'manual' });
    assert.equal(page.status, 302);
    const back = new URL(page.headers.get('location'));
    assert.equal(`${back.protocol}//${back.host}${back.pathname}`, 'zelko://auth/callback');
    const code = back.searchParams.get('code');

    const stranger = client();
    const refused = await stranger.auth.exchangeCodeForSession(code).catch((e) => ({ error: e }));
    assert.ok(refused.error, 'a client without the verifier cannot exchange the code');

    // A verifier that does not match the challenge is refused by the service.
    const forged = await fetch(`${base}/auth/v1/token?grant_type=pkce`, {
      method: 'POST',
      headers: { apikey: 'test-anon-key', 'Content-Type': 'application/json' },
      body: JSON.stringify({ auth_code: code, code_verifier: 'not-the-verifier' }),
    });
    assert.equal(forged.status, 400);
    assert.equal((await forged.json()).error_code, 'bad_code_verifier');

    // A fresh sign-in; its code is exchanged by the client that started it.
    const { data: d2 } = await c.auth.signInWithOAuth({ provider: 'google', options: { redirectTo: 'zelko://auth/callback', skipBrowserRedirect: true } });
    const code2 = new URL((await fetch(d2.url, { redirect: 'manual' })).headers.get('location')).searchParams.get('code');
    const exchanged = await c.auth.exchangeCodeForSession(code2);
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.session.user.email, 'rider@gmail.test');
    assert.equal(exchanged.data.session.user.app_metadata.provider, 'google');
    const again = await c.auth.exchangeCodeForSession(code2).catch((e) => ({ error: e }));
    assert.ok(again.error, 'a code works once');

    const evil = await fetch(`${base}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent('https://evil.example/')}&code_challenge=x`, { redirect: 'manual' });
    assert.equal(evil.status, 400);
  });

  test('delete_user removes the account; calls without the public key are refused', async () => {
    await control('users', { email: 'gone@example.com', password: 'secret1' });
    const c = client();
    assert.equal((await c.auth.signInWithPassword({ email: 'gone@example.com', password: 'secret1' })).error, null);
    assert.equal((await c.rpc('delete_user')).error, null);
    assert.equal((await client().auth.signInWithPassword({ email: 'gone@example.com', password: 'secret1' })).error?.message, 'Invalid login credentials');
    const state = await (await fetch(`${base}/_control/state`)).json();
    assert.ok(!state.accounts.some((a) => a.email === 'gone@example.com'));

    const bare = await fetch(`${base}/auth/v1/token?grant_type=password`, { method: 'POST', body: '{}' });
    assert.equal(bare.status, 401);
  });
});
