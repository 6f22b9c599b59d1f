import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource, fakeFetch, json, text, type Answer, type SentRequest } from '../testing/fakes';

type Backend = typeof import('./backend');

// A fresh client (API_BASE back to "/api") with the given fetch.
async function client(handler: (req: SentRequest, n: number) => Answer | Promise<Answer>) {
  vi.resetModules();
  const fake = fakeFetch(handler);
  vi.stubGlobal('fetch', fake.fetch);
  const api: Backend = await import('./backend');
  return { api, sent: fake.sent };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  FakeEventSource.opened = [];
  vi.stubGlobal('EventSource', FakeEventSource);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('waitForBackend', () => {
  it.each([
    { name: 'answers at once', healthyFrom: 1, attempts: 5, result: true, calls: 1 },
    { name: 'answers on the last attempt', healthyFrom: 5, attempts: 5, result: true, calls: 5 },
    { name: 'never answers', healthyFrom: 99, attempts: 4, result: 'Backend failed to start', calls: 4 },
  ])('$name', async ({ healthyFrom, attempts, result, calls }) => {
    const { api, sent } = await client((_req, n) =>
      n >= healthyFrom ? json({ status: 'ok' }) : n % 2 ? new TypeError('connection refused') : text('starting', 503),
    );
    const waited = api.waitForBackend(attempts, 0);
    if (result === true) await expect(waited).resolves.toBe(true);
    else await expect(waited).rejects.toThrow(result as string);
    expect(sent).toHaveLength(calls);
    expect(sent.every((r) => r.url === '/api/health')).toBe(true);
  });

  it.each([
    { name: 'the shell reports its port', reply: async () => 9123, base: 'http://localhost:9123/api' },
    {
      name: 'the shell cannot say: port 8100',
      reply: async () => {
        throw new Error('no port');
      },
      base: 'http://localhost:8100/api',
    },
  ])('inside the desktop shell: $name', async ({ reply, base }) => {
    const postMessage = vi.fn(reply);
    vi.stubGlobal('window', { webkit: { messageHandlers: { zelko: { postMessage } } } });
    const { api, sent } = await client(() => json({ status: 'ok' }));
    await api.waitForBackend(3, 0);
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'get_backend_port', args: {} });
    expect(api.API_BASE).toBe(base);
    expect(sent[0].url).toBe(`${base}/health`);
  });
});

describe('startAnalysis', () => {
  it.each([
    {
      name: 'empty name and no token: the three keys only',
      args: [['/a.mp4'], 'mtb', null] as const,
      body: { paths: ['/a.mp4'], sport: 'mtb', target_minutes: null },
    },
    {
      name: 'name, id, token and the local analyzer',
      args: [['/a.mp4'], '', 12, 'ride-1', 'Moab', 'tok', 'local'] as const,
      body: {
        paths: ['/a.mp4'],
        sport: '',
        target_minutes: 12,
        session_id: 'ride-1',
        session_name: 'Moab',
        auth_token: 'tok',
        analyzer: 'local',
      },
    },
  ])('sends $name', async ({ args, body }) => {
    const { api, sent } = await client(() => json({ job_id: 'abc' }));
    await expect(api.startAnalysis(...(args as unknown as Parameters<Backend["startAnalysis"]>))).resolves.toEqual({ job_id: 'abc' });
    expect(sent[0]).toMatchObject({ url: '/api/analyze', method: 'POST', body });
    expect(sent[0].headers['content-type']).toBe('application/json');
  });

  it.each([
    { name: 'a text detail', answer: () => json({ detail: 'Gemini access unavailable' }, 500), message: 'Gemini access unavailable' },
    { name: 'an object detail as its JSON text', answer: () => json({ detail: [{ loc: ['paths'] }] }, 422), message: '[{"loc":["paths"]}]' },
    { name: 'a body that is not JSON', answer: () => text('proxy exploded', 502), message: 'proxy exploded' },
    { name: 'an empty body', answer: () => text('', 500), message: 'Analyze request failed (HTTP 500)' },
    { name: 'JSON without detail', answer: () => json({ oops: 1 }, 503), message: 'Analyze request failed (HTTP 503)' },
    { name: 'success without a job id', answer: () => json({ ok: true }), message: 'Backend did not return a job_id' },
  ])('fails with $name', async ({ answer, message }) => {
    const { api } = await client(answer);
    await expect(api.startAnalysis(['/a.mp4'], 'mtb', null)).rejects.toThrow(message);
  });
});

describe('operations', () => {
  it('generateStory always sends the six keys, the token only when given, and the detail on failure', async () => {
    const { api, sent } = await client((_req, n) => (n === 1 ? json({ summary: 's', beats: [] }) : n === 2 ? json({ detail: 'no key' }, 500) : text('<html>', 502)));
    await api.generateStory([], 'ski', undefined, { sessionId: 'x' });
    expect(sent[0].body).toEqual({ results: [], sport: 'ski', session_id: 'x', length: 'standard', angle: null, vibe: 'documentary' });
    const failed = api.generateStory([], 'ski', 'tok');
    await expect(failed).rejects.toMatchObject({ message: 'no key', status: 500 });
    expect((sent[1].body as Record<string, unknown>).auth_token).toBe('tok');
    await expect(api.generateStory([], 'ski')).rejects.toMatchObject({ message: 'story generation failed (502)', status: 502 });
  });

  it('answers and failures of the simple routes', async () => {
    const { api, sent } = await client((req) => {
      if (req.url.startsWith('/api/preflight')) return text('', 500);
      if (req.url.startsWith('/api/sessions/gone')) return json({ detail: 'Session not found' }, 404);
      if (req.url.startsWith('/api/sessions/locked')) return text('', 500);
      if (req.url.startsWith('/api/story-previews')) return text('', 500);
      if (req.url.startsWith('/api/preview?')) return req.url.includes('bad') ? json({ detail: 'x' }, 400) : json({ filename: 'p.mp4' });
      if (req.url.startsWith('/api/reels/templates')) return text('', 500);
      if (req.url.startsWith('/api/music/library')) return text('', 500);
      if (req.url.includes('/cancel')) return new TypeError('network down');
      if (req.url === '/api/sessions') return text('not json');
      return json({});
    });
    await expect(api.preflight(['/a'])).rejects.toThrow('Preflight failed (HTTP 500)');
    await expect(api.loadSession('gone')).rejects.toThrow('Session not found');
    await expect(api.generateStoryPreviews([], [])).resolves.toEqual({ previews: {} });
    await expect(api.fetchPreview('/bad.mp4', '0:01', '0:05')).resolves.toBeNull();
    await expect(api.fetchPreview('/a b.mp4', '0:01', '0:05', true)).resolves.toBe('/api/previews/p.mp4');
    expect(sent.find((r) => r.url.includes('a+b') || r.url.includes('a%20b'))?.url).toContain('upside_down=true');
    await expect(api.listReelTemplates()).rejects.toThrow('Failed to load reel templates');
    await expect(api.listLocalMusic()).rejects.toThrow('Failed to load local music library');
    await expect(api.cancelRender('render_1')).rejects.toThrow('network down');  // the caller says so
    await expect(api.listSessions()).rejects.toThrow(SyntaxError);
    await api.saveStory(null, { beats: [] });
    expect(sent.some((r) => r.url.endsWith('/story') && r.url.includes('/sessions/'))).toBe(false);
  });

  // A render that already ended (409) or is gone (404) is no failure of the
  // cancel; anything else is.
  it.each([
    { status: 200, answer: true },
    { status: 409, answer: false },
    { status: 404, answer: false },
  ])('cancelRender answered $status', async ({ status, answer }) => {
    const { api } = await client(() => json(status === 200 ? { status: 'cancel requested' } : { detail: 'x' }, status));
    await expect(api.cancelRender('render_1')).resolves.toBe(answer);
  });

  it('cancelRender refused otherwise', async () => {
    const { api } = await client(() => json({ detail: 'Internal Server Error' }, 500));
    await expect(api.cancelRender('render_1')).rejects.toMatchObject({ status: 500 });
  });

  // Every call checks the answer's status: a failed delete, save or scan is
  // never taken for a success.
  it.each([
    { name: 'deleteSession', call: (api: Backend) => api.deleteSession('locked'), message: 'Deleting the session failed (HTTP 500)' },
    { name: 'saveStory', call: (api: Backend) => api.saveStory('locked', { beats: [] }), message: 'Saving the story failed (HTTP 500)' },
    { name: 'scanFiles', call: (api: Backend) => api.scanFiles(['/a']), message: 'disk gone' },
    { name: 'skipAnalysis', call: (api: Backend) => api.skipAnalysis('job_1'), message: 'Skip failed (HTTP 404)' },
    { name: 'listSessions', call: (api: Backend) => api.listSessions(), message: 'Listing the sessions failed (HTTP 503)' },
  ])('$name fails on a failed answer', async ({ call, message }) => {
    const { api } = await client((req) => {
      if (req.url.startsWith('/api/sessions/locked')) return text('', 500);
      if (req.url.startsWith('/api/scan')) return json({ detail: 'disk gone' }, 500);
      if (req.url.includes('/skip')) return json({}, 404);
      if (req.url === '/api/sessions') return text('', 503);
      return json({});
    });
    await expect(call(api)).rejects.toThrow(message);
  });

  it('startRender and renderReel send only what is set (a mix ratio of 0 included)', async () => {
    const { api, sent } = await client((req) => (req.url.endsWith('/reels/render') ? json({ detail: 'no moments' }, 400) : json({ job_id: 'render_1' })));
    await api.startRender('s1', { moment_ids: ['m1'] }, '720p', 'medium', '', false, { mixRatio: 0 });
    expect(sent[0].body).toEqual({ session_id: 's1', moment_ids: ['m1'], resolution: '720p', quality: 'medium', watermark: false, mix_ratio: 0 });
    await expect(api.renderReel('s1', 'zelko', undefined, { beatSync: 'on', musicLabel: 'Song' })).rejects.toThrow('no moments');
    expect(sent[1].body).toEqual({ session_id: 's1', template_id: 'zelko', aspect: '9:16', music_label: 'Song', beat_sync: 'on' });
  });

  it.each([
    { name: 'the story, named', choice: { story: true as const }, title: ' Moab ', sent: { story: true, title: 'Moab' } },
    { name: 'moments by id, unnamed', choice: { moment_ids: ['m1', 'm2'] }, title: '', sent: { moment_ids: ['m1', 'm2'] } },
  ])('exportTimeline asks the service for the plan of a choice: $name', async ({ choice, title, sent: asked }) => {
    const { api, sent } = await client(() => text('<mlt/>'));
    await expect(api.exportTimeline('s1', choice, 'kdenlive', 'cut', false, title)).resolves.toBe('<mlt/>');
    expect(sent[0].url).toBe('/api/timeline');
    expect(sent[0].body).toEqual({ session_id: 's1', editor: 'kdenlive', mode: 'cut', ...asked });
  });

  it('a rider who chose metric units sends them with every export', async () => {
    const kept = new Map<string, string>([['zelko_units', 'metric']]);
    vi.stubGlobal('localStorage', {
      getItem: (k: string) => kept.get(k) ?? null,
      setItem: (k: string, v: string) => void kept.set(k, v),
      removeItem: (k: string) => void kept.delete(k),
    });
    const { api, sent } = await client((req) => (req.url.endsWith('/timeline') ? text('<mlt/>') : json({ job_id: 'render_1', pieces: [] })));
    await api.startRender('s1', { story: true }, '720p', 'medium', '', false);
    await api.planExport('s1', { moment_ids: ['m1'] });
    await api.exportTimeline('s1', { story: true }, 'kdenlive', 'cut', false, '');
    expect(sent.map((r) => (r.body as { units?: string }).units)).toEqual(['metric', 'metric', 'metric']);
  });

  it('downloadMusicTrack fills what the track lacks', async () => {
    const { api, sent } = await client(() => json({ path: '/m/t.mp3' }));
    await api.downloadMusicTrack('t1', null, { tempo_bpm: 0, duration_seconds: 30 });
    expect(sent[0].body).toEqual({
      track_id: 't1', auth_token: null, prompt: '', style_tags: [], duration_seconds: 30, beats: null, tempo_bpm: null, tempo_confidence: null,
    });
  });

  it('builds the media URLs', async () => {
    const { api } = await client(() => json({}));
    expect(api.getReelStreamUrl('a b', 'zelko', '9:16')).toBe('/api/reels/a%20b/zelko/9x16/stream');
    expect(api.getReelBaseStreamUrl('a b', 'zelko', '1:1')).toBe('/api/reels/a%20b/zelko/1x1/stream_base');
    expect(api.getLocalMusicStreamUrl('/m/a&b.mp3')).toBe('/api/music/stream?path=%2Fm%2Fa%26b.mp3');
    expect(api.thumbnailUrl('t.jpg')).toBe('/api/thumbnails/t.jpg');
  });
});

describe('progress streams', () => {
  it('the analysis stream passes events on and closes on done', async () => {
    const { api } = await client(() => json({}));
    const seen: [string, unknown][] = [];
    api.subscribeProgress('job1', (name, payload) => seen.push([name, payload]));
    const source = FakeEventSource.last();
    expect(source.url).toBe('/api/progress/job1');
    source.emit('transcode', '{"clip":"a.mp4","percent":50}');
    source.emit('result', 'not json');
    source.emit('done', '{"session_id":"s"}');
    expect(seen).toEqual([
      ['transcode', { clip: 'a.mp4', percent: 50 }],
      ['result', {}],
      ['done', { session_id: 's' }],
    ]);
    expect(source.readyState).toBe(FakeEventSource.CLOSED);
  });

  it.each([
    { name: 'refused before any event', before: [], refused: true, expected: [['error', { reason: 'connection_failed', message: 'Lost connection to analysis backend' }]] },
    { name: 'dropped after events: reconnects silently', before: ['analysis'], refused: false, expected: [['analysis', {}]] },
    { name: 'refused after events: nothing', before: ['analysis'], refused: true, expected: [['analysis', {}]] },
    { name: 'dropped before events, reconnecting: nothing', before: [], refused: false, expected: [] },
  ])('a transport error of the analysis stream $name', async ({ before, refused, expected }) => {
    const { api } = await client(() => json({}));
    const seen: [string, unknown][] = [];
    api.subscribeProgress('job1', (name, payload) => seen.push([name, payload]));
    const source = FakeEventSource.last();
    for (const name of before) source.emit(name, '{}');
    source.transportError(refused);
    expect(seen).toEqual(expected);
  });

  it('a server error ends the analysis stream; a broken render stream ends with an empty error', async () => {
    const { api } = await client(() => json({}));
    const seen: [string, unknown][] = [];
    api.subscribeProgress('job1', (name, payload) => seen.push([name, payload]));
    const analysis = FakeEventSource.last();
    analysis.emit('error', '{"message":"No valid video files found","category":"config"}');
    expect(analysis.readyState).toBe(FakeEventSource.CLOSED);
    api.subscribeRenderProgress('render_1', (name, payload) => seen.push([name, payload]));
    const render = FakeEventSource.last();
    expect(render.url).toBe('/api/render/progress/render_1');
    render.emit('segment', '{"index":0}');
    render.transportError(false);
    expect(render.readyState).toBe(FakeEventSource.CLOSED);
    expect(seen).toEqual([
      ['error', { message: 'No valid video files found', category: 'config' }],
      ['segment', { index: 0 }],
      ['error', {}],
    ]);
  });
});
