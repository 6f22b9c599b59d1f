// The records the interface reads from the backend (the backend owns their
// full shape; these name what the screens use).

export type JsonObject = Record<string, unknown>;

export interface ScannedClip {
  path: string;
  filename: string;
  duration: number;
  width: number;
  height: number;
  size_mb: number;
  recorded_at?: string;
  // The file stops early: `duration` is what can be read of it.
  cut_short?: { readable: number; duration: number };
  // Telemetry that comes with the clip in a file beside it ("srt").
  telemetry?: string;
}

export interface SessionSummary {
  id: string;
  label: string;
  clip_count: number;
  // Present while some clips wait to be analysed.
  clip_total?: number;
  sport: string;
  created: string;
}

// Another camera's view of a moment: the moment as that clip had it, its
// clip, and where the same ride second is on it (its time minus the lead's).
export interface Angle {
  video_path: string;
  clip?: string;
  offset: number;
  upside_down?: boolean;
  timecode: string;
  end_timecode?: string;
  description?: string;
  excitement?: number;
  thumbnail?: string;
  [key: string]: unknown;
}

export interface Highlight {
  // The stored moment's id (given when the session is stored).
  id?: string;
  timecode: string;
  end_timecode?: string;
  category?: string;
  excitement?: number;
  zelko_level?: number;
  description?: string;
  audio_cue?: boolean;
  thumbnail?: string;
  source?: string;
  telemetry_kind?: string;
  telemetry?: { kind: string; label?: string }[];
  // Marked by the rider with the camera's HiLight button.
  rider_marked?: boolean;
  // Filmed by other cameras too.
  angles?: Angle[];
  // Where the action peaks (clip seconds) and what found it ("landing",
  // "loudest", "rider", ...); slow_motion: false when the rider turned it off.
  peak?: number;
  peak_from?: string;
  slow_motion?: boolean;
  [key: string]: unknown;
}

export interface Speech {
  id?: string;
  timecode: string;
  end_timecode?: string;
  description?: string;
  speaker?: string;
  kind?: string;
  thumbnail?: string;
  angles?: Angle[];
  [key: string]: unknown;
}

export interface ClipResult {
  clip?: string;
  video_path: string;
  video_info?: JsonObject;
  highlights: Highlight[];
  speech: Speech[];
  dead_zones?: { start: string; end: string; reason?: string }[];
  filler_ranges?: { start: string; end: string; duration?: number; thumbnail?: string }[];
  upside_down?: boolean;
  // The camera wrote its gravity sensor (GRAV): the export can level the horizon.
  has_gravity?: boolean;
  // The camera's own scene names ("snow", "vegetation", ...); older sessions have none.
  scenes?: string[];
  error?: string;
  [key: string]: unknown;
}

export interface StoryBeat {
  order?: number;
  beat?: string;
  clip?: string;
  timecode?: string;
  end_timecode?: string;
  reason?: string;
  // The rider took the beat out of the story (it stays, marked).
  excluded?: boolean;
  // The rider trimmed it: it plays exactly its times.
  trimmed?: boolean;
  // The stored moment it stands for.
  moment_id?: string;
  [key: string]: unknown;
}

export interface Story {
  summary?: string;
  beats: StoryBeat[];
  [key: string]: unknown;
}

export interface FileStatus {
  total_clips: number;
  missing_count: number;
  all_missing: boolean;
  missing_folders?: { folder?: string; clip_count: number; clips?: string[] }[];
  missing_paths?: string[];
}

export interface SessionDocument {
  id?: string;
  label?: string;
  sport?: string;
  created?: string;
  results?: ClipResult[];
  story?: Story | null;
  story_params?: { length?: string; vibe?: string; angle?: string | null } | null;
  file_status?: FileStatus;
  // Clips a skipped or cancelled analysis left for later.
  pending_clips?: string[];
  // Clips that could not be analysed, and why.
  failed_clips?: { video_path: string; clip?: string; error: string }[];
  analyzer?: string;
  tracks?: TrackInfo[];
  sync?: unknown;
  [key: string]: unknown;
}

// Called with each event of a stream: its name and its decoded payload.
export type ProgressCallback = (event: string, payload: JsonObject) => void;

// An open event stream; `close` ends it.
export interface Subscription {
  close(): void;
}

export type JobKind = 'analysis' | 'render' | 'reel';

export interface JobSummary {
  job_id: string;
  kind: JobKind;
  session_id: string | null;
  detail: Record<string, unknown>;
  status: 'running' | 'done' | 'error';
  started_at: number;
  progress_event: string | null;
  progress: Record<string, unknown>;
  warnings: string[];
  end: Record<string, unknown> | null;
}

export interface CropChoice {
  mode: 'fixed' | 'offset';
  x: number;
}

export interface CropPathAnswer {
  mode: string;
  keys: [number, number][];
  width_share: number;
}

export interface ReelMomentRef {
  video_path: string;
  timecode: string;
  end_timecode: string;
}

export interface TrackInfo {
  path: string;
  name: string;
  format?: string;
  start?: number;
  end?: number;
  points?: number;
  has_heart_rate?: boolean;
  has_power?: boolean;
  has_cadence?: boolean;
  offset?: number | null;
  aligned_by?: string | null;
  error?: string;
  // A damaged or unfinished recording read in part: what was kept.
  warning?: string;
}

export interface RenderOptions {
  musicTrack?: string | null;
  mixRatio?: number | null;
  aspectRatio?: string | null;
  sessionId?: string | null;
  beatSync?: string | null;
  dynamicRange?: 'sdr' | 'hdr' | null;
  // Each moment slowed at its peak (footage of at least twice the export's rate).
  slowMotion?: boolean;
  // Long moments filmed by another camera too switch to it halfway.
  switchAngles?: boolean;
  // Off: clips with the camera's gravity are not turned level (on unless said).
  levelHorizon?: boolean;
}
