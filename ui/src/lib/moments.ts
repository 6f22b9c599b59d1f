// Moments of a session as the Moments view shows and selects them: their
// categories and colours, speech levels, keys, the filter rules, the rows of
// the table, the checked set and the estimated length.
import type { Angle, ClipResult, Highlight, Speech } from '../api/types';
import { wholeTimecodeSeconds } from './timecode';

export interface CategoryInfo {
  id: string;
  label: string;
  color: string;
}

export const CATEGORIES: CategoryInfo[] = [
  { id: 'crash', label: 'Crashes', color: '#FF2D8A' },
  { id: 'technical', label: 'Technical', color: '#FF6200' },
  { id: 'scenery', label: 'Scenery', color: '#00F0FF' },
  { id: 'group', label: 'Group', color: '#AAFF00' },
  { id: 'reaction', label: 'Reactions', color: '#FFD600' },
  { id: 'speed', label: 'Speed', color: '#8B2FFF' },
  { id: 'activity', label: 'Activity', color: '#00F0FF' },
  { id: 'obstacle', label: 'Obstacles', color: '#FF9500' },
  { id: 'close_call', label: 'Close Calls', color: '#FF4747' },
  { id: 'milestone', label: 'Milestones', color: '#FFB300' },
  { id: 'climb', label: 'Climbs', color: '#5BE37D' },
  { id: 'descent', label: 'Descents', color: '#3FA7FF' },
  { id: 'wildlife', label: 'Wildlife', color: '#00C896' },
  { id: 'landmark', label: 'Landmarks', color: '#B266FF' },
  { id: 'other', label: 'Other', color: '#666' },
  { id: 'speech', label: 'Speech', color: '#8B2FFF' },
];

const byId = new Map(CATEGORIES.map((c) => [c.id, c]));
const CHIP_TYPES = new Set(['crash', 'technical', 'scenery', 'group', 'reaction', 'speed', 'activity', 'speech', 'other']);

export function categoryOf(h: Highlight): string {
  return typeof h.category === 'string' && h.category !== '' ? h.category.toLowerCase() : 'other';
}

export function categoryColor(category: string): string {
  return (byId.get(category) ?? byId.get('other')!).color;
}

// The type chips of the table know fewer colours than the map.
export function chipColor(type: string): string {
  return CHIP_TYPES.has(type) ? categoryColor(type) : '#666';
}

export interface SpeechKindInfo {
  level: number;
  label: string | null;
  color: string | null;
}

export function speechKind(s: Speech): SpeechKindInfo {
  switch (s.kind) {
    case 'to_camera':
      return { level: 4, label: 'To Camera', color: 'var(--neon-cyan)' };
    case 'reaction':
      return { level: 3, label: 'Reaction', color: 'var(--acid-lime)' };
    case 'dialogue':
      return { level: 2, label: 'Dialogue', color: '#FFD600' };
    case 'chatter':
      return { level: 1, label: 'Chatter', color: '#555' };
    default:
      return s.notable === true ? { level: 3, label: 'Notable', color: 'var(--acid-lime)' } : { level: 1, label: null, color: null };
  }
}

export function clipNameOf(r: ClipResult): string {
  if (typeof r.clip === 'string' && r.clip !== '') return r.clip;
  return typeof r.video_path === 'string' ? (r.video_path.split('/').pop() ?? '') : '';
}

// A score as the service reads it: numbers rounded half to even, numeric
// text as its number, true as 1, anything else 0.
function levelValue(v: unknown): number {
  if (v === true) return 1;
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v.trim()) : NaN;
  if (!Number.isFinite(n)) return 0;
  const floor = Math.floor(n);
  const diff = n - floor;
  return diff > 0.5 || (diff === 0.5 && floor % 2 !== 0) ? floor + 1 : floor;
}

// The level of a moment, the one reading of the app: `excitement` when it
// reads as non-zero, else `zelko_level`, else 0 (testcases/moment_level.json
// pins the service's twin).
export function momentLevel(m: { excitement?: unknown; zelko_level?: unknown }): number {
  const excitement = levelValue(m.excitement);
  return excitement !== 0 ? excitement : levelValue(m.zelko_level);
}

export function excitementOf(h: Highlight): number {
  return momentLevel(h);
}

// A moment's key: its stored id (every stored moment has one); a moment not
// stored yet (still being analysed) is keyed by its clip, times, type and
// words.
export function momentKey(clip: string, m: { id?: unknown; timecode?: unknown; end_timecode?: unknown; description?: unknown }, type: string): string {
  if (typeof m.id === 'string' && m.id !== '') return m.id;
  const end = typeof m.end_timecode === 'string' ? m.end_timecode : '';
  const description = typeof m.description === 'string' ? m.description : '';
  return `${clip}:${String(m.timecode ?? '')}:${end}:${type}:${description.slice(0, 20)}`;
}

// The filter state: the Zelko Level minimum and the active categories (null: all).
export interface Filters {
  minLevel: number;
  active: string[] | null;
}

const isActive = (category: string, active: string[] | null) => active === null || active.includes(category);

export function highlightVisible(h: Highlight, f: Filters): boolean {
  return excitementOf(h) >= f.minLevel && isActive(categoryOf(h), f.active);
}

export function speechVisible(s: Speech, f: Filters): boolean {
  return speechKind(s).level >= f.minLevel && isActive('speech', f.active);
}

// Speech heard inside a reaction moment of its clip is that moment's: it
// is listed, counted and exported once, as the reaction (which carries
// its words).
export function reactionHolding(r: ClipResult, s: Speech): Highlight | null {
  const start = wholeTimecodeSeconds(s.timecode);
  const end = wholeTimecodeSeconds(s.end_timecode ?? s.timecode);
  for (const h of Array.isArray(r.highlights) ? r.highlights : []) {
    if (categoryOf(h) !== 'reaction') continue;
    const hs = wholeTimecodeSeconds(h.timecode);
    const he = wholeTimecodeSeconds(h.end_timecode ?? h.timecode);
    if (start >= hs - 1 && end <= he + 1) return h;
  }
  return null;
}

// The speech of a clip listed as moments of their own.
export function listedSpeech(r: ClipResult): Speech[] {
  return (Array.isArray(r.speech) ? r.speech : []).filter((s) => !reactionHolding(r, s));
}

export interface MomentRow {
  key: string;
  clip: string;
  timecode: string;
  end: string;
  // The stored end as it is, which the service uses to tell apart moments
  // that start together.
  endTimecode?: string;
  type: string;
  description: string;
  score: number;
  thumbnail?: string;
  videoPath: string;
  upsideDown: boolean;
  isSpeech: boolean;
  kind?: string;
  notable?: boolean;
  highlight?: Highlight;
  // Other cameras' views of the moment.
  angles?: Angle[];
  // The words heard during a reaction.
  quote?: string;
}

// Every moment of the results, ordered by the clip's place in the import
// order (unknown clips last), then by start; equal rows keep their order.
export function momentRows(results: ClipResult[], clipOrder: string[]): MomentRow[] {
  const rows: MomentRow[] = [];
  for (const r of results) {
    const clip = clipNameOf(r);
    const base = { clip, videoPath: r.video_path, upsideDown: r.upside_down === true };
    const speech = Array.isArray(r.speech) ? r.speech : [];
    for (const h of Array.isArray(r.highlights) ? r.highlights : []) {
      const type = categoryOf(h);
      const heard = type === 'reaction' ? speech.filter((s) => reactionHolding(r, s) === h) : [];
      const quote = heard.map((s) => s.description ?? '').filter((t) => t !== '').join(' … ');
      rows.push({
        ...base,
        key: momentKey(clip, h, type),
        timecode: h.timecode,
        end: h.end_timecode ?? h.timecode,
        ...(typeof h.end_timecode === 'string' ? { endTimecode: h.end_timecode } : {}),
        type,
        description: h.description ?? '',
        score: excitementOf(h),
        thumbnail: h.thumbnail,
        isSpeech: false,
        highlight: h,
        ...(Array.isArray(h.angles) && h.angles.length > 0 ? { angles: h.angles } : {}),
        ...(quote ? { quote } : {}),
      });
    }
    for (const s of listedSpeech(r)) {
      rows.push({
        ...base,
        key: momentKey(clip, s, 'speech'),
        timecode: s.timecode,
        end: s.end_timecode ?? s.timecode,
        ...(typeof s.end_timecode === 'string' ? { endTimecode: s.end_timecode } : {}),
        type: 'speech',
        description: s.description ?? '',
        score: speechKind(s).level,
        thumbnail: s.thumbnail,
        isSpeech: true,
        kind: s.kind,
        notable: s.notable === true,
        ...(Array.isArray(s.angles) && s.angles.length > 0 ? { angles: s.angles } : {}),
      });
    }
  }
  const position = (clip: string) => {
    const i = clipOrder.indexOf(clip);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  return rows
    .map((row, i) => ({ row, i, p: position(row.clip), t: wholeTimecodeSeconds(row.timecode) }))
    .sort((a, b) => a.p - b.p || a.t - b.t || a.i - b.i)
    .map((x) => x.row);
}

export function rowVisible(row: MomentRow, f: Filters): boolean {
  if (row.isSpeech) return row.score >= f.minLevel && isActive('speech', f.active);
  return row.score >= f.minLevel && isActive(row.type, f.active);
}

// The checked set a filter change gives: every visible moment.
export function visibleKeys(results: ClipResult[], f: Filters): string[] {
  const keys = new Set<string>();
  for (const r of results) {
    const clip = clipNameOf(r);
    for (const h of Array.isArray(r.highlights) ? r.highlights : []) if (highlightVisible(h, f)) keys.add(momentKey(clip, h, categoryOf(h)));
    for (const s of listedSpeech(r)) if (speechVisible(s, f)) keys.add(momentKey(clip, s, 'speech'));
  }
  return [...keys];
}

// Categories present in the results, in table order ("speech" when any result has speech).
export function presentCategories(results: ClipResult[]): string[] {
  const seen = new Set<string>();
  let speech = false;
  for (const r of results) {
    for (const h of Array.isArray(r.highlights) ? r.highlights : []) seen.add(categoryOf(h));
    if (listedSpeech(r).length > 0) speech = true;
  }
  return CATEGORIES.map((c) => c.id).filter((id) => (id === 'speech' ? speech : seen.has(id)));
}

export function categoryCounts(results: ClipResult[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const r of results) {
    for (const h of Array.isArray(r.highlights) ? r.highlights : []) counts[categoryOf(h)] = (counts[categoryOf(h)] ?? 0) + 1;
    const listed = listedSpeech(r).length;
    if (listed > 0) counts.speech = (counts.speech ?? 0) + listed;
  }
  return counts;
}

// One category toggled in the filters popup.
export function toggleCategory(active: string[] | null, category: string, present: string[]): string[] | null {
  if (active === null) return present.filter((c) => c !== category);
  if (active.includes(category)) {
    const next = active.filter((c) => c !== category);
    return next.length === 0 ? null : next;
  }
  const next = [...active, category];
  return next.length >= present.length ? null : next;
}

export function hiddenCount(active: string[] | null, present: string[]): number {
  return active === null ? 0 : Math.max(0, present.length - active.length);
}

// The header check box: checked when some rows are shown and all of them are checked.
export function allShownChecked(shown: MomentRow[], checked: Set<string>): boolean {
  return shown.length > 0 && shown.every((r) => checked.has(r.key));
}

// Clicking the header check box: all shown rows off when they were all on, else all on.
export function toggleAllShown(shown: MomentRow[], checked: Set<string>): Set<string> {
  const next = new Set(checked);
  if (allShownChecked(shown, checked)) for (const r of shown) next.delete(r.key);
  else for (const r of shown) next.add(r.key);
  return next;
}
