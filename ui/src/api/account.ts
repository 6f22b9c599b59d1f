// The account service's client: the maker's web service for the shared music
// catalogue, music previews and the failure log. Every call carries the
// rider's access token; a 401 is answered once by refreshing the session and
// sending the same request again.
export class AccountError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly body: unknown,
  ) {
    super(message);
    this.name = 'AccountError';
  }
}

export interface AccountDeps {
  // The current access token, or none.
  token: () => Promise<string | null>;
  // A new access token from a refreshed session, or none.
  refresh: () => Promise<string | null>;
  fetch?: typeof fetch;
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
}

// The message of a failed answer's body.
export function failureMessage(status: number, body: unknown): string {
  const doc = (body && typeof body === 'object' ? body : {}) as { error?: unknown; detail?: unknown };
  const text = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : JSON.stringify(v));
  if (doc.detail !== undefined && doc.detail !== null) return `${text(doc.error) || 'Worker error'}: ${text(doc.detail)}`;
  if (text(doc.error)) return text(doc.error);
  return `Worker request failed: ${status}`;
}

export class AccountClient {
  private readonly fetch: typeof fetch;

  constructor(
    private readonly base: string,
    private readonly deps: AccountDeps,
  ) {
    this.fetch = deps.fetch ?? ((input, init) => globalThis.fetch(input, init));
  }

  private async tokenOrNone(): Promise<string | null> {
    try {
      return await this.deps.token();
    } catch {
      return null;
    }
  }

  async request<T = unknown>(route: string, options: RequestOptions = {}): Promise<T> {
    const token = await this.tokenOrNone();
    if (!token) throw new Error('Not authenticated');
    const send = (bearer: string) =>
      this.fetch(this.base + route, {
        method: options.method ?? 'GET',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${bearer}`, ...(options.headers ?? {}) },
        body: options.body === undefined ? undefined : JSON.stringify(options.body),
      });
    let res = await send(token);
    if (res.status === 401) {
      console.warn(`[worker-api] 401 on ${route} — refreshing session and retrying`);
      let fresh: string | null = null;
      try {
        fresh = await this.deps.refresh();
      } catch (e) {
        console.error('[worker-api] refreshSession failed:', e instanceof Error ? e.message : e);
      }
      if (!fresh) throw new Error('Session expired — please sign in again');
      res = await send(fresh);
    }
    if (!res.ok) {
      const raw = await res.text().catch(() => '');
      let body: unknown;
      try {
        body = JSON.parse(raw);
      } catch {
        body = { error: res.statusText || undefined };
      }
      throw new AccountError(failureMessage(res.status, body), res.status, body);
    }
    const raw = await res.text();
    return (raw === '' ? null : JSON.parse(raw)) as T;
  }

  listWorkerMusic(scope = 'shared'): Promise<{ tracks: Record<string, unknown>[] }> {
    return this.request(`/api/music/library?scope=${encodeURIComponent(scope)}`);
  }

  // The preview as a local object URL (no refresh-and-retry).
  async getPreviewBlobUrl(trackId: string): Promise<string> {
    const token = await this.tokenOrNone();
    if (!token) throw new Error('Not authenticated');
    const res = await this.fetch(`${this.base}/api/music/preview/${encodeURIComponent(trackId)}`, {
      headers: { Authorization: `Bearer ${token}` },
    });
    if (!res.ok) throw new Error(`Preview fetch failed: ${res.status}`);
    return URL.createObjectURL(await res.blob());
  }

  logFailure(sessionId: string | null, category: string, message: string): Promise<unknown> {
    return this.request('/api/failures/log', {
      method: 'POST',
      body: { session_id: sessionId, error_category: category, error_message: message },
    });
  }
}
