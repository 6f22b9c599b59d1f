// Which camera filmed each clip of a session, and where its clips lie; the
// service follows the same rule (backend/src/media/cameras.hpp) and
// testcases/cameras.json pins both.
//
// The chapters a GoPro splits one recording into (GX010042, GX020042, ... in
// one folder; GOPR0042 then GP010042 on older models) are one recording, and
// its low-resolution twins (GL010042, or the same name as .LRV) the same
// seconds. Clips the sound lined up (the session's sync) are a ride; a ride
// takes every chapter of a recording it holds one chapter of, each where the
// chapter before it ends on that camera's clock (or the one after it begins),
// and two rides that share a recording are one. A missing chapter ends the
// run: the chapters after it stay off the ride unless the sound placed them.
// On a ride, each recording (and each other clip) goes to the first camera
// free by its start. Clips of no ride: a recording is a camera whose
// chapters follow one another, any other clip a camera of its own.
import type { ClipResult } from '../api/types';
import { plural } from './format';
import { clipDuration, type Sync } from './sync';

// A camera is free again this close to the end of its last clip.
const LANE_SLACK = 0.5;

export interface CameraClip {
  result: number; // index into the results
  start: number; // seconds from the ride's first (or its recording's start)
  rate: number; // ride seconds per clip second
}

export interface Camera {
  ride: number | null; // which ride (0, 1, ...), null for a camera of no ride
  recording: string | null; // the GoPro recording ("GX0042") all its clips are of
  chapters: number; // the chapters of that recording here (twins count once)
  clips: CameraClip[]; // earliest first
}

// Ordered by their first clip in the results; a ride's cameras together,
// the first camera free earliest first ("Camera 1", "Camera 2", ...).
export interface SessionCameras {
  cameras: Camera[];
  rides: number;
}

// A GoPro chapter: its recording ("GX0102": the kind of file and its
// number) and its place among the chapters (1 for GX01… and GOPR…, 2 for
// GX02… and GP01…).
export function goproChapter(fileName: string): { recording: string; chapter: number } | null {
  const name = fileName.slice(fileName.lastIndexOf('/') + 1).toUpperCase();
  const stem = name.includes('.') ? name.slice(0, name.indexOf('.')) : name;
  const digits = (s: string) => /^[0-9]+$/.test(s);
  if (stem.length !== 8 || stem[0] !== 'G') return null;
  if ('HXSL'.includes(stem[1]) && digits(stem.slice(2))) {
    return { recording: stem.slice(0, 2) + stem.slice(4), chapter: Number(stem.slice(2, 4)) };
  }
  if (stem.startsWith('GOPR') && digits(stem.slice(4))) return { recording: `GP${stem.slice(4)}`, chapter: 1 };
  if (stem.startsWith('GP') && digits(stem.slice(2))) {
    return { recording: `GP${stem.slice(4)}`, chapter: Number(stem.slice(2, 4)) + 1 };
  }
  return null;
}

interface Footage {
  result: number;
  path: string;
  duration: number;
  id: string; // the GoPro recording, '' for other clips
  recording: string; // its folder and id: two cameras may number alike
  chapter: number;
}

interface Placed {
  group: number;
  start: number;
  rate: number;
}

// One run of chapters of a recording with no chapter missing: per chapter
// its clips (the chapter and its twins, in results order) and where it
// starts in the recording.
interface ChapterRun {
  chapters: number[][];
  offsets: number[];
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

function footageOf(results: ClipResult[]): Footage[] {
  const clips: Footage[] = [];
  results.forEach((r, result) => {
    const path = typeof r?.video_path === 'string' ? r.video_path : '';
    if (!path) return;
    const chapter = goproChapter(path);
    clips.push({ result, path, duration: clipDuration(r), id: chapter?.recording ?? '', recording: '', chapter: chapter?.chapter ?? 0 });
  });
  // A low-resolution twin (GL) is of the full recording of its number in
  // its folder (GH, GX or GS), when that is here.
  const twin = (id: string) => id.startsWith('GL');
  const ids = clips.map((c) => {
    let id = c.id;
    if (!twin(c.id)) return id;
    for (const o of clips) {
      if (!o.id || twin(o.id) || o.id.startsWith('GP') || o.id.slice(2) !== c.id.slice(2) || folderOf(o.path) !== folderOf(c.path)) continue;
      if (twin(id) || o.id < id) id = o.id;
    }
    return id;
  });
  clips.forEach((c, k) => {
    c.id = ids[k];
    if (c.id) c.recording = `${folderOf(c.path)}\n${c.id}`;
  });
  return clips;
}

type Places = (Placed | null)[];

// The sound's places: groups of two clips or more of these results.
function soundPlaces(clips: Footage[], sync: Sync | null): Places {
  const byPath = new Map<string, number[]>();
  clips.forEach((c, k) => byPath.set(c.path, [...(byPath.get(c.path) ?? []), k]));
  const place: Places = clips.map(() => null);
  let groupCount = 0;
  for (const g of sync?.groups ?? []) {
    const here: number[] = [];
    const paths = new Set<string>();
    for (const m of g.clips) {
      const ks = byPath.get(m.video_path);
      if (!ks || typeof m.start !== 'number') continue;
      for (const k of ks) {
        if (place[k]) continue;
        place[k] = { group: groupCount, start: m.start, rate: 1 + (typeof m.drift_ppm === 'number' ? m.drift_ppm : 0) / 1e6 };
        here.push(k);
        paths.add(m.video_path);
      }
    }
    if (paths.size < 2) {
      for (const k of here) place[k] = null;
      continue;
    }
    groupCount++;
  }
  return place;
}

// The runs of every recording.
function recordingRuns(clips: Footage[]): ChapterRun[] {
  const recordings = new Map<string, Map<number, number[]>>();
  clips.forEach((c, k) => {
    if (!c.recording) return;
    const chapters = recordings.get(c.recording) ?? new Map<number, number[]>();
    chapters.set(c.chapter, [...(chapters.get(c.chapter) ?? []), k]);
    recordings.set(c.recording, chapters);
  });
  const runs: ChapterRun[] = [];
  for (const key of [...recordings.keys()].sort()) {
    const chapters = recordings.get(key)!;
    let run: ChapterRun | null = null;
    let previous = 0;
    for (const n of [...chapters.keys()].sort((a, b) => a - b)) {
      if (!run || n !== previous + 1) {
        run = { chapters: [], offsets: [0] };
        runs.push(run);
      } else {
        run.offsets.push(run.offsets[run.offsets.length - 1] + clips[run.chapters[run.chapters.length - 1][0]].duration);
      }
      run.chapters.push(chapters.get(n)!);
      previous = n;
    }
  }
  return runs;
}

// A recording the sound placed in two rides joins them: the later
// chapter's ride moves onto the earlier's clock.
function joinRides(runs: ChapterRun[], place: Places) {
  for (const run of runs) {
    let anchor: { chapter: number; clip: number } | null = null;
    for (let c = 0; c < run.chapters.length; c++) {
      for (const k of run.chapters[c]) {
        const m = place[k];
        if (!m) continue;
        if (!anchor) {
          anchor = { chapter: c, clip: k };
          continue;
        }
        const a = place[anchor.clip]!;
        if (m.group === a.group) continue;
        const scale = a.rate / m.rate;
        const shift = a.start + (run.offsets[c] - run.offsets[anchor.chapter]) * a.rate - m.start * scale;
        place.forEach((p, i) => {
          if (p && p.group === m.group) place[i] = { group: a.group, start: p.start * scale + shift, rate: p.rate * scale };
        });
      }
    }
  }
}

// Chapters the sound did not place follow the nearest placed chapter before
// them (or precede the nearest after) on that camera's clock.
function runOn(runs: ChapterRun[], place: Places) {
  const sound = [...place];
  for (const run of runs) {
    const placedChapter = (c: number) => run.chapters[c].map((k) => sound[k]).find((p) => p) ?? null;
    for (let c = 0; c < run.chapters.length; c++) {
      let from: { chapter: number; place: Placed } | null = null;
      for (let b = c; b >= 0 && !from; b--) {
        const p = placedChapter(b);
        if (p) from = { chapter: b, place: p };
      }
      for (let b = c + 1; b < run.chapters.length && !from; b++) {
        const p = placedChapter(b);
        if (p) from = { chapter: b, place: p };
      }
      if (!from) break;
      const { chapter: b, place: p } = from;
      for (const k of run.chapters[c]) {
        if (!place[k]) place[k] = { group: p.group, start: p.start + (run.offsets[c] - run.offsets[b]) * p.rate, rate: p.rate };
      }
    }
  }
}

// The cameras of one ride: its recordings and other clips, each to the
// first camera free by its start; starts from the ride's first second.
function rideLanes(members: number[], clips: Footage[], place: Places): CameraClip[][] {
  interface Unit {
    clips: number[];
    start: number;
    end: number;
    first: number;
  }
  const units: Unit[] = [];
  const unitOfRecording = new Map<string, Unit>();
  for (const k of members) {
    const p = place[k]!;
    let unit = clips[k].recording ? unitOfRecording.get(clips[k].recording) : undefined;
    if (!unit) {
      unit = { clips: [], start: p.start, end: p.start, first: clips[k].result };
      units.push(unit);
      if (clips[k].recording) unitOfRecording.set(clips[k].recording, unit);
    }
    unit.start = Math.min(unit.start, p.start);
    unit.end = Math.max(unit.end, p.start + clips[k].duration * p.rate);
    unit.clips.push(k);
  }
  const first = Math.min(...members.map((k) => place[k]!.start));
  units.sort((a, b) => a.start - b.start || a.first - b.first);
  const freeFrom: number[] = [];
  const lanes: CameraClip[][] = [];
  for (const unit of units) {
    let lane = freeFrom.findIndex((f) => f <= unit.start + LANE_SLACK);
    if (lane < 0) {
      lane = lanes.push([]) - 1;
      freeFrom.push(unit.end);
    }
    freeFrom[lane] = Math.max(freeFrom[lane], unit.end);
    for (const k of unit.clips) lanes[lane].push({ result: clips[k].result, start: place[k]!.start - first, rate: place[k]!.rate });
  }
  return lanes;
}

// A camera of no ride: a recording's chapters one after another (twins
// beside theirs), or one clip.
function recordingLane(members: number[], clips: Footage[]): CameraClip[] {
  const chapters = new Map<number, number[]>();
  for (const k of members) chapters.set(clips[k].chapter, [...(chapters.get(clips[k].chapter) ?? []), k]);
  const lane: CameraClip[] = [];
  let at = 0;
  for (const n of [...chapters.keys()].sort((a, b) => a - b)) {
    const ks = chapters.get(n)!;
    for (const k of ks) lane.push({ result: clips[k].result, start: at, rate: 1 });
    at += clips[ks[0]].duration;
  }
  return lane;
}

export function sessionCameras(results: ClipResult[], sync: Sync | null): SessionCameras {
  const clips = footageOf(results);
  const place = soundPlaces(clips, sync);
  const runs = recordingRuns(clips);
  joinRides(runs, place);
  runOn(runs, place);

  // Blocks of cameras in results order: a ride (its cameras together) or a
  // camera of no ride.
  interface Block {
    first: number;
    ride: boolean;
    clips: number[];
  }
  const rides = new Map<number, Block>();
  const recordings = new Map<string, Block>();
  const blocks: Block[] = [];
  clips.forEach((c, k) => {
    const p = place[k];
    const fresh = (): Block => ({ first: c.result, ride: p !== null, clips: [] });
    let block: Block;
    if (p) {
      block = rides.get(p.group) ?? fresh();
      rides.set(p.group, block);
    } else if (c.recording) {
      block = recordings.get(c.recording) ?? fresh();
      recordings.set(c.recording, block);
    } else {
      blocks.push((block = fresh()));
    }
    block.clips.push(k);
  });
  blocks.push(...rides.values(), ...recordings.values());
  blocks.sort((a, b) => a.first - b.first);

  const clipAt = new Map(clips.map((c, k) => [c.result, k]));
  const cameraOf = (members: CameraClip[], ride: number | null): Camera => {
    members.sort((a, b) => a.start - b.start || a.result - b.result);
    const keys = new Set(members.map((m) => clips[clipAt.get(m.result)!].recording));
    const chapters = new Set(members.map((m) => clips[clipAt.get(m.result)!].chapter));
    const [key] = keys;
    const one = keys.size === 1 && key !== '';
    return { ride, recording: one ? clips[clipAt.get(members[0].result)!].id : null, chapters: one ? chapters.size : 0, clips: members };
  };
  const cameras: Camera[] = [];
  let rideCount = 0;
  for (const block of blocks) {
    if (!block.ride) {
      cameras.push(cameraOf(recordingLane(block.clips, clips), null));
      continue;
    }
    const ride = rideCount++;
    for (const lane of rideLanes(block.clips, clips, place)) cameras.push(cameraOf(lane, ride));
  }
  return { cameras, rides: rideCount };
}

// "3 clips synced across 2 cameras" for one ride of these cameras.
export function rideSummary(cameras: Camera[], ride: number): string {
  const on = cameras.filter((c) => c.ride === ride);
  return `${plural(
    on.reduce((n, c) => n + c.clips.length, 0),
    'clip',
  )} synced across ${plural(on.length, 'camera')}`;
}

// "3 clips synced across 2 cameras" (per ride, joined with " · "), or null.
export function syncSummary(sync: Sync | null, results: ClipResult[]): string | null {
  const { cameras, rides } = sessionCameras(results, sync);
  if (rides === 0) return null;
  return Array.from({ length: rides }, (_, ride) => rideSummary(cameras, ride)).join(' · ');
}
