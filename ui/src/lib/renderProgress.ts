// The render dialog's numbers: the progress shown (never 100 before the end)
// and the segment line.

export interface RenderProgress {
  current: number;
  total: number | null;
  percent: number;
  clip: string | null;
  totalSourceSec: number | null;
  doneSec: number | null;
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
