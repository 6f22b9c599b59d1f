// The render dialog's numbers: the progress shown (never 100 before the end)
// and the segment line, and how a `segment` event moves them on.

export interface RenderProgress {
  current: number;
  total: number | null;
  percent: number;
  clip: string | null;
  totalSourceSec: number | null;
  doneSec: number | null;
}

export const NO_PROGRESS: RenderProgress = { current: 0, total: null, percent: 0, clip: null, totalSourceSec: null, doneSec: null };

// A `segment` event's payload applied to the progress so far: what it does
// not say stays as it was.
export function segmentProgress(p: Record<string, unknown>, old: RenderProgress): RenderProgress {
  const num = (v: unknown, was: number | null) => (typeof v === 'number' && Number.isFinite(v) ? v : was);
  return {
    current: num(p.index, old.current) ?? 0,
    total: num(p.total, old.total),
    percent: num(p.percent, old.percent) ?? 0,
    clip: typeof p.clip === 'string' ? p.clip : old.clip,
    totalSourceSec: num(p.total_source_sec, old.totalSourceSec),
    doneSec: num(p.done_sec, old.doneSec),
  };
}

export function shownPercent(p: RenderProgress): number {
  let value = 0;
  if (p.totalSourceSec && p.doneSec !== null) value = (p.doneSec / p.totalSourceSec) * 100;
  else if (p.total) value = ((p.current + p.percent / 100) / p.total) * 100;
  return Math.round(Math.min(99, Math.max(0, value)));
}

export function segmentLine(p: RenderProgress): string {
  if (p.clip === 'Title card' || p.clip === 'End card') return p.clip;
  const n = p.total && p.total > 0 ? p.total : 1;
  const k = Math.min(n, Math.max(1, p.current + 1));
  return `${k} / ${n}`;
}

export { minutesSeconds as elapsedText } from './format';
