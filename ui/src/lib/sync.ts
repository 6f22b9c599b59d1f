// Clips of several cameras lined up by their sound (a session's "sync"):
// which clips share a ride, each clip's start on it, how the clips fall
// into cameras (clips of one camera never overlap), and the words that say
// so ("3 clips synced across 2 cameras").
import type { ClipResult } from '../api/types';
import { plural } from './format';

export interface SyncClip {
  video_path: string;
  start: number;
  drift_ppm?: number;
}

export interface SyncGroup {
  clips: SyncClip[];
}

export interface Sync {
  groups: SyncGroup[];
  pairs?: unknown[];
}

export function asSync(value: unknown): Sync | null {
  const groups = (value as { groups?: unknown } | null | undefined)?.groups;
  if (!Array.isArray(groups)) return null;
  const clean = groups
    .map((g) => ({
      clips: (Array.isArray((g as SyncGroup)?.clips) ? (g as SyncGroup).clips : []).filter(
        (c) => typeof c?.video_path === 'string' && typeof c?.start === 'number',
      ),
    }))
    .filter((g) => g.clips.length > 1);
  return clean.length > 0 ? { groups: clean } : null;
}

export const clipDuration = (r: ClipResult | undefined): number => {
  const d = (r?.video_info as { duration?: unknown } | undefined)?.duration;
  return typeof d === 'number' && d > 0 ? d : 0;
};

// The clips of a ride as cameras: each clip, in order of its start, goes
// to the first camera free by then (a camera films one clip at a time).
// Lanes of video paths, in order.
export function cameraLanes(group: SyncGroup, durations: Map<string, number>): string[][] {
  const ordered = [...group.clips].sort((a, b) => a.start - b.start);
  const lanes: { ends: number; paths: string[] }[] = [];
  for (const c of ordered) {
    const end = c.start + (durations.get(c.video_path) ?? 0);
    const free = lanes.find((l) => l.ends <= c.start + 0.5);
    if (free) {
      free.paths.push(c.video_path);
      free.ends = end;
    } else {
      lanes.push({ ends: end, paths: [c.video_path] });
    }
  }
  return lanes.map((l) => l.paths);
}


// "3 clips synced across 2 cameras" (per ride, joined with " · "), or null.
export function syncSummary(sync: Sync | null, results: ClipResult[]): string | null {
  if (!sync) return null;
  const durations = new Map(results.map((r) => [r.video_path, clipDuration(r)]));
  const parts = sync.groups.map(
    (g) => `${plural(g.clips.length, 'clip')} synced across ${plural(cameraLanes(g, durations).length, 'camera')}`,
  );
  return parts.length > 0 ? parts.join(' · ') : null;
}
