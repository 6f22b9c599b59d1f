// Clips of several cameras lined up by their sound (a session's "sync"):
// which clips share a ride and each clip's start on it, as the sound found
// them (which camera filmed what: cameras.ts).
import type { ClipResult } from '../api/types';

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
