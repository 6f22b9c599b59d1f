// What an export is made of, as the service plans it: the pieces of the
// story or of the checked moments (lead-ins, padding, speech kept whole,
// merges, riding footage between far moments), for the footer's estimate
// and the story's times. The service's plan is its twin; both suites read
// testcases/export_plan.json. Exports themselves are planned by the
// service from the stored session.
import type { ClipResult, Highlight, JsonObject, Speech, StoryBeat } from '../api/types';
import { categoryOf, clipNameOf, momentKey, momentLevel } from './moments';
import { minutesSeconds, truncatedDuration } from './format';
import { asCropChoice, type CropChoice } from './crop';
import { beatMoment } from './story';
import { clipDuration } from './sync';
import { clipRate, commonRate, planMomentSlowMotion, slowMotionOutputRate, slowMotionWanted, storedPeak, type Rate } from './slowMotion';
import { wholeTimecodeSeconds } from './timecode';

export const PADDING = 2;
export const BASE_PRE_ROLL = 2;

const SCORE_LEAD_INS: [number, number][] = [[10, 15], [9, 12], [8, 9], [7, 6], [6, 4]];
const TYPE_LEAD_INS: Record<string, number> = {
  crash: 12, close_call: 12, near_miss: 12, dramatic: 10, climax: 10, payoff: 8, obstacle: 5, technical: 5,
};

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function scoreLeadIn(m: { excitement?: unknown; zelko_level?: unknown }): number {
  const score = momentLevel(m);
  for (const [min, lead] of SCORE_LEAD_INS) if (score >= min) return lead;
  return 0;
}

export const typeLeadIn = (type: string | undefined) => TYPE_LEAD_INS[(type ?? '').toLowerCase()] ?? 0;

export function preRoll(type: string | undefined, m: { excitement?: unknown; zelko_level?: unknown }): number {
  return Math.max(scoreLeadIn(m), typeLeadIn(type), BASE_PRE_ROLL);
}

export type Window = [string, string];

// The speech heard on a clip: its own, and what another camera's speech
// keeps as this clip's angle of it (on this clip's time).
export function speechHeard(results: ClipResult[], r: ClipResult | undefined): Speech[] {
  const own = r && Array.isArray(r.speech) ? r.speech : [];
  if (!r) return own;
  const angles = results.flatMap((x) =>
    (Array.isArray(x.speech) ? x.speech : []).flatMap((s) => (Array.isArray(s.angles) ? s.angles : []).filter((a) => a.video_path === r.video_path)),
  );
  return [...own, ...(angles as Speech[])];
}

export function speechWindows(
  r: ClipResult | undefined,
  start: string,
  end: string,
  pre: number,
  padding: number,
  heard: Speech[] = r && Array.isArray(r.speech) ? r.speech : [],
): Window[] {
  const speech = heard;
  if (speech.length === 0) return [];
  const a = wholeTimecodeSeconds(start) - pre;
  const b = wholeTimecodeSeconds(end) + padding;
  const out: Window[] = [];
  for (const s of speech) {
    const wanted = s.kind === 'dialogue' || s.kind === 'reaction' || s.kind === 'to_camera' || (s.kind === undefined && s.notable === true);
    if (!wanted) continue;
    const sEnd = s.end_timecode ?? s.timecode;
    if (wholeTimecodeSeconds(sEnd) <= a || wholeTimecodeSeconds(s.timecode) >= b) continue;
    out.push([s.timecode, sEnd]);
  }
  return out;
}

export interface Overlays {
  speed: boolean;
  altitude: boolean;
  gforce: boolean;
  // Lines of the rider's track (offered when a track has them).
  heartRate?: boolean;
  power?: boolean;
  cadence?: boolean;
}

export interface Segment {
  video_path: string;
  timecode: string;
  end_timecode: string;
  padding: number;
  pre_roll: number;
  upside_down: boolean;
  overlay_speed: boolean;
  overlay_altitude: boolean;
  overlay_gforce: boolean;
  overlay_heart_rate?: boolean;
  overlay_power?: boolean;
  overlay_cadence?: boolean;
  speech_windows?: Window[];
  is_speech?: boolean;
  // Other cameras' views of the beat's moment (a story may cut to one).
  angles?: SegmentAngle[];
  // The rider's vertical crop of the moment, for narrow outputs.
  crop?: CropChoice;
  // The ids of the stored moments the piece shows (the first decides its
  // crop, cameras and slow motion).
  moment_ids?: string[];
}

// The render's own rules for how long an export lasts (the table of
// testcases/segment_windows.json pins both): each segment plays start -
// pre-roll (not before 0:00) to end + padding (not past its clip's end);
// a stretch under 0.1 s is left out; a title and the watermark each add a
// 4 s card.
export const CARD_SECONDS = 4;
const MIN_WINDOW_SECONDS = 0.1;

export function segmentWindow(start: number, end: number, preRoll: number, padding: number, duration: number | null): [number, number] {
  const from = Math.max(0, start - preRoll);
  const to = duration !== null ? Math.min(end + padding, duration) : end + padding;
  return [Math.min(from, to), to];
}

export function exportSeconds(
  segments: Segment[],
  results: ClipResult[],
  cards: { title: boolean; watermark: boolean },
  slowMotion = false,
): number {
  const byPath = new Map(results.map((r) => [r.video_path, r]));
  const shown: { seg: Segment; from: number; to: number; rate: Rate | null }[] = [];
  for (const seg of segments) {
    const r = byPath.get(seg.video_path);
    const d = r ? clipDuration(r) : 0;
    const [from, to] = segmentWindow(
      wholeTimecodeSeconds(seg.timecode), wholeTimecodeSeconds(seg.end_timecode), seg.pre_roll, seg.padding, d ? d : null,
    );
    if (to - from >= MIN_WINDOW_SECONDS) shown.push({ seg, from, to, rate: clipRate(r?.video_info) });
  }
  let total = 0;
  for (const s of shown) total += s.to - s.from;
  if (slowMotion) {
    // Each slowed moment plays longer by what its ramp adds.
    const output = slowMotionOutputRate(commonRate(shown.flatMap((s) => (s.rate ? [s.rate] : []))));
    for (const s of shown) total += slowedSeconds(s.seg, s.from, s.to, s.rate, output, byPath.get(s.seg.video_path));
  }
  return total + (cards.title ? CARD_SECONDS : 0) + (cards.watermark ? CARD_SECONDS : 0);
}

// What slow motion adds to a segment: the first highlight it shows decides
// (a segment that shows none keeps its speed).
function slowedSeconds(seg: Segment, from: number, to: number, rate: Rate | null, output: Rate, r: ClipResult | undefined): number {
  const first = seg.moment_ids?.[0];
  const h = first ? r?.highlights.find((x) => x.id === first) : undefined;
  if (!rate || !h) return 0;
  const plan = planMomentSlowMotion(
    {
      windowStart: from,
      windowEnd: to,
      start: wholeTimecodeSeconds(seg.timecode),
      end: wholeTimecodeSeconds(seg.end_timecode),
      peak: storedPeak(h),
      wanted: slowMotionWanted(h),
      speech: (seg.speech_windows ?? []).map(([a, b]) => [wholeTimecodeSeconds(a), wholeTimecodeSeconds(b)] as [number, number]),
    },
    rate,
    output,
  );
  return plan.ramp ? plan.ramp.addedSeconds : 0;
}

export interface SegmentAngle {
  video_path: string;
  offset: number;
  upside_down: boolean;
}

// Whole seconds (rounded down) as m:ss, or h:mm:ss with hours.
export function secondsText(seconds: number): string {
  return truncatedDuration(seconds);
}

const flags = (o: Overlays) => ({
  overlay_speed: o.speed,
  overlay_altitude: o.altitude,
  overlay_gforce: o.gforce,
  ...(o.heartRate === true ? { overlay_heart_rate: true } : {}),
  ...(o.power === true ? { overlay_power: true } : {}),
  ...(o.cadence === true ? { overlay_cadence: true } : {}),
});

const cropOf = (h: Highlight | undefined) => {
  const crop = asCropChoice(h?.crop);
  return crop ? { crop } : {};
};

const anglesOf = (m: { angles?: unknown } | undefined): SegmentAngle[] =>
  (Array.isArray(m?.angles) ? (m!.angles as Record<string, unknown>[]) : [])
    .filter((a) => typeof a.video_path === 'string' && a.video_path !== '' && typeof a.offset === 'number' && Number.isFinite(a.offset))
    .map((a) => ({ video_path: a.video_path as string, offset: a.offset as number, upside_down: a.upside_down === true }));

const pieceStart = (s: Segment) => wholeTimecodeSeconds(s.timecode) - s.pre_roll;
const pieceEnd = (s: Segment) => wholeTimecodeSeconds(s.end_timecode) + s.padding;

// Story view: the beats in story order, those taken out left out. An
// untrimmed beat gets its lead-in and padding (and joins an earlier piece of
// its clip it overlaps); a trimmed one plays exactly its times.
export function storySegments(beats: StoryBeat[], results: ClipResult[], overlays: Overlays): Segment[] {
  const pieces: { seg: Segment; trimmed: boolean }[] = [];
  for (const beat of beats) {
    if (beat.excluded === true) continue;
    const r = results.find((x) => clipNameOf(x) === beat.clip);
    if (!r || !r.video_path) continue;
    const shown = beatMoment(beat, results);
    const h = shown.highlight;
    const start = beat.timecode ?? '0:00';
    const end = beat.end_timecode ?? start;
    const trimmed = beat.trimmed === true;
    const pre = trimmed ? 0 : Math.max(typeLeadIn(beat.beat), h ? typeLeadIn(categoryOf(h)) : 0, h ? scoreLeadIn(h) : 0, BASE_PRE_ROLL);
    const padding = trimmed ? 0 : PADDING;
    const id = h?.id ?? shown.speech?.id;
    const angles = anglesOf(h ?? shown.speech);
    pieces.push({
      trimmed,
      seg: {
        video_path: r.video_path, timecode: start, end_timecode: end, padding, pre_roll: pre,
        upside_down: r.upside_down === true, ...flags(overlays),
        speech_windows: trimmed ? [] : speechWindows(r, start, end, pre, padding, speechHeard(results, r)),
        ...(angles.length > 0 ? { angles } : {}),
        ...cropOf(h),
        moment_ids: id ? [id] : [],
      },
    });
  }
  const kept: typeof pieces = [];
  for (const p of pieces) {
    const a = pieceStart(p.seg);
    const b = pieceEnd(p.seg);
    const into = p.trimmed
      ? undefined
      : kept.find((k) => !k.trimmed && k.seg.video_path === p.seg.video_path && a < pieceEnd(k.seg) && b > pieceStart(k.seg));
    if (!into) {
      kept.push({ trimmed: p.trimmed, seg: { ...p.seg } });
      continue;
    }
    const k = into.seg;
    const ua = Math.min(a, pieceStart(k));
    const ub = Math.max(b, pieceEnd(k));
    k.timecode = secondsText(ua + k.pre_roll);
    k.end_timecode = secondsText(ub - k.padding);
    k.speech_windows = [...(k.speech_windows ?? []), ...(p.seg.speech_windows ?? [])];
    if (!k.angles && p.seg.angles) k.angles = p.seg.angles;
    if (!k.crop && p.seg.crop) k.crop = p.seg.crop;
    k.moment_ids = [...(k.moment_ids ?? []), ...(p.seg.moment_ids ?? []).filter((t) => !k.moment_ids?.includes(t))];
  }
  return kept.map((k) => k.seg);
}

// The stretch of its clip a story beat plays, as the service plans it: a
// trimmed beat exactly its times, another from its lead-in to its padding
// (ended at the clip's end); null for a beat of no clip here.
export function beatPlayedWindow(beat: StoryBeat, results: ClipResult[]): { from: number; to: number; exact: boolean } | null {
  const [piece] = storySegments([{ ...beat, excluded: false }], results, { speed: false, altitude: false, gforce: false });
  if (!piece) return null;
  const r = results.find((x) => x.video_path === piece.video_path);
  const d = r ? clipDuration(r) : 0;
  const [from, to] = segmentWindow(
    wholeTimecodeSeconds(piece.timecode), wholeTimecodeSeconds(piece.end_timecode), piece.pre_roll, piece.padding, d ? d : null,
  );
  return { from, to, exact: beat.trimmed === true };
}

const near = (aStart: number, aEnd: number, bStart: number, bEnd: number) => aStart < bEnd + 2 && aEnd > bStart - 2;

// Moments view: the checked moments clip by clip in ride order, speech next
// to a highlight left to it, and riding footage across long gaps.
export function momentSegments(results: ClipResult[], checked: Set<string>, overlays: Overlays, transitions: boolean): Segment[] {
  const out: Segment[] = [];
  results.forEach((r) => {
    const clip = clipNameOf(r);
    if (!r.video_path) return;
    const perClip: { seg: Segment; start: number; end: number; speech: boolean }[] = [];
    for (const h of Array.isArray(r.highlights) ? r.highlights : []) {
      const key = momentKey(clip, h, categoryOf(h));
      if (!checked.has(key)) continue;
      const pre = preRoll(categoryOf(h), h);
      const end = h.end_timecode ?? h.timecode;
      const angles = anglesOf(h);
      perClip.push({
        seg: { video_path: r.video_path, timecode: h.timecode, end_timecode: end, padding: PADDING, pre_roll: pre, upside_down: r.upside_down === true,
          ...flags(overlays), speech_windows: speechWindows(r, h.timecode, end, pre, PADDING, speechHeard(results, r)),
          ...(angles.length > 0 ? { angles } : {}), ...cropOf(h), moment_ids: [key] },
        start: wholeTimecodeSeconds(h.timecode), end: Math.max(wholeTimecodeSeconds(h.timecode), wholeTimecodeSeconds(end)), speech: false,
      });
    }
    for (const s of Array.isArray(r.speech) ? r.speech : []) {
      const key = momentKey(clip, s, 'speech');
      if (!checked.has(key)) continue;
      const end = s.end_timecode ?? s.timecode;
      perClip.push({
        seg: { video_path: r.video_path, timecode: s.timecode, end_timecode: end, padding: PADDING, pre_roll: BASE_PRE_ROLL,
          upside_down: r.upside_down === true, ...flags(overlays), speech_windows: [[s.timecode, end]], moment_ids: [key] },
        start: wholeTimecodeSeconds(s.timecode), end: Math.max(wholeTimecodeSeconds(s.timecode), wholeTimecodeSeconds(end)), speech: true,
      });
    }
    perClip.sort((a, b) => a.start - b.start);
    const kept: typeof perClip = [];
    for (const item of perClip) {
      if (item.speech && kept.some((k) => !k.speech && near(item.start, item.end, k.start, k.end))) continue;
      kept.push(item);
    }
    kept.forEach((item, i) => {
      if (transitions && i > 0) {
        const prev = kept[i - 1];
        const gapStart = prev.end + prev.seg.padding;
        const gapEnd = item.start - item.seg.pre_roll;
        if (gapEnd - gapStart > 15) {
          const filler = (r.filler_ranges ?? []).find((f) => {
            const fs = wholeTimecodeSeconds(f.start);
            const fe = wholeTimecodeSeconds(f.end);
            return fs >= gapStart - 2 && fe <= gapEnd + 2 && num(f.duration) >= 5;
          });
          if (filler) {
            const fs = wholeTimecodeSeconds(filler.start);
            const fe = wholeTimecodeSeconds(filler.end);
            const length = Math.min(10, fe - fs);
            const startAt = Math.max(fs, (fs + fe) / 2 - length / 2);
            const mmss = (t: number) => minutesSeconds(Math.round(t));
            out.push({ video_path: r.video_path, timecode: mmss(startAt), end_timecode: mmss(startAt + length), padding: 0, pre_roll: 0,
              upside_down: r.upside_down === true, ...flags(overlays), speech_windows: [], moment_ids: [] });
          }
        }
      }
      out.push(item.seg);
    });
  });
  return out;
}

// A timeline's file name: the ride's title as a file name (path, reserved
// and control characters made spaces, white space collapsed, leading dots
// gone, at most 100 characters), else "zelko-highlights-2026-12-15" for
// the current UTC date; with the editor's extension.
export function timelineFileName(title: string, extension: string, now: Date = new Date()): string {
  const cleaned = [...title.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, ' ')].slice(0, 100).join('')
    .replace(/\s+/g, ' ').trim().replace(/^\.+/, '').trim();
  const name = cleaned !== '' ? cleaned : `zelko-highlights-${now.toISOString().slice(0, 10)}`;
  return `${name}.${extension}`;
}

// Whether a clip's pictures are HDR (HLG or PQ), from its video info.
export function isHdrClip(info: JsonObject | undefined): boolean {
  const transfer = info?.color_transfer;
  return transfer === 'arib-std-b67' || transfer === 'smpte2084';
}
