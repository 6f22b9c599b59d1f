// The clip map's geometry: one bar per clip scaled to the longest clip (the
// clips of a synced ride on its shared timeline, a row per camera), the
// blocks on them, and where a hover preview goes.
import type { ClipResult } from '../api/types';
import { categoryColor, categoryOf, clipNameOf, excitementOf, highlightVisible, type Filters } from './moments';
import { cameraLanes, clipDuration, syncSummary, type Sync } from './sync';
import { wholeTimecodeSeconds } from './timecode';

export interface Block {
  leftPct: number;
  widthPct: number;
}

export interface HighlightBlock extends Block {
  index: number;
  color: string;
  opacity: number;
}

// One clip's bar: where it sits on its row (percent of the longest clip or
// ride), and its blocks (percent of the clip).
export interface MapBar {
  result: number; // index into the results
  clip: string;
  duration: number;
  leftPct: number;
  widthPct: number;
  highlights: HighlightBlock[];
  fillers: (Block & { index: number })[];
  deadZones: (Block & { title: string })[];
}

// A row: one clip, or one camera of a ride filmed by several (its clips
// at their places on the ride). `ride` heads the first camera of a ride.
export interface MapRow {
  label: string;
  title: string;
  duration: number;
  bars: MapBar[];
  camera: boolean; // a camera of a synced ride
  ride?: string;
  // The chapters of one GoPro recording, drawn one after the other.
  chapters?: number;
}

// The GoPro recording a result is a chapter of (the service marks them).
function recordingOf(r: ClipResult): string | null {
  const rec = r.recording as { id?: unknown } | undefined;
  return rec && typeof rec.id === 'string' ? rec.id : null;
}

function span(start: unknown, end: unknown, duration: number): Block {
  const a = wholeTimecodeSeconds(start);
  const b = wholeTimecodeSeconds(end);
  const d = Math.max(duration, 1);
  return { leftPct: (a / d) * 100, widthPct: (Math.max(b - a, 0) / d) * 100 };
}

function blocks(r: ClipResult, filters: Filters) {
  const d = Math.max(clipDuration(r), 1);
  const highlights = (Array.isArray(r.highlights) ? r.highlights : []).map((h, index) => {
    const start = wholeTimecodeSeconds(h.timecode);
    const end = h.end_timecode ? wholeTimecodeSeconds(h.end_timecode) : start;
    return {
      index,
      leftPct: (start / d) * 100,
      widthPct: Math.max((Math.max(end - start, 1) / d) * 100, 0.8),
      color: categoryColor(categoryOf(h)),
      opacity: highlightVisible(h, filters) ? 0.3 + (excitementOf(h) / 11) * 0.7 : 0.1,
    };
  });
  return {
    highlights,
    fillers: (r.filler_ranges ?? []).map((f, index) => ({ index, ...span(f.start, f.end, d) })),
    deadZones: (r.dead_zones ?? []).map((z) => ({
      ...span(z.start, z.end, d),
      title: `Dead zone: ${z.reason || 'unusable footage'}`,
    })),
  };
}

// Clips one bar each, scaled to the longest clip (or ride); the clips of a
// synced ride on one shared timeline, a row per camera.
export function clipMapRows(results: ClipResult[], filters: Filters, sync: Sync | null = null): MapRow[] {
  const index = new Map(results.map((r, i) => [r.video_path, i]));
  const durations = new Map(results.map((r) => [r.video_path, clipDuration(r)]));
  const rides = (sync?.groups ?? [])
    .map((g) => ({ ...g, clips: g.clips.filter((c) => index.has(c.video_path)) }))
    .filter((g) => g.clips.length > 1)
    .map((g) => {
      const first = Math.min(...g.clips.map((c) => c.start));
      const last = Math.max(...g.clips.map((c) => c.start + (durations.get(c.video_path) ?? 0)));
      return { group: g, first, length: last - first, lanes: cameraLanes(g, durations) };
    });
  const rideOf = new Map<string, (typeof rides)[number]>();
  for (const ride of rides) for (const c of ride.group.clips) rideOf.set(c.video_path, ride);
  // Chapters of one recording not lined up with other cameras share a row.
  const recordings = new Map<string, number[]>();
  results.forEach((r, i) => {
    const id = recordingOf(r);
    if (id && !rideOf.has(r.video_path)) recordings.set(id, [...(recordings.get(id) ?? []), i]);
  });
  const recordingLength = (members: number[]) => members.reduce((sum, i) => sum + clipDuration(results[i]), 0);
  const longest = Math.max(
    1,
    ...results.map(clipDuration),
    ...rides.map((r) => r.length),
    ...[...recordings.values()].map(recordingLength),
  );
  const bar = (i: number, leftSec: number): MapBar => {
    const r = results[i];
    const duration = clipDuration(r);
    return { result: i, clip: clipNameOf(r), duration, leftPct: (leftSec / longest) * 100, widthPct: (duration / longest) * 100, ...blocks(r, filters) };
  };
  const rows: MapRow[] = [];
  const drawn = new Set<(typeof rides)[number]>();
  const drawnRecordings = new Set<string>();
  results.forEach((r, i) => {
    const ride = rideOf.get(r.video_path);
    const recording = ride ? null : recordingOf(r);
    const members = recording ? recordings.get(recording) ?? [] : [];
    if (recording && members.length > 1) {
      if (drawnRecordings.has(recording)) return;
      drawnRecordings.add(recording);
      let at = 0;
      const bars = members.map((m) => {
        const b = bar(m, at);
        at += b.duration;
        return b;
      });
      rows.push({
        label: bars[0].clip,
        title: bars.map((b) => b.clip).join(' + '),
        duration: at,
        bars,
        camera: false,
        chapters: bars.length,
      });
      return;
    }
    if (!ride) {
      const clip = clipNameOf(r);
      rows.push({ label: clip, title: clip, duration: clipDuration(r), bars: [bar(i, 0)], camera: false });
      return;
    }
    if (drawn.has(ride)) return;
    drawn.add(ride);
    const start = new Map(ride.group.clips.map((c) => [c.video_path, c.start]));
    ride.lanes.forEach((lane, li) => {
      const bars = lane.map((path) => bar(index.get(path)!, (start.get(path) ?? 0) - ride.first));
      rows.push({
        label: `Camera ${li + 1}`,
        title: bars.map((b) => b.clip).join(' + '),
        duration: bars.reduce((sum, b) => sum + b.duration, 0),
        bars,
        camera: true,
        ride: li === 0 ? syncSummary({ groups: [ride.group] }, results) ?? undefined : undefined,
      });
    });
  });
  return rows;
}

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface PreviewPlace {
  top: number;
  left: number;
  width: number;
  labelOnly: boolean;
}

export const PREVIEW_WIDTH = 192;
export const PREVIEW_HEIGHT = 134;
const GAP = 8;
const MARGIN = 8;

// Above the block when it fits, else below, else only a label.
export function previewPlacement(block: Rect, windowWidth: number, windowHeight: number): PreviewPlace {
  let top: number;
  let width = PREVIEW_WIDTH;
  let labelOnly = false;
  if (block.top - PREVIEW_HEIGHT - GAP >= MARGIN) {
    top = block.top - PREVIEW_HEIGHT - GAP;
  } else if (block.bottom + GAP + PREVIEW_HEIGHT + GAP <= windowHeight) {
    top = block.bottom + GAP;
  } else {
    labelOnly = true;
    width = 200;
    top = block.top > windowHeight / 2 ? block.top - 28 : block.bottom + 4;
  }
  const centre = (block.left + block.right) / 2;
  const left = Math.min(Math.max(centre - width / 2, MARGIN), windowWidth - width - MARGIN);
  return { top, left, width, labelOnly };
}

// The map's height as the drag handle moves it.
export function clampMapHeight(height: number): number {
  return Math.min(600, Math.max(80, height));
}
