// The reels studio's numbers: render progress of a card, the fade at the end
// of a preview, the preview's volumes, and the music configuration.

// The video's own sound against the music when the rider has not chosen
// (the service's default too).
export const DEFAULT_MIX_RATIO = 0.65;

export interface ReelMusic {
  music_track: string;
  music_label?: string | null;
  mix_ratio?: number;
  has_beats?: boolean;
  tempo_bpm?: number | null;
  tempo_confidence?: number | null;
  beat_sync?: boolean;
}

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export function reelProgress(e: { done_sec?: unknown; total_source_sec?: unknown; total?: unknown; index?: unknown; percent?: unknown }): number {
  const done = n(e.done_sec);
  const total = n(e.total_source_sec);
  let value = 0;
  if (done !== undefined && total) value = (done / total) * 100;
  else if (n(e.total) !== undefined) {
    const t = n(e.total)!;
    value = t > 0 ? ((Math.min(t, Math.max(0, n(e.index) ?? 0)) + (n(e.percent) ?? 0) / 100) / t) * 100 : 0;
  }
  return Math.min(99, Math.max(0, value));
}

export function fadeLength(duration: number): number {
  return Math.min(2, Math.max(0.4, duration * 0.25));
}

export function fadeFactor(position: number, duration: number): number {
  if (!(duration > 0)) return 1;
  const fade = fadeLength(duration);
  if (position < duration - fade) return 1;
  return Math.min(1, Math.max(0, (duration - position) / fade));
}

export function volumes(music: ReelMusic | null, fade: number): { video: number; music: number } {
  if (!music) return { video: fade, music: 0 };
  const ratio = n(music.mix_ratio) ?? 1;
  return { video: ratio * fade, music: (1 - ratio) * fade };
}

// What a render sends for beat sync.
export function beatSyncValue(music: ReelMusic | null): 'off' | 'hard' | undefined {
  if (!music) return undefined;
  return music.beat_sync === false ? 'off' : 'hard';
}

export function musicFromPick(
  previous: ReelMusic | null,
  picked: { path: string; label: string | null; hasBeats: boolean; tempo: number | null } | null,
): ReelMusic | null {
  if (!picked) return null;
  return {
    music_track: picked.path,
    music_label: picked.label,
    mix_ratio: previous?.mix_ratio ?? DEFAULT_MIX_RATIO,
    has_beats: picked.hasBeats,
    tempo_bpm: picked.tempo,
    beat_sync: picked.hasBeats,
  };
}

// A reel card's render, as its job's events move it: generating (with the
// segments' progress, then joining or mixing), ready with its file, or
// failed with the job's message.
export interface ReelRender {
  status: 'idle' | 'rendering' | 'ready' | 'failed';
  render: { path: string; buster: string } | null;
  progress: number;
  phase: string | null;
  error: string | null;
}

export type ReelRenderChange =
  | { type: 'start' }
  | { type: 'event'; name: string; payload: Record<string, unknown>; outputPath: string; at: number }
  | { type: 'failed'; message: string }
  | { type: 'remixed'; at: number }
  | { type: 'problem'; message: string };

export function initialReelRender(render: ReelRender['render']): ReelRender {
  return { status: render ? 'ready' : 'idle', render, progress: 0, phase: null, error: null };
}

export function reelRender(state: ReelRender, change: ReelRenderChange): ReelRender {
  switch (change.type) {
    case 'start':
      return { ...state, status: 'rendering', progress: 0, phase: null, error: null };
    case 'failed':
      return { ...state, status: 'failed', error: change.message };
    case 'problem':
      // A failed download or share: the card keeps its reel.
      return { ...state, error: change.message };
    case 'remixed':
      return state.render ? { ...state, render: { ...state.render, buster: String(change.at) } } : state;
    case 'event': {
      const p = change.payload;
      // Segment and encode events count differently: the bar never goes back.
      if (change.name === 'segment') return { ...state, progress: Math.max(state.progress ?? 0, reelProgress(p)) };
      if (change.name === 'concat') return { ...state, phase: p.status === 'mixing_music' ? 'Mixing music…' : 'Finishing…' };
      if (change.name === 'done') {
        return { ...state, status: 'ready', progress: 100, render: { path: change.outputPath, buster: String(change.at) } };
      }
      if (change.name === 'error') {
        return { ...state, status: 'failed', error: typeof p.message === 'string' && p.message ? p.message : 'Render failed' };
      }
      return state;
    }
  }
}
