// Slow motion at the peak, as the render plans it: the export's rate (the
// footage's most common rate brought down to 30, 25 or 24 fps) and each
// moment's ramp from real frames, so that the length the interface says
// is the length the export makes. The service's rule, number for number
// (pinned by testcases/slow_motion.json in both suites).

export interface Rate {
  num: number;
  den: number;
}

const value = (r: Rate) => r.num / (r.den > 0 ? r.den : 1);
const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));
const reduced = (r: Rate): Rate => {
  const g = gcd(r.num, r.den);
  return g > 1 ? { num: r.num / g, den: r.den / g } : r;
};

// The most common rate (ties: the higher rate, then the first met); 30/1
// for none.
export function commonRate(rates: Rate[]): Rate {
  const counts: { rate: Rate; n: number; first: number }[] = [];
  rates.forEach((r, i) => {
    const seen = counts.find((c) => c.rate.num === r.num && c.rate.den === r.den);
    if (seen) seen.n += 1;
    else counts.push({ rate: r, n: 1, first: i });
  });
  if (counts.length === 0) return { num: 30, den: 1 };
  counts.sort((a, b) => (a.n !== b.n ? b.n - a.n : value(a.rate) !== value(b.rate) ? value(b.rate) - value(a.rate) : a.first - b.first));
  return counts[0].rate;
}

// The export's rate with slow motion.
export function slowMotionOutputRate(common: Rate): Rate {
  if (common.num <= 0 || common.den <= 0) return { num: 30, den: 1 };
  const v = value(common);
  if (v <= 30.5) return reduced(common);
  const divisor = Math.ceil(v / 30.5 - 1e-9);
  return reduced({ num: common.num, den: common.den * divisor });
}

export const slowedSourceSeconds = (factor: number) => (factor < 3 - 1e-9 ? 1.5 : 1.0);
export const RAMP_FRAMES = 6;

export interface SpeedRamp {
  factor: number;
  frames: number; // output frames
  windowFrames: number;
  outputSeconds: number;
  addedSeconds: number;
  rampIn: number;
  slowStart: number;
  slowEnd: number;
  rampOut: number;
}

export interface SlowMotionPlan {
  ramp: SpeedRamp | null;
  whyNot: string;
}

const frameAt = (position: number) => Math.floor(position + 0.5);

export function planSpeedRamp(windowSec: number, peakSec: number, source: Rate, output: Rate): SlowMotionPlan {
  const src = value(source);
  const out = value(output);
  if (!(src > 0) || !(out > 0) || !Number.isFinite(windowSec) || !Number.isFinite(peakSec)) {
    return { ramp: null, whyNot: 'its frame rate is not known' };
  }
  const k = src / out;
  if (k < 2 - 1e-6) return { ramp: null, whyNot: 'its footage has no frames to spare' };
  const total = Math.floor(windowSec * src + 1e-6);
  const slowFrames = slowedSourceSeconds(k) * src;
  if (total < slowFrames / 2) return { ramp: null, whyNot: 'the moment is too short for a slowed stretch' };
  let ps = peakSec * src - slowFrames / 2;
  let pe = ps + slowFrames;
  if (ps < 0) {
    pe = Math.min(total, pe - ps);
    ps = 0;
  }
  if (pe > total) {
    ps = Math.max(0, ps - (pe - total));
    pe = total;
  }
  const rampFrames = (RAMP_FRAMES * (k + 1)) / 2;
  const ri = Math.max(0, ps - rampFrames);
  const ro = Math.min(total, pe + rampFrames);
  const speed = (pos: number) => {
    if (pos < ri) return k;
    if (pos < ps) return k - ((k - 1) * (pos - ri)) / (ps - ri);
    if (pos < pe) return 1;
    if (pos < ro) return 1 + ((k - 1) * (pos - pe)) / (ro - pe);
    return k;
  };
  let frames = 0;
  for (let pos = 0; frameAt(pos) < total; pos += speed(pos)) frames += 1;
  const outputSeconds = frames / out;
  return {
    ramp: {
      factor: k,
      frames,
      windowFrames: total,
      outputSeconds,
      addedSeconds: outputSeconds - total / src,
      rampIn: ri / src,
      slowStart: ps / src,
      slowEnd: pe / src,
      rampOut: ro / src,
    },
    whyNot: '',
  };
}

export interface SlowMoment {
  windowStart: number;
  windowEnd: number;
  start: number;
  end: number;
  peak: number | null;
  wanted: boolean;
  speech: [number, number][];
}

export function planMomentSlowMotion(m: SlowMoment, source: Rate, output: Rate): SlowMotionPlan {
  if (!m.wanted) return { ramp: null, whyNot: 'slow motion is off for it' };
  const peak = m.peak ?? (m.start + Math.max(m.start, m.end)) / 2;
  if (peak < m.windowStart || peak > m.windowEnd) return { ramp: null, whyNot: 'its peak lies outside what is shown' };
  const plan = planSpeedRamp(m.windowEnd - m.windowStart, peak - m.windowStart, source, output);
  if (!plan.ramp) return plan;
  const from = m.windowStart + plan.ramp.rampIn;
  const to = m.windowStart + plan.ramp.rampOut;
  if (m.speech.some(([a, b]) => a < to && b > from)) return { ramp: null, whyNot: 'someone speaks at its peak' };
  return plan;
}

// A record's stored peak (clip seconds) and the rider's choice.
export function storedPeak(h: { peak?: unknown }): number | null {
  return typeof h.peak === 'number' && Number.isFinite(h.peak) && h.peak >= 0 ? h.peak : null;
}
export function slowMotionWanted(h: { slow_motion?: unknown }): boolean {
  return h.slow_motion !== false;
}

// A clip's rate from its probe record (fps_num/fps_den); null when unknown.
export function clipRate(info: { fps_num?: unknown; fps_den?: unknown } | undefined | null): Rate | null {
  if (!info || typeof info.fps_num !== 'number' || info.fps_num <= 0) return null;
  const den = typeof info.fps_den === 'number' && info.fps_den > 0 ? info.fps_den : 1;
  return { num: info.fps_num, den };
}

// Footage fast enough to slow: at least twice the rate it would be exported at.
export function canSlow(rate: Rate | null): boolean {
  return rate !== null && value(rate) / value(slowMotionOutputRate(rate)) >= 2 - 1e-6;
}
