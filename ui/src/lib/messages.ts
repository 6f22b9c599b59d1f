// Failures from the service turned into sentences for a rider: no names of
// environment variables, no JSON. What a failure is comes from its code
// (testcases/failure_codes.json), never from the words of its sentence.

export interface RiderMessage {
  text: string;
  // The AI service has no key to use: the message comes with a way to set one.
  needsKey: boolean;
}

// The service's failure codes, in the service's order.
export const FAILURE_CODES = [
  'cancelled',
  'no_ai_key',
  'not_signed_in',
  'disk_full',
  'clip_missing',
  'unreadable_media',
  'not_found',
  'invalid_request',
  'too_large',
  'conflict',
  'forbidden',
  'internal',
] as const;

export type FailureCode = (typeof FAILURE_CODES)[number];

export const NO_AI_KEY_TEXT =
  'The AI service needs a key before it can analyse footage. Set your AI key in Settings, or choose “This computer”.';

export const SIGN_IN_TEXT = 'Sign in to use the AI service, or choose “This computer”.';

// The code a failure carries: a refused request's error (HttpStatusError's
// `code`) or a job's "error" event; null without one this version knows.
export function failureCode(failure: unknown): FailureCode | null {
  if (!failure || typeof failure !== 'object' || !('code' in failure)) return null;
  const code = (failure as { code: unknown }).code;
  return typeof code === 'string' && (FAILURE_CODES as readonly string[]).includes(code) ? (code as FailureCode) : null;
}

// The job ended because it was cancelled (its "error" event says so).
export const isCancellation = (event: unknown) => failureCode(event) === 'cancelled';

// The sentence of an error, a text, or a job's "error" event ({message, code}).
function sentenceOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure === 'object') {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}

export function riderMessage(failure: unknown): RiderMessage {
  const code = failureCode(failure);
  if (code === 'no_ai_key') return { text: NO_AI_KEY_TEXT, needsKey: true };
  if (code === 'not_signed_in') return { text: SIGN_IN_TEXT, needsKey: false };
  const text = sentenceOf(failure).trim();
  if (text === '') return { text: 'Something went wrong — check the log at ~/.local/share/Zelko/logs/zelko.log', needsKey: false };
  // A JSON answer that was passed on whole: keep its detail (and its code).
  if (text.startsWith('{')) {
    try {
      const body = JSON.parse(text) as { detail?: unknown; code?: unknown };
      if (typeof body.detail === 'string' && body.detail !== '') return riderMessage({ message: body.detail, code: body.code });
    } catch {
      // not JSON after all
    }
    return { text: 'The service gave an answer this version does not understand.', needsKey: false };
  }
  return { text, needsKey: false };
}
