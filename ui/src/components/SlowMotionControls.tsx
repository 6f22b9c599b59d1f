// A highlight's slow motion in the Moments view's expanded row: the moment
// as a bar with a mark at its peak (dragged or moved with the arrow keys to
// where the action really peaks), the stretch slowed around it, and the
// rider's on/off. Both are kept with the stored session.
import { useEffect, useRef, useState } from 'react';
import { keepSlowMotion } from '../state/crops';
import { useApp } from '../state/store';
import type { MomentRow } from '../lib/moments';
import { canSlow, clipRate, slowedSourceSeconds, slowMotionOutputRate, slowMotionWanted, storedPeak } from '../lib/slowMotion';
import { wholeTimecodeSeconds } from '../lib/timecode';

const FOUND_BY: Record<string, string> = {
  landing: 'the landing',
  impact: 'a hard hit',
  jump: 'the top of the jump',
  'top speed': 'top speed',
  loudest: 'the loudest instant',
  middle: 'the middle of the moment',
  milestone: 'the GPS milestone',
  rider: 'set by you',
};

// "0:07.4"
export function peakText(seconds: number): string {
  const s = Math.max(0, seconds);
  const minutes = Math.floor(s / 60);
  const rest = (s - minutes * 60).toFixed(1).padStart(4, '0');
  return `${minutes}:${rest}`;
}

export function SlowMotionControls({ row }: { row: MomentRow }) {
  const h = row.highlight!;
  const stored = useApp((s) => s.sessionId !== null);
  const info = useApp((s) => s.results.find((r) => r.video_path === row.videoPath)?.video_info);
  const start = wholeTimecodeSeconds(row.timecode);
  const end = Math.max(start, wholeTimecodeSeconds(row.end));
  const kept = storedPeak(h) ?? (start + end) / 2;
  const [peak, setPeak] = useState(kept);
  // A move is kept once the mark rests (a drag or held arrow key sends many);
  // meanwhile the stored peak does not pull the mark back.
  const resting = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (resting.current === null) setPeak(kept);
  }, [kept]);
  useEffect(() => () => {
    if (resting.current !== null) clearTimeout(resting.current);
  }, []);
  const wanted = slowMotionWanted(h);
  const rate = clipRate(info);
  const fast = canSlow(rate);
  const output = rate ? slowMotionOutputRate(rate) : null;
  const factor = rate && output ? rate.num / rate.den / (output.num / output.den) : 1;
  const length = Math.max(end - start, 0.1);
  const half = slowedSourceSeconds(factor) / 2;
  const from = Math.max(start, Math.min(peak - half, end - 2 * half));
  const to = Math.min(end, from + 2 * half);
  const pct = (t: number) => `${((Math.max(start, Math.min(end, t)) - start) / length) * 100}%`;
  const move = (to: number) => {
    setPeak(to);
    if (resting.current !== null) clearTimeout(resting.current);
    resting.current = setTimeout(() => {
      resting.current = null;
      if (Math.abs(to - kept) >= 0.05) void keepSlowMotion(row, { peak: Math.round(to * 10) / 10 });
    }, 500);
  };
  const foundBy = h.peak_from ? FOUND_BY[h.peak_from] ?? h.peak_from : FOUND_BY.middle;
  // Footage too slow to slow down: one quiet line instead of controls.
  if (!fast) {
    return (
      <p className="note slow-motion-none">
        {rate ? `Filmed at ${Math.round(rate.num / rate.den)} fps: ` : ''}no spare frames for slow motion (film at 60 fps or more).
      </p>
    );
  }
  return (
    <div className={`slow-motion ${wanted ? '' : 'off'}`} onClick={(e) => e.stopPropagation()}>
      <label className="check-line">
        <input
          type="checkbox"
          checked={wanted}
          disabled={!stored}
          onChange={(e) => void keepSlowMotion(row, { slow_motion: e.target.checked })}
        />{' '}
        Slow motion at the peak
      </label>
      <div className="peak-bar">
        {wanted && <span className="peak-stretch" style={{ left: pct(from), width: `calc(${pct(to)} - ${pct(from)})` }} />}
        <input
          type="range"
          className="peak-slider"
          aria-label="Peak"
          aria-valuetext={peakText(peak)}
          min={start}
          max={end}
          step={0.1}
          value={peak}
          disabled={!stored || end <= start}
          onChange={(e) => move(Number(e.target.value))}
        />
      </div>
      <div className="peak-legend small">
        <span className="mono">{row.timecode}</span>
        <span>
          Peak <span className="mono">{peakText(peak)}</span> · {Math.abs(peak - kept) < 0.05 ? foundBy : 'keeping…'}
        </span>
        <span className="mono">{row.end}</span>
      </div>
    </div>
  );
}
