import { describe, expect, it, vi } from 'vitest';
import { AccountClient, AccountError, failureMessage } from './account';
import { fakeFetch, json, text } from '../testing/fakes';

function client(handler: Parameters<typeof fakeFetch>[0], tokens = { now: 'old', fresh: 'new' as string | null }) {
  const f = fakeFetch(handler);
  const refresh = vi.fn(async () => tokens.fresh);
  const c = new AccountClient('https://acct.example', {
    token: async () => tokens.now,
    refresh,
    fetch: f.fetch as unknown as typeof fetch,
  });
  return { c, sent: f.sent, refresh };
}

describe('account service requests', () => {
  it('sends the bearer token and JSON headers, and gives the decoded body', async () => {
    const { c, sent } = client(() => json({ tracks: [{ id: 't1' }] }));
    expect(await c.listWorkerMusic()).toEqual({ tracks: [{ id: 't1' }] });
    expect(sent[0].url).toBe('https://acct.example/api/music/library?scope=shared');
    expect(sent[0].headers.authorization).toBe('Bearer old');
    expect(sent[0].headers['content-type']).toBe('application/json');
  });

  it('answers a 401 by refreshing once and sending the same request again', async () => {
    const { c, sent, refresh } = client((_req, n) => (n === 1 ? json({ error: 'unauthorized' }, 401) : json({ ok: true })));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await c.logFailure(null, 'upload', 'boom')).toEqual({ ok: true });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(sent.map((r) => r.headers.authorization)).toEqual(['Bearer old', 'Bearer new']);
    expect(sent[1].body).toEqual({ session_id: null, error_category: 'upload', error_message: 'boom' });
    // The log names the route, never a token.
    expect(warn.mock.calls.flat().join(' ')).toContain('401 on /api/failures/log');
    expect(warn.mock.calls.flat().join(' ')).not.toMatch(/old|new/);
    warn.mockRestore();
  });

  it('fails with the status when the retry is refused too', async () => {
    const { c, sent } = client(() => json({ error: 'unauthorized', detail: 'token expired' }, 401));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failure = await c.listWorkerMusic().catch((e) => e);
    expect(failure).toBeInstanceOf(AccountError);
    expect(failure.status).toBe(401);
    expect(failure.message).toBe('unauthorized: token expired');
    expect(sent).toHaveLength(2);
  });

  it.each([
    ['no token at all', { now: '' as string, fresh: 'new' }, 'Not authenticated', 0],
    ['no token after the refresh', { now: 'old', fresh: null }, 'Session expired — please sign in again', 1],
  ])('%s', async (_name, tokens, message, requests) => {
    const { c, sent } = client(() => json({}, 401), tokens as { now: string; fresh: string | null });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(c.listWorkerMusic()).rejects.toThrow(message);
    expect(sent).toHaveLength(requests);
  });

  it.each([
    ['error and detail', 400, { error: 'bad scope', detail: 'shared only' }, 'bad scope: shared only'],
    ['detail alone', 422, { detail: 'missing field' }, 'Worker error: missing field'],
    ['error alone', 429, { error: 'rate limited' }, 'rate limited'],
    ['neither', 503, {}, 'Worker request failed: 503'],
  ])('a failure with %s', (_n, status, body, message) => expect(failureMessage(status, body)).toBe(message));

  it('a 500 whose body is not JSON and whose status text is empty', async () => {
    const { c } = client(() => text('<html>oops</html>', 500));
    await expect(c.listWorkerMusic()).rejects.toThrow('Worker request failed: 500');
  });

  it('previews carry only the token and are never retried', async () => {
    const { c, sent, refresh } = client(() => new Response('', { status: 401 }));
    await expect(c.getPreviewBlobUrl('track one/2')).rejects.toThrow('Preview fetch failed: 401');
    expect(sent[0].url).toBe('https://acct.example/api/music/preview/track%20one%2F2');
    expect(Object.keys(sent[0].headers)).toEqual(['authorization']);
    expect(refresh).not.toHaveBeenCalled();
    const none = client(() => json({}), { now: '', fresh: 'x' });
    await expect(none.c.getPreviewBlobUrl('t')).rejects.toThrow('Not authenticated');
  });
});
