// The vertical crop of a moment as the interface shows it over the 16:9
// picture: the automatic path (centres over the moment's time, as shares of
// the width), the rider's choice laid on it (held at one place, or the path
// shifted), and a drag turned into a choice. The service applies the same
// rule to renders (reframe/crop_path).
import type { MomentRow } from './moments';
import { bestMatch } from './story';
import { wholeTimecodeSeconds } from './timecode';
import type { CropChoice, ReelMomentRef } from '../api/types';
export type { CropChoice, CropPathAnswer, ReelMomentRef } from '../api/types';

export function asCropChoice(value: unknown): CropChoice | null {
  const v = value as { mode?: unknown; x?: unknown } | null | undefined;
  if (!v || (v.mode !== 'fixed' && v.mode !== 'offset') || typeof v.x !== 'number' || !Number.isFinite(v.x)) return null;
  // A place is within the picture; a move at most its width either way.
  if (v.mode === 'fixed' ? v.x < 0 || v.x > 1 : v.x < -1 || v.x > 1) return null;
  return { mode: v.mode, x: v.x };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// Where a crop `share` wide may sit: its centre keeps it inside the picture.
export function insidePicture(x: number, share: number): number {
  const lo = share / 2;
  const hi = 1 - share / 2;
  return lo >= hi ? 0.5 : clamp(x, lo, hi);
}

// The automatic centre at `t` seconds (linear between keys, held beyond).
export function pathCentreAt(keys: [number, number][], t: number): number {
  if (keys.length === 0) return 0.5;
  if (t <= keys[0][0]) return keys[0][1];
  const last = keys[keys.length - 1];
  if (t >= last[0]) return last[1];
  let i = 1;
  while (keys[i][0] < t) i++;
  const [t0, x0] = keys[i - 1];
  const [t1, x1] = keys[i];
  return t1 > t0 ? x0 + ((x1 - x0) * (t - t0)) / (t1 - t0) : x1;
}

// The crop's centre at `t` with the rider's choice applied.
export function cropCentreAt(keys: [number, number][], choice: CropChoice | null, share: number, t: number): number {
  if (choice?.mode === 'fixed') return insidePicture(choice.x, share);
  const auto = pathCentreAt(keys, t);
  return insidePicture(choice?.mode === 'offset' ? auto + choice.x : auto, share);
}

// A drag that left the crop's centre at `centre` (at `t`) as the choice of
// `mode`: held there, or the automatic path shifted by as much.
export function choiceFromDrag(mode: 'fixed' | 'offset', centre: number, keys: [number, number][], share: number, t: number): CropChoice {
  const at = insidePicture(centre, share);
  const x = mode === 'fixed' ? at : clamp(at - pathCentreAt(keys, t), -1, 1);
  return { mode, x: Math.round(x * 10000) / 10000 };
}

// The highlights a reel's moments show (a recap's story beat: the one it
// shows by bestMatch, the backend's rule too), once each in the reel's
// order: where their crops are kept.
export function reelCropRows(moments: ReelMomentRef[], rows: MomentRow[]): MomentRow[] {
  const out: MomentRow[] = [];
  for (const m of moments) {
    const candidates = rows.filter((r) => r.highlight && r.videoPath === m.video_path).map((r) => ({ timecode: r.timecode, end_timecode: r.end, row: r }));
    const best = bestMatch(candidates, wholeTimecodeSeconds(m.timecode), wholeTimecodeSeconds(m.end_timecode))?.row;
    if (best && !out.includes(best)) out.push(best);
  }
  return out;
}
