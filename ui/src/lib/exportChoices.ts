// The export panel's choices and how they change: one state, one reducer,
// so that every opening starts from the same defaults and a picked track
// without beats cannot leave beat sync on.
import type { RenderOptions } from '../api/types';
import type { Overlays } from './export';
import { readText, writeText, type TextStorage } from './persisted';

export interface ChosenTrack {
  path: string;
  label: string;
  hasBeats: boolean;
  tempo: number | null;
}

export interface ExportChoices {
  format: 'video' | 'fcpxml';
  mode: 'markers' | 'cut';
  // The editor a timeline is for (an id the service lists: "final_cut", "kdenlive", ...).
  target: string;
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
  // A long moment filmed by several cameras cuts to another one halfway;
  // off: each moment plays from its chosen camera only.
  cutCameras: boolean;
  // Slow motion at each moment's peak, from footage filmed fast enough.
  slowMotion: boolean;
  // Clips with the camera's gravity sensor turned level against its roll.
  levelHorizon: boolean;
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
  cutCameras: false,
  slowMotion: false,
  levelHorizon: true,
};

export type ExportChange =
  | { type: 'reset' }
  // An opening: the choices remembered for the session (or the last ones),
  // and the session's name as the title when none was kept.
  | { type: 'open'; remembered: Partial<ExportChoices> | null; title: string }
  | { type: 'set'; change: Partial<Omit<ExportChoices, 'track' | 'overlays'>> }
  | { type: 'overlay'; overlay: keyof ExportChoices['overlays']; on: boolean }
  | { type: 'track'; track: ChosenTrack | null };

export function exportChoices(state: ExportChoices, action: ExportChange): ExportChoices {
  switch (action.type) {
    case 'reset':
      // The timeline's editor is kept between openings.
      return { ...defaultExportChoices, target: state.target };
    case 'open': {
      const kept = action.remembered ?? {};
      return {
        ...defaultExportChoices,
        target: state.target,
        ...kept,
        title: kept.title && kept.title.trim() !== '' ? kept.title : action.title,
      };
    }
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

// The last choices of an export are remembered for its session, and (title
// aside) as the starting point of sessions exported for the first time.
const KEPT_PREFIX = 'zelko_export:';
const KEPT_LAST = 'zelko_export_last';

const oneOf = <T extends string>(v: unknown, allowed: readonly T[]): T | undefined =>
  typeof v === 'string' && (allowed as readonly string[]).includes(v) ? (v as T) : undefined;

// The valid part of stored choices (anything else is dropped).
export function keptChoices(text: string | null): Partial<ExportChoices> | null {
  if (!text) return null;
  let raw: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
    raw = parsed as Record<string, unknown>;
  } catch {
    return null;
  }
  const out: Partial<ExportChoices> = {};
  const format = oneOf(raw.format, ['video', 'fcpxml'] as const);
  if (format) out.format = format;
  const mode = oneOf(raw.mode, ['markers', 'cut'] as const);
  if (mode) out.mode = mode;
  if (typeof raw.target === 'string' && /^[a-z0-9_]{1,32}$/.test(raw.target)) out.target = raw.target;
  const resolution = oneOf(raw.resolution, ['720p', '1080p', '4k', 'source'] as const);
  if (resolution) out.resolution = resolution;
  const quality = oneOf(raw.quality, ['low', 'medium', 'high'] as const);
  if (quality) out.quality = quality;
  const aspect = oneOf(raw.aspect, ['source', '9:16'] as const);
  if (aspect) out.aspect = aspect;
  if (typeof raw.title === 'string') out.title = raw.title.slice(0, 200);
  for (const flag of ['transitions', 'watermark', 'beatSync', 'hdr', 'cutCameras', 'slowMotion', 'levelHorizon'] as const) {
    if (typeof raw[flag] === 'boolean') out[flag] = raw[flag] as boolean;
  }
  if (typeof raw.mix === 'number' && raw.mix >= 0 && raw.mix <= 1) out.mix = raw.mix;
  const o = raw.overlays as Record<string, unknown> | undefined;
  if (o && typeof o === 'object') {
    out.overlays = { speed: o.speed === true, altitude: o.altitude === true, gforce: o.gforce === true };
  }
  const t = raw.track as Record<string, unknown> | null | undefined;
  if (t === null) out.track = null;
  else if (t && typeof t.path === 'string' && typeof t.label === 'string') {
    out.track = { path: t.path, label: t.label, hasBeats: t.hasBeats === true, tempo: typeof t.tempo === 'number' ? t.tempo : null };
  }
  return out;
}

export function rememberedChoices(sessionId: string | null, storage?: TextStorage): Partial<ExportChoices> | null {
  const own = sessionId ? keptChoices(readText(KEPT_PREFIX + sessionId, storage)) : null;
  if (own) return own;
  const last = keptChoices(readText(KEPT_LAST, storage));
  if (last) delete last.title;
  return last;
}

export function rememberChoices(sessionId: string | null, choices: ExportChoices, storage?: TextStorage): void {
  const text = JSON.stringify(choices);
  if (sessionId) writeText(KEPT_PREFIX + sessionId, text, storage);
  writeText(KEPT_LAST, text, storage);
}
