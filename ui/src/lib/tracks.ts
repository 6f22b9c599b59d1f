// The rider's tracks (a watch's or bike computer's GPX, TCX or FIT) beside
// the clips: which clips a track covers, and what its lines can show.
// Times are seconds since the epoch (UTC); a clip knows its recording time
// only from its container, which many cameras write in local time labelled
// UTC, so coverage tries whole-hour shifts as the service's alignment does.
import type { TrackInfo } from '../api/types';
export type { TrackInfo } from '../api/types';

export interface TimedClip {
  path: string;
  filename: string;
  duration: number;
  recorded_at?: string;
}

export interface Coverage {
  shiftHours: number; // the shift under which the track covers most
  covered: string[]; // paths of the clips it covers
  clipSpans: { path: string; filename: string; start: number; end: number }[]; // on the track's clock
}

const MAX_SHIFT_HOURS = 14;

// Seconds since the epoch of an ISO time ("...Z", offsets; none means UTC).
export function utcSeconds(iso: string | undefined): number | null {
  if (!iso) return null;
  const text = /[zZ]|[+-]\d\d:?\d\d$/.test(iso) ? iso : `${iso}Z`;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms / 1000 : null;
}

function overlap(aStart: number, aEnd: number, bStart: number, bEnd: number): number {
  return Math.max(0, Math.min(aEnd, bEnd) - Math.max(aStart, bStart));
}

// Which clips the track covers, under the whole-hour shift (smallest on a
// tie) that covers most of their time. Null for a track that could not be
// read or clips without recording times.
export function trackCoverage(track: TrackInfo, clips: TimedClip[]): Coverage | null {
  if (track.error || track.start === undefined || track.end === undefined) return null;
  const timed = clips
    .map((c) => ({ clip: c, at: utcSeconds(c.recorded_at) }))
    .filter((t): t is { clip: TimedClip; at: number } => t.at !== null);
  if (timed.length === 0) return null;
  let best: { hours: number; total: number } | null = null;
  for (let step = 0; step <= 2 * MAX_SHIFT_HOURS; step += 1) {
    const hours = step % 2 === 1 ? (step + 1) / 2 : step === 0 ? 0 : -(step / 2);
    const shift = hours * 3600;
    const total = timed.reduce((n, t) => n + overlap(t.at + shift, t.at + shift + t.clip.duration, track.start!, track.end!), 0);
    if (total > 0 && (best === null || total > best.total + 1e-6)) best = { hours, total };
  }
  const hours = best?.hours ?? 0;
  const clipSpans = timed.map((t) => ({
    path: t.clip.path,
    filename: t.clip.filename,
    start: t.at + hours * 3600,
    end: t.at + hours * 3600 + t.clip.duration,
  }));
  const covered = best === null ? [] : clipSpans.filter((s) => overlap(s.start, s.end, track.start!, track.end!) > 0).map((s) => s.path);
  return { shiftHours: hours, covered, clipSpans };
}

// Clips more than this far (after the last) from the clips before them are
// of another outing: a card rarely holds one ride with such a break.
export const RIDE_GAP_HOURS = 6;

// The clips of the ride and the strays, each in the order given: clips in
// time order make runs while each starts within RIDE_GAP_HOURS of the run's
// end so far. The ride is the run the track overlaps most; without overlap,
// the run of most clips (then most seconds, then the earliest).
export function rideAndStrays<T extends { start: number; end: number }>(spans: T[], track?: [number, number]): { ride: T[]; strays: T[] } {
  const order = spans.map((_, i) => i).sort((a, b) => spans[a].start - spans[b].start);
  const runs: { members: number[]; end: number }[] = [];
  for (const i of order) {
    const run = runs[runs.length - 1];
    if (run && spans[i].start - run.end <= RIDE_GAP_HOURS * 3600) {
      run.members.push(i);
      run.end = Math.max(run.end, spans[i].end);
    } else runs.push({ members: [i], end: spans[i].end });
  }
  const score = (run: { members: number[] }) => {
    const seconds = run.members.reduce((n, i) => n + (spans[i].end - spans[i].start), 0);
    const met = track ? run.members.reduce((n, i) => n + overlap(spans[i].start, spans[i].end, track[0], track[1]), 0) : 0;
    return [met, run.members.length, seconds];
  };
  let best = runs[0];
  for (const run of runs.slice(1)) {
    const [a, b] = [score(run), score(best)];
    const i = a.findIndex((v, k) => v !== b[k]);
    if (i >= 0 && a[i] > b[i]) best = run;
  }
  const inRide = new Set(best?.members ?? []);
  return { ride: spans.filter((_, i) => inRide.has(i)), strays: spans.filter((_, i) => !inRide.has(i)) };
}

export interface SpanBar {
  track: [number, number] | null; // null when the track lies apart from the ride
  clips: { filename: string; from: number; to: number; covered: boolean }[];
  strays: { filename: string; start: number; covered: boolean }[]; // off the bar
}

// Positions (0..1) of the track and of the ride's clips on one bar spanning
// both; the track is left off when it lies apart from the ride, as clips of
// other outings are (they come as strays, with their start).
export function spanBar(track: TrackInfo, coverage: Coverage): SpanBar {
  const span: [number, number] = [track.start!, track.end!];
  const { ride, strays } = rideAndStrays(coverage.clipSpans, span);
  const rideStart = Math.min(...ride.map((s) => s.start));
  const rideEnd = Math.max(...ride.map((s) => s.end));
  const near = span[1] >= rideStart - RIDE_GAP_HOURS * 3600 && span[0] <= rideEnd + RIDE_GAP_HOURS * 3600;
  const lo = near ? Math.min(span[0], rideStart) : rideStart;
  const hi = near ? Math.max(span[1], rideEnd) : rideEnd;
  const width = Math.max(1, hi - lo);
  const at = (t: number) => (t - lo) / width;
  const covered = (s: { path: string }) => coverage.covered.includes(s.path);
  return {
    track: near ? [at(span[0]), at(span[1])] : null,
    clips: ride.map((s) => ({ filename: s.filename, from: at(s.start), to: at(s.end), covered: covered(s) })),
    strays: strays.map((s) => ({ filename: s.filename, start: s.start, covered: covered(s) })),
  };
}

// "GOPR0001.MP4 · 3 Jun 2025, 10:00 · apart from the ride"
export function strayText(stray: { filename: string; start: number }, timeZone?: string): string {
  const fmt = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short', timeZone });
  return `${stray.filename} · ${fmt.format(new Date(stray.start * 1000))} · apart from the ride`;
}

// The overlay lines a session's tracks can add.
export function trackLines(tracks: TrackInfo[]): { heartRate: boolean; power: boolean; cadence: boolean } {
  const aligned = tracks.filter((t) => typeof t.offset === 'number');
  return {
    heartRate: aligned.some((t) => t.has_heart_rate === true),
    power: aligned.some((t) => t.has_power === true),
    cadence: aligned.some((t) => t.has_cadence === true),
  };
}

// "FIT · 10:00–10:09 · heart rate, power"
export function describeTrack(track: TrackInfo, timeZone?: string): string {
  if (track.error) return track.error;
  const parts: string[] = [];
  if (track.format) parts.push(track.format.toUpperCase());
  if (track.start !== undefined && track.end !== undefined) {
    const fmt = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', timeZone });
    parts.push(`${fmt.format(new Date(track.start * 1000))}–${fmt.format(new Date(track.end * 1000))}`);
  }
  const sensors = [track.has_heart_rate && 'heart rate', track.has_power && 'power', track.has_cadence && 'cadence'].filter(Boolean);
  if (sensors.length > 0) parts.push(sensors.join(', '));
  return parts.join(' · ');
}

// How a track was lined up with the footage, in words.
export function alignmentText(track: TrackInfo): string {
  if (typeof track.offset !== 'number') return 'not aligned with any clip';
  const how =
    track.aligned_by === 'gps_speed' ? 'by GPS speed' : track.aligned_by === 'manual' ? 'by hand' : 'by recording time';
  const seconds = Math.round(track.offset * 10) / 10;
  return `aligned ${how} · offset ${seconds > 0 ? '+' : ''}${seconds} s`;
}

// An SVG path through one column of [seconds, mph, bpm] samples, scaled to
// width x height (time across, the value up: `floor` at the bottom, `top`
// at the top); empty when the column has fewer than two values.
export function sparkPath(
  samples: [number, number, number | null][],
  column: 1 | 2,
  width: number,
  height: number,
  top: number,
  floor = 0,
): string {
  const points = samples.filter((s) => typeof s[column] === 'number');
  if (points.length < 2 || top <= floor) return '';
  const t0 = points[0][0];
  const span = Math.max(1e-6, points[points.length - 1][0] - t0);
  const xy = points.map((s) => {
    const x = ((s[0] - t0) / span) * width;
    const y = height - ((Math.max(floor, s[column] as number) - floor) / (top - floor)) * height;
    return `${x.toFixed(1)},${Math.max(0, y).toFixed(1)}`;
  });
  return `M${xy.join(' L')}`;
}

// What the rider is told of tracks a search for moved files did not find
// (their paths): the banner's title and sentence, or null when none.
export function missingTracksNotice(paths: string[]): { title: string; text: string } | null {
  const names = paths.map((p) => p.split('/').pop() || p);
  if (names.length === 0) return null;
  const listed = names.length === 1 ? names[0] : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  const one = names.length === 1;
  return {
    title: one ? 'Track not found' : 'Tracks not found',
    text: `${one ? 'Track' : 'Tracks'} ${listed} ${one ? 'is' : 'are'} not in that folder: ${one ? 'its' : 'their'} lines are missing from the graphs and the overlays until ${one ? 'it is' : 'they are'} found or attached again.`,
  };
}
