// The backend client: the only place that knows the backend's URLs. It finds
// the backend (the desktop shell reports its port; a page served by the
// backend itself uses the relative "/api"), waits for it to answer, and then
// offers one operation per route and the two progress streams. It is kept
// whole (over 500 lines) on purpose: one file that holds every URL is what
// makes it the only place that knows them.
import { inDesktopShell, invoke } from './bridge';
import { readUnits } from '../lib/units';
import type {
  ClipResult,
  CropChoice,
  CropPathAnswer,
  JobSummary,
  JsonObject,
  ProgressCallback,
  ReelMomentRef,
  RenderOptions,
  ScannedClip,
  SessionDocument,
  SessionSummary,
  Story,
  StoryBeat,
  Subscription,
  TrackInfo,
} from './types';

// The base of every backend URL. Importers see its current value (a live
// binding); `waitForBackend` sets it once.
export let API_BASE = '/api';

export const FALLBACK_PORT = 8100;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Waits until GET /health succeeds; true, or fails with "Backend failed to start".
export async function waitForBackend(maxAttempts = 60, intervalMs = 1000): Promise<boolean> {
  if (inDesktopShell()) {
    try {
      const port = await invoke<number>('get_backend_port');
      API_BASE = `http://localhost:${port}/api`;
      console.log(`[health] Backend port from the shell: ${port}`);
    } catch (e) {
      console.warn(`[health] get_backend_port failed; trying port ${FALLBACK_PORT}:`, e);
      API_BASE = `http://localhost:${FALLBACK_PORT}/api`;
    }
  }
  console.log(`[health] Polling ${API_BASE}/health (up to ${maxAttempts}s)...`);
  for (let attempt = 1; attempt <= maxAttempts; attempt++) {
    try {
      const res = await fetch(`${API_BASE}/health`);
      if (res.ok) {
        console.log(`[health] Backend ready after ${attempt}s`);
        return true;
      }
    } catch {
      // Not up yet: a failed attempt like any other.
    }
    await sleep(intervalMs);
  }
  throw new Error('Backend failed to start');
}

// ---------------------------------------------------------------- helpers

// An error that carries the HTTP status of the answer that caused it, and
// the failure code the service named (lib/messages.ts), if any.
export class HttpStatusError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string | null = null,
  ) {
    super(message);
    this.name = 'HttpStatusError';
  }
}

type Method = 'GET' | 'POST' | 'PUT' | 'DELETE';

interface Call {
  method?: Method;
  body?: unknown;
  // The message of a failed answer without a `detail`; "{status}" names its status.
  failure: string;
  // A failed answer's body that is not JSON is the message (when not empty).
  textIsMessage?: boolean;
}

// One call to a route: its answer, once it is a success (2xx). Any other
// answer raises HttpStatusError with the route's `detail` (else the failure
// text) and its `code`.
async function send(path: string, { method = 'GET', body, failure, textIsMessage = false }: Call): Promise<Response> {
  const res = await fetch(`${API_BASE}${path}`, {
    method,
    ...(body === undefined ? {} : { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }),
  });
  if (!res.ok) {
    const text = await res.text();
    let message = failure.replace('{status}', String(res.status));
    let code: string | null = null;
    try {
      const parsed: unknown = JSON.parse(text);
      if (parsed && typeof parsed === 'object') {
        message = detailOf(parsed as JsonObject, message);
        if (typeof (parsed as JsonObject).code === 'string') code = (parsed as JsonObject).code as string;
      }
    } catch {
      if (textIsMessage && text !== '') message = text;
    }
    throw new HttpStatusError(message, res.status, code);
  }
  return res;
}

// One call to a route, its answer decoded as JSON (see send).
async function request<T>(path: string, call: Call): Promise<T> {
  return decoded<T>(await send(path, call));
}

// The body decoded as JSON; a body that is not JSON raises the decoding failure.
async function decoded<T>(res: Response): Promise<T> {
  return JSON.parse(await res.text()) as T;
}

// The body decoded as JSON, or undefined when it is not JSON.
async function decodedOrNothing(res: Response): Promise<JsonObject | undefined> {
  try {
    const value: unknown = JSON.parse(await res.text());
    return value && typeof value === 'object' ? (value as JsonObject) : undefined;
  } catch {
    return undefined;
  }
}

// A route's `detail` as text (an object's JSON text), or `fallback`.
function detailOf(body: JsonObject | undefined, fallback: string): string {
  if (!body || body.detail === undefined || body.detail === null) return fallback;
  return typeof body.detail === 'string' ? body.detail : JSON.stringify(body.detail);
}

const given = (value: unknown) => value !== undefined && value !== null;

// ------------------------------------------------------------- operations

export interface ScanAnswer {
  clips: ScannedClip[];
  // Files of a video kind that could not be read, and given paths that are not there.
  unreadable?: { path: string; filename: string; reason: string }[];
  missing?: string[];
  // The rider's tracks (GPX, TCX, FIT) among the dropped files and folders.
  tracks?: TrackInfo[];
}

export async function scanFiles(paths: string[]): Promise<ScanAnswer> {
  return request('/scan', { method: 'POST', body: { paths }, failure: 'Scan failed (HTTP {status})' });
}

export interface TracksAnswer {
  tracks: TrackInfo[];
  results: ClipResult[];
}

// Attaches a track to a stored session, or sets its offset (by hand when
// given, again automatically when not); the answer has the session's
// tracks and its results with the milestones merged again.
export async function attachTrack(sessionId: string, path: string, offset?: number): Promise<TracksAnswer> {
  const body: JsonObject = { path };
  if (offset !== undefined) body.offset = offset;
  return request(`/sessions/${encodeURIComponent(sessionId)}/tracks`, {
    method: 'POST',
    body,
    failure: 'Track request failed (HTTP {status})',
    textIsMessage: true,
  });
}

// One clip's telemetry for a graph: [seconds, mph, bpm or null] samples.
export async function clipTelemetry(sessionId: string, videoPath: string): Promise<{ samples: [number, number, number | null][] }> {
  return request(`/sessions/${encodeURIComponent(sessionId)}/telemetry?video_path=${encodeURIComponent(videoPath)}`, {
    failure: 'Telemetry request failed (HTTP {status})',
  });
}

export async function detachTrack(sessionId: string, path: string): Promise<TracksAnswer> {
  return request(`/sessions/${encodeURIComponent(sessionId)}/tracks?path=${encodeURIComponent(path)}`, {
    method: 'DELETE',
    failure: 'Track request failed (HTTP {status})',
    textIsMessage: true,
  });
}

export interface PreflightAnswer {
  ok: boolean;
  invalid_files: { path: string; reason: string }[];
}

export async function preflight(paths: string[]): Promise<PreflightAnswer> {
  return request('/preflight', { method: 'POST', body: { paths }, failure: 'Preflight failed (HTTP {status})' });
}

export async function startAnalysis(
  paths: string[],
  sport: string,
  targetMinutes: number | null,
  sessionId?: string | null,
  sessionName = '',
  authToken?: string | null,
  analyzer?: 'ai' | 'local',
  tracks: string[] = [],
  continueSession?: string | null,
): Promise<JsonObject & { job_id: string }> {
  const body: JsonObject = { paths, sport, target_minutes: targetMinutes };
  if (tracks.length > 0) body.tracks = tracks;
  if (given(continueSession)) body.continue_session = continueSession;
  if (given(sessionId)) body.session_id = sessionId;
  if (sessionName !== '') body.session_name = sessionName;
  if (given(authToken)) body.auth_token = authToken;
  if (given(analyzer)) body.analyzer = analyzer;
  let answer: JsonObject;
  try {
    answer = await request<JsonObject>('/analyze', {
      method: 'POST',
      body,
      failure: 'Analyze request failed (HTTP {status})',
      textIsMessage: true,
    });
  } catch (e) {
    console.error('[startAnalysis] failed:', e);
    throw e;
  }
  if (!answer || typeof answer.job_id !== 'string') {
    console.error('[startAnalysis] no job_id in response:', answer);
    throw new Error('Backend did not return a job_id');
  }
  return answer as JsonObject & { job_id: string };
}

export interface StoryOptions {
  sessionId?: string | null;
  length?: string;
  angle?: string | null;
  vibe?: string;
  analyzer?: 'ai' | 'local';
}

export async function generateStory(
  results: ClipResult[],
  sport: string,
  authToken?: string | null,
  options: StoryOptions = {},
): Promise<Story> {
  const body: JsonObject = {
    results,
    sport,
    session_id: options.sessionId ?? null,
    length: options.length ?? 'standard',
    angle: options.angle ?? null,
    vibe: options.vibe ?? 'documentary',
  };
  if (given(authToken)) body.auth_token = authToken;
  if (given(options.analyzer)) body.analyzer = options.analyzer;
  return request('/story', { method: 'POST', body, failure: 'story generation failed ({status})' });
}

export async function listSessions(): Promise<{ sessions: SessionSummary[] }> {
  return request('/sessions', { failure: 'Listing the sessions failed (HTTP {status})' });
}

export async function deleteSession(id: string): Promise<JsonObject> {
  return request(`/sessions/${encodeURIComponent(id)}`, { method: 'DELETE', failure: 'Deleting the session failed (HTTP {status})' });
}

export async function loadSession(id: string): Promise<SessionDocument> {
  return request(`/sessions/${encodeURIComponent(id)}`, { failure: 'Session not found' });
}

// Looks for the session's unreachable clips and tracks in a folder (and
// below it): what was found and what was not, and the session as it loads
// afterwards.
export async function relinkClips(
  id: string,
  folder: string,
): Promise<{
  found: { from: string; to: string }[];
  still_missing: string[];
  found_tracks?: { from: string; to: string }[];
  missing_tracks?: string[];
  session: SessionDocument;
}> {
  return request(`/sessions/${encodeURIComponent(id)}/relink`, {
    method: 'POST',
    body: { folder },
    failure: 'Looking for the clips failed (HTTP {status})',
  });
}

export async function saveStory(id: string | null | undefined, story: Story): Promise<void> {
  if (!id) return;
  await send(`/sessions/${encodeURIComponent(id)}/story`, { method: 'POST', body: { story }, failure: 'Saving the story failed (HTTP {status})' });
}

// Clips dropped together lined up by their sound before any analysis (the
// groups of a session's "sync").
export async function syncPreview(paths: string[]): Promise<{ groups: unknown[] }> {
  return request<{ groups: unknown[] }>('/sync-preview', { method: 'POST', body: { paths }, failure: 'Lining up the cameras failed (HTTP {status})' });
}

// The rider shows a moment filmed by several cameras from another of them;
// the session's results as they are now, and its stored story when beats
// over the moment moved to the new camera with it.
export async function chooseAngle(
  sessionId: string,
  choice: { moment_id?: string; video_path: string; timecode: string; end_timecode?: string; angle_video_path: string; list?: 'highlights' | 'speech' },
): Promise<{ results: ClipResult[]; story?: Story }> {
  return request<{ results: ClipResult[]; story?: Story }>(`/sessions/${encodeURIComponent(sessionId)}/angle`, {
    method: 'POST',
    body: { list: 'highlights', ...choice },
    failure: 'Changing the camera failed (HTTP {status})',
  });
}

// Where a vertical crop of a moment follows the action (worked out by the
// service once per clip stretch).
export async function fetchCropPath(videoPath: string, timecode: string, end: string): Promise<CropPathAnswer> {
  const query = new URLSearchParams({ video_path: videoPath, timecode, end_timecode: end });
  return request<CropPathAnswer>(`/crop-path?${query.toString()}`, { failure: 'The crop could not be worked out (HTTP {status})' });
}

// One moment of a stored session, as the service finds it.
export interface MomentRef {
  // The stored moment's id: the service finds it by this when given.
  moment_id?: string;
  video_path: string;
  timecode: string;
  end_timecode?: string;
  list: 'highlights' | 'speech';
}

// A change to one moment kept with the session; its results as they are now.
async function changeMoment(sessionId: string, what: 'crop' | 'slow-motion', body: MomentRef, failure: string): Promise<ClipResult[]> {
  const answer = await request<{ results: ClipResult[] }>(`/sessions/${encodeURIComponent(sessionId)}/${what}`, {
    method: 'POST',
    body,
    failure,
  });
  return answer.results;
}

// The rider's vertical crop of a moment (null: follow the action).
export function setMomentCrop(sessionId: string, moment: MomentRef & { crop: CropChoice | null }): Promise<ClipResult[]> {
  return changeMoment(sessionId, 'crop', moment, 'Keeping the crop failed (HTTP {status})');
}

// The rider's slow motion of a moment: where it peaks (clip seconds) and
// whether it is slowed.
export function setMomentSlowMotion(sessionId: string, moment: MomentRef & { peak?: number; slow_motion?: boolean }): Promise<ClipResult[]> {
  return changeMoment(sessionId, 'slow-motion', moment, 'Keeping the slow motion failed (HTTP {status})');
}

export async function generateStoryPreviews(
  beats: StoryBeat[],
  results: ClipResult[],
): Promise<{ previews: Record<string, string> }> {
  // Previews are a nicety: without them the story still plays from stills.
  return request<{ previews: Record<string, string> }>('/story-previews', {
    method: 'POST',
    body: { beats, results },
    failure: 'Story previews failed',
  }).catch(() => ({ previews: {} }));
}

export async function fetchPreview(
  videoPath: string,
  start: string,
  end: string,
  upsideDown = false,
): Promise<string | null> {
  const query = new URLSearchParams({ video_path: videoPath, start, end });
  if (upsideDown) query.set('upside_down', 'true');
  const body = await request<JsonObject>(`/preview?${query.toString()}`, { failure: 'Preview failed' }).catch(() => null);
  return body && typeof body.filename === 'string' ? `${API_BASE}/previews/${body.filename}` : null;
}

// The backend's own folder chooser (a dialog on the computer the backend runs
// on): the chosen folder, or null when cancelled.
export async function pickFolder(): Promise<string | null> {
  const body = await decodedOrNothing(await send('/pick-folder', { failure: 'Folder chooser failed (HTTP {status})' }));
  return body && typeof body.path === 'string' ? body.path : null;
}

// Stops the analysis at once; what finished is kept.
export async function cancelAnalysis(jobId: string): Promise<void> {
  await send(`/analyze/${encodeURIComponent(jobId)}/cancel`, { method: 'POST', failure: 'Cancel failed (HTTP {status})' });
}

export async function skipAnalysis(jobId: string): Promise<void> {
  await send(`/analyze/${encodeURIComponent(jobId)}/skip`, { method: 'POST', failure: 'Skip failed (HTTP {status})' });
}

// What an export shows, as the service plans it from the stored session:
// the story as it stands, or the moments named by id.
export interface ExportChoice {
  story?: true;
  moment_ids?: string[];
  // Riding footage between far moments of a clip (moments only).
  transitions?: boolean;
  overlays?: { speed?: boolean; altitude?: boolean; gforce?: boolean; heart_rate?: boolean; power?: boolean; cadence?: boolean };
}

// The rider's units go with an export when metric (the service's own
// default is imperial): overlays and markers tell speeds and heights in them.
const choiceBody = (sessionId: string, choice: ExportChoice): JsonObject => ({
  session_id: sessionId,
  ...(choice as JsonObject),
  ...(readUnits() === 'metric' ? { units: 'metric' } : {}),
});

export async function startRender(
  sessionId: string,
  choice: ExportChoice,
  resolution: string,
  quality: string,
  title: string,
  watermark: boolean,
  options: RenderOptions = {},
): Promise<{ job_id: string }> {
  const body: JsonObject = { ...choiceBody(sessionId, choice), resolution, quality, watermark: Boolean(watermark) };
  if (title) body.title_text = title;
  if (options.musicTrack) body.music_track = options.musicTrack;
  if (typeof options.mixRatio === 'number') body.mix_ratio = options.mixRatio;
  if (options.aspectRatio) body.aspect_ratio = options.aspectRatio;
  if (options.beatSync) body.beat_sync = options.beatSync;
  if (options.dynamicRange === 'hdr') body.dynamic_range = 'hdr';
  if (options.switchAngles === true) body.switch_angles = true;
  if (options.slowMotion === true) body.slow_motion = true;
  if (options.levelHorizon === false) body.level_horizon = false;
  return request('/render', { method: 'POST', body, failure: 'Render failed (HTTP {status})' });
}

// What an export would play, without making it: its pieces (clip, window in
// seconds, the moments shown) and its length with the cards.
export interface ExportPlanAnswer {
  pieces: { video_path: string; clip: string; start: number; end: number; seconds: number; moment_ids: string[]; trimmed: boolean }[];
  seconds: number;
  footage_seconds: number;
  // The most the video may weigh (its bitrate cap over its length).
  size_mb_at_most: number;
  left_out: string[];
}

export async function planExport(
  sessionId: string,
  choice: ExportChoice,
  cards: { title?: string; watermark?: boolean; slowMotion?: boolean; resolution?: string; quality?: string } = {},
): Promise<ExportPlanAnswer> {
  const body: JsonObject = { ...choiceBody(sessionId, choice) };
  if (cards.resolution) body.resolution = cards.resolution;
  if (cards.quality) body.quality = cards.quality;
  if (cards.title) body.title_text = cards.title;
  if (cards.watermark) body.watermark = true;
  if (cards.slowMotion) body.slow_motion = true;
  return request('/export-plan', { method: 'POST', body, failure: 'Could not plan the export (HTTP {status})' });
}

// True when the job was still running (its cancel is requested), false when
// it had already ended (409) or is no longer known (404); throws when the
// service cannot be asked.
export async function cancelRender(jobId: string): Promise<boolean> {
  try {
    await send(`/render/${encodeURIComponent(jobId)}/cancel`, { method: 'POST', failure: 'Cancel failed (HTTP {status})' });
    return true;
  } catch (e) {
    if (e instanceof HttpStatusError && (e.status === 404 || e.status === 409)) return false;
    throw e;
  }
}

// The jobs the service knows: a page opened again finds what still runs.
export async function listJobs(): Promise<{ running: number; jobs: JobSummary[] }> {
  const answer = await request<{ running: number; jobs?: JobSummary[] }>('/jobs', { failure: 'The running jobs could not be listed' });
  return { running: answer.running, jobs: Array.isArray(answer.jobs) ? answer.jobs : [] };
}

export interface SessionExport {
  name: string;
  path: string;
  kind: 'video' | 'timeline';
  size_mb: number;
  modified: number;
}

// The session's finished exports, newest first, and their folder.
export async function listSessionExports(sessionId: string): Promise<{ folder: string; exports: SessionExport[] }> {
  return request(`/sessions/${encodeURIComponent(sessionId)}/exports`, { failure: 'The exports could not be listed' });
}

export function sessionExportUrl(sessionId: string, name: string): string {
  return `${API_BASE}/sessions/${encodeURIComponent(sessionId)}/exports/${encodeURIComponent(name)}`;
}

export async function listReelTemplates(): Promise<{ templates: { id: string; title: string }[] }> {
  return request('/reels/templates', { failure: 'Failed to load reel templates' });
}

export async function listSessionReels(sessionId: string): Promise<{ reels: JsonObject[] }> {
  return request(`/reels/${encodeURIComponent(sessionId)}`, { failure: 'Failed to list reels' });
}

// The moments a reel shows (cut as its render cuts them), for their crops.
export async function fetchReelMoments(sessionId: string, templateId: string): Promise<{ moments: ReelMomentRef[] }> {
  return request(`/reels/${encodeURIComponent(sessionId)}/${encodeURIComponent(templateId)}/moments`, {
    failure: 'The reel’s moments could not be listed (HTTP {status})',
  });
}

export interface ReelOptions {
  musicTrack?: string | null;
  musicLabel?: string | null;
  mixRatio?: number | null;
  beatSync?: string | null;
}

function reelBody(sessionId: string, templateId: string, aspect: string, options: ReelOptions, withBeatSync: boolean) {
  const body: JsonObject = { session_id: sessionId, template_id: templateId, aspect };
  if (options.musicTrack) body.music_track = options.musicTrack;
  if (options.musicLabel) body.music_label = options.musicLabel;
  if (typeof options.mixRatio === 'number') body.mix_ratio = options.mixRatio;
  if (withBeatSync && options.beatSync) body.beat_sync = options.beatSync;
  return body;
}

export async function renderReel(
  sessionId: string,
  templateId: string,
  aspect = '9:16',
  options: ReelOptions = {},
): Promise<{ job_id: string; output_path: string }> {
  return request('/reels/render', {
    method: 'POST',
    body: reelBody(sessionId, templateId, aspect, options, true),
    failure: 'Reel render failed',
  });
}

export async function remixReel(
  sessionId: string,
  templateId: string,
  aspect: string,
  options: ReelOptions = {},
): Promise<JsonObject> {
  return request('/reels/remix', {
    method: 'POST',
    body: reelBody(sessionId, templateId, aspect, options, false),
    failure: 'Reel remix failed',
  });
}

export async function listLocalMusic(): Promise<{ tracks: JsonObject[] }> {
  return request('/music/library', { failure: 'Failed to load local music library' });
}

export interface TrackMetadata {
  prompt?: string | null;
  style_tags?: string[] | null;
  duration_seconds?: number | null;
  beats?: number[] | null;
  tempo_bpm?: number | null;
  tempo_confidence?: number | null;
}

export async function downloadMusicTrack(
  trackId: string,
  authToken: string | null,
  track: TrackMetadata = {},
): Promise<{ path: string }> {
  const orNull = <T>(v: T | null | undefined) => (v === undefined || v === null || (v as unknown) === 0 ? null : v);
  return request('/music/download', {
    method: 'POST',
    failure: 'Track download failed',
    body: {
      track_id: trackId,
      auth_token: authToken,
      prompt: track.prompt ?? '',
      style_tags: track.style_tags ?? [],
      duration_seconds: orNull(track.duration_seconds),
      beats: orNull(track.beats),
      tempo_bpm: orNull(track.tempo_bpm),
      tempo_confidence: orNull(track.tempo_confidence),
    },
  });
}

// The editors a timeline can be made for, as the service lists them.
export interface TimelineEditor {
  id: string;
  label: string;
  extension: string;
}

export async function listTimelineEditors(): Promise<TimelineEditor[]> {
  const answer = await request<{ editors: TimelineEditor[] }>('/timeline/editors', { failure: 'Could not list the editors (HTTP {status})' });
  return answer.editors;
}

// The timeline of a choice for an editor, planned by the service as every
// export is (a cut plays the same pieces as the video; markers mark them
// on whole clips), named for the ride.
export async function exportTimeline(
  sessionId: string,
  choice: ExportChoice,
  editor: string,
  mode: 'markers' | 'cut',
  // Cut highlights slowed at their peak, as the editor's retime.
  slowMotion = false,
  title = '',
): Promise<string> {
  const res = await send('/timeline', {
    method: 'POST',
    body: {
      ...choiceBody(sessionId, choice), editor, mode,
      ...(slowMotion ? { slow_motion: true } : {}),
      ...(title.trim() ? { title: title.trim() } : {}),
    },
    failure: 'The timeline could not be made (HTTP {status})',
  });
  return res.text();
}

// A track of the rider's own (an audio file on this computer) into the
// music library, with its beat grid.
export async function importMusic(path: string): Promise<JsonObject> {
  return request('/music/import', { method: 'POST', body: { path }, failure: 'Import failed' });
}

// Cache sizes per category ({size_mb, count} each).
export async function getStorage(): Promise<Record<string, { size_mb: number; count: number }>> {
  return request('/storage', { failure: 'Storage info failed (HTTP {status})' });
}

// Empties one cache category, or "all".
export async function clearStorage(category: string): Promise<JsonObject> {
  return request(`/storage/clear?category=${encodeURIComponent(category)}`, { method: 'POST', failure: 'Clear failed' });
}

export interface AiKeyStatus {
  has_key: boolean;
  source: 'settings' | 'environment' | null;
}

// Whether the service has an AI key of the rider's (a plain browser page's
// settings; the desktop app keeps the key itself).
export async function getAiKeyStatus(): Promise<AiKeyStatus> {
  return request('/settings/ai-key', { failure: 'AI key status failed (HTTP {status})' });
}

// Sets (or, with an empty key, removes) the service's AI key for this run.
export async function setAiKey(key: string): Promise<AiKeyStatus> {
  return request('/settings/ai-key', {
    method: key === '' ? 'DELETE' : 'PUT',
    ...(key === '' ? {} : { body: { key } }),
    failure: 'Saving the key failed',
  });
}

// -------------------------------------------------------------- URL forms

export const thumbnailUrl = (fileName: string) => `${API_BASE}/thumbnails/${fileName}`;
export const previewUrl = (fileName: string) => `${API_BASE}/previews/${fileName}`;

const aspectSlug = (aspect: string) => aspect.replace(':', 'x');

export const getReelStreamUrl = (sessionId: string, templateId: string, aspect: string) =>
  `${API_BASE}/reels/${encodeURIComponent(sessionId)}/${encodeURIComponent(templateId)}/${aspectSlug(aspect)}/stream`;

export const getReelBaseStreamUrl = (sessionId: string, templateId: string, aspect: string) =>
  `${getReelStreamUrl(sessionId, templateId, aspect)}_base`;

export const getLocalMusicStreamUrl = (trackPath: string) =>
  `${API_BASE}/music/stream?path=${encodeURIComponent(trackPath)}`;

// ---------------------------------------------------------------- streams

function decode(data: unknown): JsonObject {
  if (typeof data !== 'string') return {};
  try {
    const value: unknown = JSON.parse(data);
    return value && typeof value === 'object' ? (value as JsonObject) : {};
  } catch {
    return {};
  }
}

// An "error" notification: sent by the server (it has data) or the transport's own.
const serverData = (e: Event): string | undefined => {
  const data = (e as MessageEvent).data;
  return typeof data === 'string' ? data : undefined;
};

const ANALYSIS_EVENTS = ['transcode', 'analysis', 'result', 'thumbnail', 'telemetry_update', 'track', 'sync', 'angles', 'warning'];

export function subscribeProgress(jobId: string, callback: ProgressCallback): Subscription {
  const source = new EventSource(`${API_BASE}/progress/${jobId}`);
  let heardAny = false;
  for (const name of ANALYSIS_EVENTS) {
    source.addEventListener(name, (e) => {
      heardAny = true;
      callback(name, decode((e as MessageEvent).data));
    });
  }
  source.addEventListener('done', (e) => {
    heardAny = true;
    callback('done', decode((e as MessageEvent).data));
    source.close();
  });
  source.addEventListener('error', (e) => {
    const data = serverData(e);
    if (data !== undefined) {
      heardAny = true;
      callback('error', decode(data));
      source.close();
      return;
    }
    // The transport's own error: reported only when the stream was refused
    // before anything arrived; otherwise the stream reconnects by itself.
    if (source.readyState === EventSource.CLOSED && !heardAny) {
      console.error('[subscribeProgress] EventSource failed before any progress events', jobId);
      callback('error', { reason: 'connection_failed', message: 'Lost connection to analysis backend' });
    }
  });
  return { close: () => source.close() };
}

export function subscribeRenderProgress(jobId: string, callback: ProgressCallback): Subscription {
  const source = new EventSource(`${API_BASE}/render/progress/${jobId}`);
  for (const name of ['segment', 'concat', 'warning']) {
    source.addEventListener(name, (e) => callback(name, decode((e as MessageEvent).data)));
  }
  source.addEventListener('done', (e) => {
    callback('done', decode((e as MessageEvent).data));
    source.close();
  });
  source.addEventListener('error', (e) => {
    callback('error', decode(serverData(e)));
    source.close();
  });
  return { close: () => source.close() };
}
