// Texts from the service turned into sentences for a rider: no names of
// environment variables, no JSON.

export interface RiderMessage {
  text: string;
  // The AI service has no key to use: the message comes with a way to set one.
  needsKey: boolean;
}

export const NO_AI_KEY_TEXT =
  'The AI service needs a key before it can analyse footage. Set your AI key in Settings, or choose “This computer”.';

export function riderMessage(error: unknown): RiderMessage {
  const raw = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const text = raw.trim();
  if (/GEMINI_API_KEY|USE_WORKER_PROXY|Gemini access unavailable/i.test(text)) return { text: NO_AI_KEY_TEXT, needsKey: true };
  if (/^Not signed in/i.test(text)) return { text: 'Sign in to use the AI service, or choose “This computer”.', needsKey: false };
  if (text === '') return { text: 'Something went wrong — check the log at ~/.local/share/Zelko/logs/zelko.log', needsKey: false };
  // A JSON answer that was passed on whole: keep its detail only.
  if (text.startsWith('{')) {
    try {
      const detail = (JSON.parse(text) as { detail?: unknown }).detail;
      if (typeof detail === 'string' && detail !== '') return riderMessage(detail);
    } catch {
      // not JSON after all
    }
    return { text: 'The service gave an answer this version does not understand.', needsKey: false };
  }
  return { text, needsKey: false };
}
