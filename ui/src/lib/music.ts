// The shared music catalogue as the picker shows it: sections per vibe in a
// fixed order, and the facts handed on with a picked track.
import { clockText } from './format';

export const VIBES: [string, string][] = [
  ['Hammer Down', 'Heavy, aggressive, full send.'],
  ['Shred', 'Fast, punk energy, chaotic fun.'],
  ['Stoked', 'Upbeat, feel-good session energy.'],
  ['Golden Hour', 'Cinematic, warm, reflective.'],
  ['Drift', 'Atmospheric, ambient, no pulse.'],
];

export interface SharedTrack {
  id: string;
  title?: string;
  prompt?: string;
  vibe?: string;
  bpm?: number | null;
  duration_seconds?: number | null;
  has_preview?: boolean;
  has_beats?: boolean;
  tempo_bpm?: number | null;
  tempo_confidence?: number | null;
  style_tags?: string[];
  beats?: number[] | null;
}

export interface VibeSection {
  vibe: string;
  blurb: string;
  tracks: SharedTrack[];
}

// Sections of the table's vibes that have tracks, in table order; other
// vibes (and none) are not listed.
export function vibeSections(tracks: SharedTrack[]): VibeSection[] {
  return VIBES.map(([vibe, blurb]) => ({ vibe, blurb, tracks: tracks.filter((t) => t.vibe === vibe) })).filter(
    (s) => s.tracks.length > 0,
  );
}

export const sharedLabel = (t: SharedTrack) => (t.title && t.title !== '' ? t.title : t.prompt && t.prompt !== '' ? t.prompt : t.id);

// "{bpm} BPM" or "no BPM", then " · m:ss" of the rounded duration.
export function sharedTrackLine(t: SharedTrack): string {
  const bpm = typeof t.bpm === 'number' && t.bpm > 0 ? `${Math.round(t.bpm)} BPM` : 'no BPM';
  if (typeof t.duration_seconds !== 'number') return bpm;
  return `${bpm} · ${clockText(t.duration_seconds, 'nearest', false)}`;
}
