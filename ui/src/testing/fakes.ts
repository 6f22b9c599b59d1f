// Stand-ins for the browser's network objects in unit tests: a fetch that
// answers from a handler and records every request, and an EventSource
// whose events the test sends.

export interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

export type Answer = Response | Error;

export function fakeFetch(handler: (req: SentRequest, n: number) => Answer | Promise<Answer>) {
  const sent: SentRequest[] = [];
  const fetch = async (input: string | URL | Request, init: RequestInit = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers ?? {}).forEach((v, k) => (headers[k.toLowerCase()] = v));
    const parse = (b: string) => {
      try {
        return JSON.parse(b);
      } catch {
        return b;
      }
    };
    const req: SentRequest = {
      url: input instanceof Request ? input.url : String(input),
      method: init.method ?? 'GET',
      headers,
      body: typeof init.body === 'string' ? parse(init.body) : undefined,
    };
    sent.push(req);
    const answer = await handler(req, sent.length);
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { fetch, sent };
}

export const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
export const text = (body: string, status = 200) => new Response(body, { status });

type Listener = (e: Event) => void;

export class FakeEventSource {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static opened: FakeEventSource[] = [];

  readyState = FakeEventSource.CONNECTING;
  private listeners = new Map<string, Listener[]>();

  constructor(readonly url: string) {
    FakeEventSource.opened.push(this);
  }

  addEventListener(name: string, listener: Listener) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), listener]);
  }

  close() {
    this.readyState = FakeEventSource.CLOSED;
  }

  // An event the server sent.
  emit(name: string, data: string) {
    this.readyState = FakeEventSource.OPEN;
    const e = new MessageEvent(name, { data });
    for (const l of this.listeners.get(name) ?? []) l(e);
  }

  // The transport's own error: the server refused the stream (closed for
  // good) or the connection dropped (reconnecting).
  transportError(refused: boolean) {
    this.readyState = refused ? FakeEventSource.CLOSED : FakeEventSource.CONNECTING;
    for (const l of this.listeners.get('error') ?? []) l(new Event('error'));
  }

  static last(): FakeEventSource {
    return FakeEventSource.opened[FakeEventSource.opened.length - 1];
  }
}
