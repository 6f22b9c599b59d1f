// The clip map's geometry: one bar per clip scaled to the longest clip, the
// blocks on it, and where a hover preview goes.
import type { ClipResult } from '../api/types';
import { categoryColor, categoryOf, clipNameOf, excitementOf, highlightVisible, type Filters } from './moments';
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

export interface MapRow {
  clip: string;
  duration: number;
  widthPct: number;
  highlights: HighlightBlock[];
  fillers: (Block & { index: number })[];
  deadZones: (Block & { title: string })[];
}

const durationOf = (r: ClipResult) => {
  const d = (r.video_info as { duration?: unknown } | undefined)?.duration;
  return typeof d === 'number' && d > 0 ? d : 0;
};

function span(start: unknown, end: unknown, duration: number): Block {
  const a = wholeTimecodeSeconds(start);
  const b = wholeTimecodeSeconds(end);
  const d = Math.max(duration, 1);
  return { leftPct: (a / d) * 100, widthPct: (Math.max(b - a, 0) / d) * 100 };
}

export function clipMapRows(results: ClipResult[], filters: Filters): MapRow[] {
  const longest = Math.max(1, ...results.map(durationOf));
  return results.map((r) => {
    const duration = durationOf(r);
    const d = Math.max(duration, 1);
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
      clip: clipNameOf(r),
      duration,
      widthPct: (duration / longest) * 100,
      highlights,
      fillers: (r.filler_ranges ?? []).map((f, index) => ({ index, ...span(f.start, f.end, d) })),
      deadZones: (r.dead_zones ?? []).map((z) => ({
        ...span(z.start, z.end, d),
        title: `Dead zone: ${z.reason || 'unusable footage'}`,
      })),
    };
  });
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
