// The analysis progress view's numbers: each clip's phase and percentages
// from its latest event, the overall bar, and the results built as events
// arrive.
import type { ClipResult, Highlight, Speech } from '../api/types';

export interface PhaseInfo {
  base: number;
  label: string;
  color: string;
}

export const PHASES: Record<string, PhaseInfo> = {
  waiting: { base: 0, label: 'Waiting', color: '#333' },
  transcoding: { base: 5, label: 'Transcoding', color: '#FF2D8A' },
  queued: { base: 5, label: 'Queued', color: '#444' },
  uploading: { base: 10, label: 'Uploading', color: '#8B2FFF' },
  processing: { base: 20, label: 'Processing', color: '#00F0FF' },
  analyzing: { base: 30, label: 'Analyzing', color: '#FF2D8A' },
  skipping: { base: 0, label: 'Skipped', color: '#333' },
  done: { base: 100, label: '', color: '#AAFF00' },
};

export function phaseInfo(phase: string): PhaseInfo {
  return PHASES[phase] ?? { base: 0, label: phase, color: '#333' };
}

export type ProgressEntry = Record<string, unknown> & { event: string };
export type ProgressMap = Record<string, ProgressEntry>;

export interface RowStatus {
  phase: string;
  stage: number;
  phasePct: number;
  detail: string;
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function rowStatus(clip: string, progress: ProgressMap, results: ClipResult[]): RowStatus {
  if (results.some((r) => r.clip === clip)) return { phase: 'done', stage: 100, phasePct: 100, detail: '' };
  const e = progress[clip];
  if (!e) return { phase: 'waiting', stage: 0, phasePct: 0, detail: '' };
  if (e.event === 'transcode') {
    const p = num(e.percent, 0);
    if (p >= 100) return { phase: 'queued', stage: 12, phasePct: 100, detail: '' };
    return { phase: 'transcoding', stage: p * 0.12, phasePct: p, detail: `${p}%` };
  }
  const phase = typeof e.phase === 'string' ? e.phase : 'waiting';
  const size = e.proxy_mb !== undefined && e.proxy_mb !== null ? `${e.proxy_mb} MB` : '';
  const s = num(e.total_chunks, 1);
  const c = num(e.chunk, 1) - 1;
  const part = s > 1 ? ` · part ${c + 1}/${s}` : '';
  const elapsed = e.elapsed !== undefined && e.elapsed !== null && e.elapsed !== 0 ? num(e.elapsed, 0) : null;
  let detail = '';
  if (phase === 'uploading') detail = size + part;
  else if (phase === 'processing') detail = [elapsed !== null ? `${elapsed}s` : '', size].filter((x) => x !== '').join(' · ') + part;
  else if (phase === 'analyzing' && elapsed !== null) detail = `${elapsed}s${part}`;
  let stage = phaseInfo(phase).base;
  if (s > 1) {
    const band = 85 / s;
    const start = 10 + c * band;
    let position = 0;
    if (phase === 'uploading') position = 0.05;
    else if (phase === 'processing') position = 0.3;
    else if (phase === 'analyzing') position = 0.3 + 0.7 * Math.min(1, (elapsed ?? 0) / (s * 300));
    stage = start + position * band;
  } else if (phase === 'analyzing' && elapsed !== null) {
    stage = 30 + Math.min(0.95, elapsed / 300) * 65;
  }
  return { phase, stage, phasePct: stage, detail };
}

export function overallPercent(clips: string[], progress: ProgressMap, results: ClipResult[]): number {
  if (clips.length === 0) return 0;
  const sum = clips.reduce((n, clip) => n + rowStatus(clip, progress, results).stage, 0);
  return Math.round(sum / clips.length);
}

// The results with one more, in import order (clips not imported first).
export function withResult(results: ClipResult[], result: ClipResult, clipOrder: string[]): ClipResult[] {
  const position = (r: ClipResult) => {
    const i = clipOrder.indexOf(typeof r.clip === 'string' ? r.clip : '');
    return i;
  };
  return [...results, result].map((r, i) => ({ r, i, p: position(r) })).sort((a, b) => a.p - b.p || a.i - b.i).map((x) => x.r);
}

// A still that arrived for a moment or filler range.
export function withThumbnail(
  results: ClipResult[],
  event: { clip?: unknown; type?: unknown; timecode?: unknown; filename?: unknown },
): ClipResult[] {
  return results.map((r) => {
    if (r.clip !== event.clip || typeof event.filename !== 'string') return r;
    const name = event.filename;
    if (event.type === 'highlight') {
      return { ...r, highlights: r.highlights.map((h) => (h.timecode === event.timecode ? { ...h, thumbnail: name } : h)) };
    }
    if (event.type === 'speech') {
      return { ...r, speech: r.speech.map((s) => (s.timecode === event.timecode ? { ...s, thumbnail: name } : s)) };
    }
    if (event.type === 'filler') {
      return { ...r, filler_ranges: (r.filler_ranges ?? []).map((f) => (f.start === event.timecode ? { ...f, thumbnail: name } : f)) };
    }
    return r;
  });
}

// Highlights with telemetry facts, keeping the stills already shown.
export function withTelemetry(results: ClipResult[], event: { video_path?: unknown; highlights?: unknown }): ClipResult[] {
  if (!Array.isArray(event.highlights)) return results;
  const sent = event.highlights as Highlight[];
  return results.map((r) => {
    if (r.video_path !== event.video_path) return r;
    const stills = new Map(r.highlights.filter((h) => h.thumbnail).map((h) => [h.timecode, h.thumbnail]));
    return {
      ...r,
      has_telemetry: true,
      highlights: sent.map((h) => (stills.has(h.timecode) && !h.thumbnail ? { ...h, thumbnail: stills.get(h.timecode) } : h)),
    };
  });
}


// Moments filmed by several cameras joined: the clips' highlights and
// speech as the service now has them (each joined moment once, its other
// views under "angles").
export function withAngles(results: ClipResult[], event: { clips?: unknown }): ClipResult[] {
  if (!Array.isArray(event.clips)) return results;
  const sent = new Map(
    (event.clips as { video_path?: unknown; highlights?: unknown; speech?: unknown }[])
      .filter((c) => typeof c?.video_path === 'string')
      .map((c) => [c.video_path as string, c]),
  );
  return results.map((r) => {
    const c = sent.get(r.video_path);
    if (!c) return r;
    return {
      ...r,
      highlights: Array.isArray(c.highlights) ? (c.highlights as Highlight[]) : r.highlights,
      speech: Array.isArray(c.speech) ? (c.speech as Speech[]) : r.speech,
    };
  });
}

// What an analysis that finished said along the way (a capability it went
// on without, a sidecar left out), once each: the banner shown at its end,
// or nothing.
export function analysisWarningsNotice(messages: string[]): { title: string; detail: string } | null {
  const said = [...new Set(messages.map((m) => m.trim()).filter((m) => m !== ''))];
  if (said.length === 0) return null;
  return { title: said.length === 1 ? 'Analysis finished with a warning' : 'Analysis finished with warnings', detail: said.join(' ') };
}
