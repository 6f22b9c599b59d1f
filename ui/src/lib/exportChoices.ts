// The export panel's choices and how they change: one state, one reducer,
// so that every opening starts from the same defaults and a picked track
// without beats cannot leave beat sync on.
import type { RenderOptions } from '../api/backend';
import type { Overlays } from './export';

export interface ChosenTrack {
  path: string;
  label: string;
  hasBeats: boolean;
  tempo: number | null;
}

export interface ExportChoices {
  format: 'video' | 'fcpxml';
  mode: 'markers' | 'cut';
  target: 'final_cut' | 'resolve';
  resolution: string;
  quality: string;
  title: string;
  transitions: boolean;
  overlays: Overlays;
  watermark: boolean;
  track: ChosenTrack | null;
  mix: number;
  beatSync: boolean;
  // An HDR export (HEVC 10-bit), offered when the footage is HDR.
  hdr: boolean;
  // The picture's shape: the footage's own, or a vertical 1080x1920 that
  // follows the action in each moment.
  aspect: 'source' | '9:16';
}

export const defaultExportChoices: ExportChoices = {
  format: 'video',
  mode: 'cut',
  target: 'final_cut',
  resolution: '720p',
  quality: 'high',
  title: '',
  transitions: true,
  overlays: { speed: false, altitude: false, gforce: false },
  watermark: true,
  track: null,
  mix: 0.35,
  beatSync: true,
  hdr: false,
  aspect: 'source',
};

export type ExportChange =
  | { type: 'reset' }
  | { type: 'set'; change: Partial<Omit<ExportChoices, 'track' | 'overlays'>> }
  | { type: 'overlay'; overlay: keyof ExportChoices['overlays']; on: boolean }
  | { type: 'track'; track: ChosenTrack | null };

export function exportChoices(state: ExportChoices, action: ExportChange): ExportChoices {
  switch (action.type) {
    case 'reset':
      // The export target (Final Cut or Resolve) is kept between openings.
      return { ...defaultExportChoices, target: state.target };
    case 'set':
      return { ...state, ...action.change };
    case 'overlay':
      return { ...state, overlays: { ...state.overlays, [action.overlay]: action.on } };
    case 'track':
      return { ...state, track: action.track, beatSync: action.track && !action.track.hasBeats ? false : state.beatSync };
  }
}

// The music settings of the render request: none without a track; beat sync
// only with a track that has beats and the box checked.
export function musicOptions(c: ExportChoices): Pick<RenderOptions, 'musicTrack' | 'mixRatio' | 'beatSync'> {
  return {
    musicTrack: c.track?.path ?? null,
    mixRatio: c.track ? c.mix : null,
    beatSync: c.track && c.beatSync ? 'soft' : 'off',
  };
}
