// The clip map's geometry: a row per camera (cameras.ts) with one bar per
// clip, scaled to the longest clip, recording or ride (the clips of a synced
// ride on its shared timeline), the blocks on them, and where a hover
// preview goes.
import type { ClipResult } from '../api/types';
import { rideSummary, sessionCameras } from './cameras';
import { categoryColor, categoryOf, clipNameOf, excitementOf, highlightVisible, type Filters } from './moments';
import { clipDuration, type Sync } from './sync';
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

// A row: one camera (as cameras.ts says: a clip, a GoPro recording's
// chapters one after another, or a camera of a synced ride with its clips
// at their places on the ride). `ride` heads the first camera of a ride.
export interface MapRow {
  label: string;
  title: string;
  duration: number; // the footage the row shows (seconds)
  bars: MapBar[];
  camera: boolean; // a camera of a synced ride
  ride?: string;
  // The chapters of one GoPro recording, when more than one.
  chapters?: number;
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

// The seconds a camera's clips cover (twins and overlaps once).
function covered(spans: [number, number][]): number {
  let total = 0;
  let reach = -Infinity;
  for (const [from, to] of [...spans].sort((x, y) => x[0] - y[0])) {
    total += Math.max(0, to - Math.max(from, reach));
    reach = Math.max(reach, to);
  }
  return total;
}

// A row per camera, scaled to the longest clip, recording or ride: the
// chapters of a recording one after another, a synced ride's cameras on
// its shared timeline.
export function clipMapRows(results: ClipResult[], filters: Filters, sync: Sync | null = null): MapRow[] {
  const { cameras } = sessionCameras(results, sync);
  const longest = Math.max(1, ...results.map(clipDuration), ...cameras.flatMap((c) => c.clips.map((k) => k.start + clipDuration(results[k.result]))));
  const bar = (i: number, leftSec: number): MapBar => {
    const r = results[i];
    const duration = clipDuration(r);
    return { result: i, clip: clipNameOf(r), duration, leftPct: (leftSec / longest) * 100, widthPct: (duration / longest) * 100, ...blocks(r, filters) };
  };
  const rows: MapRow[] = [];
  const headed = new Set<number>();
  const numbers = new Map<number, number>();
  for (const camera of cameras) {
    const bars = camera.clips.map((k) => bar(k.result, k.start));
    const title = bars.map((b) => b.clip).join(' + ');
    const duration = covered(camera.clips.map((k, i) => [k.start, k.start + bars[i].duration]));
    const chapters = camera.chapters > 1 ? camera.chapters : undefined;
    if (camera.ride === null) {
      rows.push({ label: bars[0].clip, title, duration, bars, camera: false, chapters });
      continue;
    }
    const n = (numbers.get(camera.ride) ?? 0) + 1;
    numbers.set(camera.ride, n);
    const first = !headed.has(camera.ride);
    headed.add(camera.ride);
    rows.push({
      label: `Camera ${n}`,
      title,
      duration,
      bars,
      camera: true,
      chapters,
      ride: first ? rideSummary(cameras, camera.ride) : undefined,
    });
  }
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
