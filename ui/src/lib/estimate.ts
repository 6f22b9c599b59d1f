// What an AI analysis of the clips will cost before it starts: the proxies'
// upload size and the estimated price, with the backend's own price rule
// (Gemini 2.5 Flash: audio tokens at the audio price, the rest of the prompt
// in two tiers, output and thinking at theirs).

export const PRICE_INPUT_PER_M_UNDER_200K = 0.3;
export const PRICE_INPUT_PER_M_OVER_200K = 0.6;
export const PRICE_AUDIO_PER_M = 1.0;
export const PRICE_OUTPUT_PER_M = 2.5;
export const PRICE_THINKING_PER_M = 3.5;
export const AUDIO_TOKENS_PER_SECOND = 32;

// The proxies: one frame a second at low media resolution, mono 16 kHz speech.
export const VIDEO_TOKENS_PER_SECOND = 66;
export const PROMPT_TOKENS_PER_CLIP = 3000;
export const OUTPUT_TOKENS_PER_CLIP = 2500;
export const THINKING_TOKENS_PER_CLIP = 1024;
export const PROXY_KBITS_PER_SECOND = 200 + 32;

// The backend's estimate_cost, token for token.
export function estimateCost(prompt: number, output: number, thinking: number, mediaSeconds: number): number {
  const audioCap = Math.trunc(mediaSeconds * AUDIO_TOKENS_PER_SECOND);
  const audio = Math.max(0, Math.min(prompt, audioCap));
  const rest = prompt - audio;
  const input =
    rest <= 200000
      ? (rest * PRICE_INPUT_PER_M_UNDER_200K) / 1e6
      : (200000 * PRICE_INPUT_PER_M_UNDER_200K) / 1e6 + ((rest - 200000) * PRICE_INPUT_PER_M_OVER_200K) / 1e6;
  return input + (audio * PRICE_AUDIO_PER_M) / 1e6 + (output * PRICE_OUTPUT_PER_M) / 1e6 + (thinking * PRICE_THINKING_PER_M) / 1e6;
}

export interface AnalysisEstimate {
  uploadMb: number;
  cost: number;
}

// Per clip (each is one request), from the clips' durations in seconds.
export function estimateAnalysis(durations: number[]): AnalysisEstimate {
  let cost = 0;
  let seconds = 0;
  for (const d of durations) {
    const s = Math.max(0, Number.isFinite(d) ? d : 0);
    seconds += s;
    const prompt = Math.round(s * (VIDEO_TOKENS_PER_SECOND + AUDIO_TOKENS_PER_SECOND)) + PROMPT_TOKENS_PER_CLIP;
    cost += estimateCost(prompt, OUTPUT_TOKENS_PER_CLIP, THINKING_TOKENS_PER_CLIP, s);
  }
  return { uploadMb: (seconds * PROXY_KBITS_PER_SECOND) / 8 / 1024, cost };
}

export function formatCost(dollars: number): string {
  return dollars < 0.01 ? 'under $0.01' : `about $${dollars.toFixed(2)}`;
}
