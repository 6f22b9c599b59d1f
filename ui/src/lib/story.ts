// Story beats against the session's moments: which moment a beat stands for
// (overlap first, else the nearest within 5 s), the keys that make up the
// checked set of a story, and its counts.
import type { ClipResult, Highlight, Speech, StoryBeat } from '../api/types';
import { categoryOf, clipNameOf, momentKey } from './moments';
import { minutesSeconds } from './format';
import { wholeTimecodeSeconds } from './timecode';

export interface BeatRole {
  label: string;
  color: string;
}

const ROLES: Record<string, BeatRole> = {
  opener: { label: 'Opener', color: '#00F0FF' },
  establishing: { label: 'Establishing', color: '#00F0FF' },
  rising: { label: 'Rising', color: '#FF6200' },
  building: { label: 'Building', color: '#FF6200' },
  climax: { label: 'Climax', color: '#FF2D8A' },
  payoff: { label: 'Payoff', color: '#AAFF00' },
  breathing_room: { label: 'Breathing Room', color: '#00F0FF' },
  character: { label: 'Character', color: '#8B2FFF' },
  transition: { label: 'Transition', color: '#666' },
  outro: { label: 'Outro', color: '#666' },
};

export function beatRole(role: string | undefined): BeatRole {
  return ROLES[role ?? ''] ?? { label: role ?? '', color: '#666' };
}

const MATCH_GAP_SEC = 5;

// Which stored moment a stretch of a clip shows (a story beat, a reel's
// cut): the one sharing the most time with it; else, when none overlaps,
// the nearest within 5 s (a moment of no length inside the stretch is at
// 0 s); the first wins ties. The backend's best_match is its twin
// (testcases/beat_moment.json).
export function bestMatch<T extends { timecode?: unknown; end_timecode?: unknown }>(items: T[], start: number, end: number): T | undefined {
  let best: T | undefined;
  let bestOverlap = 0;
  let bestGap = Infinity;
  for (const item of items) {
    const s = wholeTimecodeSeconds(item.timecode);
    const e = Math.max(s, item.end_timecode ? wholeTimecodeSeconds(item.end_timecode) : s);
    const overlap = Math.min(end, e) - Math.max(start, s);
    if (overlap > 0) {
      if (overlap > bestOverlap) {
        best = item;
        bestOverlap = overlap;
      }
      continue;
    }
    if (bestOverlap > 0) continue;
    const gap = Math.max(0, start - e, s - end);
    if (gap <= MATCH_GAP_SEC && gap < bestGap) {
      best = item;
      bestGap = gap;
    }
  }
  return best;
}

export interface BeatMoment {
  key: string | null;
  highlight?: Highlight;
  speech?: Speech;
}

const span = (b: StoryBeat) => {
  const start = wholeTimecodeSeconds(b.timecode);
  return { start, end: b.end_timecode ? wholeTimecodeSeconds(b.end_timecode) : start };
};

// The moment a beat stands for: the one it names (`moment_id`, a moment of
// its own clip), else the one it shows.
export function beatMoment(beat: StoryBeat, results: ClipResult[]): BeatMoment {
  if (beat.beat === 'transition') return { key: `transition:${beat.clip ?? ''}:${beat.timecode ?? ''}` };
  const { start, end } = span(beat);
  const named = typeof beat.moment_id === 'string' ? beat.moment_id : '';
  for (const r of results) {
    const clip = clipNameOf(r);
    if (clip !== beat.clip) continue;
    if (named) {
      const h = (Array.isArray(r.highlights) ? r.highlights : []).find((x) => x.id === named);
      if (h) return { key: named, highlight: h };
      const s = (Array.isArray(r.speech) ? r.speech : []).find((x) => x.id === named);
      if (s) return { key: named, speech: s };
    }
    const h = bestMatch(Array.isArray(r.highlights) ? r.highlights : [], start, end);
    if (h) return { key: momentKey(clip, h, categoryOf(h)), highlight: h };
    const s = bestMatch(Array.isArray(r.speech) ? r.speech : [], start, end);
    if (s) return { key: momentKey(clip, s, 'speech'), speech: s };
  }
  return { key: null };
}

// A beat is exported unless the rider took it out of the story (kept with
// the session as `excluded`): the story as it stands is the cut.
export function beatIncluded(beat: StoryBeat, _results?: ClipResult[], _checked?: Set<string>): boolean {
  return beat.excluded !== true;
}

// The story with beat `from` moved to place `to` (both clamped), every
// beat's `order` its place again; the same story when nothing moves.
export function movedBeat(beats: StoryBeat[], from: number, to: number): StoryBeat[] {
  const last = beats.length - 1;
  const a = Math.max(0, Math.min(last, from));
  const b = Math.max(0, Math.min(last, to));
  if (a === b) return beats;
  const next = [...beats];
  const [beat] = next.splice(a, 1);
  next.splice(b, 0, beat);
  return next.map((x, i) => (x.order === i + 1 ? x : { ...x, order: i + 1 }));
}

// The previews of a story (keyed by each beat's order) after movedBeat
// renumbered it: each beat keeps its own picture.
export function movedPreviews(previews: Record<string, string>, beats: StoryBeat[], from: number, to: number): Record<string, string> {
  const last = beats.length - 1;
  const a = Math.max(0, Math.min(last, from));
  const b = Math.max(0, Math.min(last, to));
  if (a === b) return previews;
  const orders = beats.map((x) => x.order);
  const [moved] = orders.splice(a, 1);
  orders.splice(b, 0, moved);
  const out: Record<string, string> = {};
  orders.forEach((old, i) => {
    const picture = old !== undefined ? previews[String(old)] : undefined;
    if (picture !== undefined) out[String(i + 1)] = picture;
  });
  return out;
}

// A beat trimmed to `start`..`end` (timecodes as the rider types them,
// "m:ss" or "h:mm:ss"): the beat, or a sentence saying why not.
export function trimmedBeat(beat: StoryBeat, start: string, end: string, clipSeconds: number | null): StoryBeat | string {
  const pattern = /^\d{1,2}(:\d{2}){1,2}(\.\d+)?$/;
  if (!pattern.test(start.trim()) || !pattern.test(end.trim())) return 'Times look like 1:05 or 1:02:05.';
  const a = wholeTimecodeSeconds(start.trim());
  const b = wholeTimecodeSeconds(end.trim());
  if (!(b > a)) return 'The end comes after the start.';
  if (clipSeconds !== null && clipSeconds > 0 && a >= clipSeconds) return 'The clip ends before that start.';
  if (clipSeconds !== null && clipSeconds > 0 && b > clipSeconds + 0.5) return `The clip ends at ${minutesSeconds(clipSeconds)}.`;
  // A trimmed beat plays exactly the rider's times.
  return { ...beat, timecode: start.trim(), end_timecode: end.trim(), trimmed: true };
}

// The moments of beats the rider took out of the story.
export function excludedKeys(beats: StoryBeat[], results: ClipResult[]): Set<string> {
  const keys = new Set<string>();
  for (const b of beats) {
    if (b.excluded !== true) continue;
    const { key } = beatMoment(b, results);
    if (key !== null) keys.add(key);
  }
  return keys;
}

// The checked set of a story: every beat's key.
export function storyKeys(beats: StoryBeat[], results: ClipResult[]): string[] {
  const keys: string[] = [];
  for (const b of beats) {
    const { key } = beatMoment(b, results);
    if (key !== null && !keys.includes(key)) keys.push(key);
  }
  return keys;
}

// Included beats and the estimated seconds: each max(end - start, 1) + 4,
// plus 8 when any beat is included.
export function storyCounts(beats: StoryBeat[], results: ClipResult[], checked: Set<string>) {
  const included = beats.filter((b) => beatIncluded(b, results, checked)).length;
  return { included, total: beats.length };
}


// The story lengths: what each aims for, in seconds.
export const STORY_LENGTHS: Record<string, { label: string; min: number; max: number }> = {
  short: { label: 'Short', min: 120, max: 180 },
  standard: { label: 'Standard', min: 240, max: 300 },
  extended: { label: 'Extended', min: 360, max: 480 },
};

// Why a story is shorter than its length aims for (null when it is not):
// "Short aims for 2–3 min: only 1:09 of strong moments in 2:46 of footage".
export function storyShortNote(storySeconds: number, footageSeconds: number, length: string): string | null {
  const aim = STORY_LENGTHS[length];
  if (!aim || storySeconds >= aim.min) return null;
  return `${aim.label} aims for ${aim.min / 60}–${aim.max / 60} min: only ${minutesSeconds(storySeconds)} of strong moments in ${minutesSeconds(footageSeconds)} of footage`;
}

// What to say when the footage's moments give less than a length aims for
// (null when they give enough): "Your moments give 0:49; Standard aims for 4–5 min".
export function lengthShortfall(momentSeconds: number, length: string): string | null {
  const aim = STORY_LENGTHS[length];
  if (!aim || momentSeconds >= aim.min) return null;
  return `Your moments give ${minutesSeconds(momentSeconds)}; ${aim.label} aims for ${aim.min / 60}–${aim.max / 60} min`;
}
