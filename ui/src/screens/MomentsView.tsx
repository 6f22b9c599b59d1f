// The Moments view: the clip map, the table of every moment with its check
// box, and (from FilterBar) the level slider, the category filters, the
// counts and "Export".
import { createContext, Fragment, memo, useContext, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { TrackPanel } from './TrackPanel';
import { thumbnailUrl } from '../api/backend';
import type { Angle, ClipResult, Highlight } from '../api/types';
import { showFromAngle } from '../state/selection';
import { store, useApp } from '../state/store';
import { clampMapHeight, clipMapRows, previewPlacement, type MapBar, type PreviewPlace } from '../lib/clipmap';
import type { Sync } from '../lib/sync';
import {
  allShownChecked, categoryColor, categoryOf, chipColor, clipNameOf, momentLevel, momentRows, rowVisible, speechKind, toggleAllShown, type MomentRow,
} from '../lib/moments';
import { isFlagSet, MOMENTS_HELP_SEEN, setFlag } from '../lib/persisted';
import { roundedDuration } from '../lib/format';
import { FilterBar } from './FilterBar';
import { CropChoices, MomentMedia, useMomentPreview } from '../components/MomentCrop';
import { SlowMotionControls } from '../components/SlowMotionControls';
import { storedPeak } from '../lib/slowMotion';
import { wholeTimecodeSeconds } from '../lib/timecode';
import { InUnits } from '../components/units';
import { inUnits } from '../lib/units';
import { useUnits } from '../state/units';

interface Hover {
  place: PreviewPlace;
  thumbnail?: string;
  label: string;
}

function HighlightCard({ h, onClose }: { h: Highlight; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  // The clip map scrolls (never the page) so that the card shows, but never
  // so far that its clip's label goes out of view above it.
  useEffect(() => {
    const card = ref.current;
    const map = card?.closest('.clip-map');
    const row = card?.closest('.map-row');
    if (!card || !map || !row) return;
    const box = map.getBoundingClientRect();
    const rowTop = row.getBoundingClientRect().top - box.top;
    const cardBottom = card.getBoundingClientRect().bottom - box.top;
    let delta = 0;
    if (cardBottom > map.clientHeight) delta = cardBottom - map.clientHeight + 8;
    delta = Math.min(delta, rowTop - 4);
    if (rowTop < 0) delta = rowTop - 4;
    if (delta !== 0) map.scrollTo?.({ top: map.scrollTop + delta, behavior: 'smooth' });
  }, [h]);
  const category = categoryOf(h);
  const color = categoryColor(category);
  const fromGps = h.source === 'telemetry';
  const annotated = Array.isArray(h.telemetry) && h.telemetry.length > 0;
  return (
    <div ref={ref} className="highlight-card" style={{ borderColor: `${color}33` }}>
      <div className="card-head">
        <span className="chip" style={{ color, borderColor: color }}>
          {category.toUpperCase()}
        </span>
        {(fromGps || annotated) && (
          <span
            className="pin"
            style={{ color }}
            title={fromGps ? `From GPS: ${h.telemetry_kind ?? 'telemetry'}` : `GPS-annotated: ${h.telemetry!.map((t) => t.kind).join(', ')}`}
          >
            ⌖
          </span>
        )}
        <span className="mono">
          {h.timecode} → {h.end_timecode ?? h.timecode}
        </span>
        <button className="icon-button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="card-body">
        {h.thumbnail && <img src={thumbnailUrl(h.thumbnail)} width={200} alt={`Frame at ${h.timecode}`} crossOrigin="anonymous" />}
        <div>
          <div className="magenta mono">{momentLevel(h)}/10 zelko</div>
          <p><InUnits text={h.description} /></p>
        </div>
      </div>
    </div>
  );
}

// The filters dim blocks through one style sheet, so that a filter change
// does not draw the map's blocks again.
function MapFilterStyle() {
  const minLevel = useApp((s) => s.minLevel);
  const active = useApp((s) => s.activeCategories);
  const results = useApp((s) => s.results);
  const rules: string[] = [];
  for (let level = 0; level < minLevel; level++) rules.push(`.clip-map .map-highlight[data-level="${level}"]{opacity:.1!important}`);
  if (active !== null) {
    const present = new Set(results.flatMap((r) => (Array.isArray(r.highlights) ? r.highlights : []).map(categoryOf)));
    for (const c of present) if (!active.includes(c)) rules.push(`.clip-map .map-highlight[data-cat="${CSS.escape(c)}"]{opacity:.1!important}`);
  }
  return <style>{rules.join('\n')}</style>;
}

const ClipMap = memo(function ClipMap({ results, sync }: { results: ClipResult[]; sync: Sync | null }) {
  const units = useUnits();
  const height = useApp((s) => s.clipMapHeight);
  const rows = useMemo(() => clipMapRows(results, { minLevel: 0, active: null }, sync), [results, sync]);
  const [open, setOpen] = useState<{ row: number; result: number; index: number } | null>(null);
  const [hover, setHover] = useState<Hover | null>(null);

  const showHover = (e: React.MouseEvent, thumbnail: string | undefined, label: string) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setHover({ place: previewPlacement(r, window.innerWidth, window.innerHeight), thumbnail, label });
  };

  const mapRef = useRef<HTMLDivElement>(null);
  const startDrag = (e: React.MouseEvent) => {
    const y0 = e.clientY;
    const h0 = store.get().clipMapHeight ?? mapRef.current?.getBoundingClientRect().height ?? 220;
    const move = (m: MouseEvent) => store.set({ clipMapHeight: clampMapHeight(h0 + m.clientY - y0) });
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  // Where the moment peaks, as a tick on its block.
  const peakMark = (h: Highlight) => {
    const peak = storedPeak(h);
    const start = wholeTimecodeSeconds(h.timecode);
    const end = wholeTimecodeSeconds(h.end_timecode ?? h.timecode);
    if (peak === null || end <= start) return null;
    const at = Math.max(0, Math.min(100, ((peak - start) / (end - start)) * 100));
    return <span className={`map-peak ${h.slow_motion === false ? 'off' : ''}`} style={{ left: `${at}%` }} />;
  };

  const drawBar = (bar: MapBar, ri: number, lane: boolean) => {
    const r = results[bar.result];
    return (
      <div
        key={bar.result}
        className="map-bar"
        style={{ left: `${bar.leftPct}%`, width: `${bar.widthPct}%` }}
        title={lane ? `${bar.clip} · ${roundedDuration(bar.duration)}` : undefined}
      >
        {bar.fillers.map((f) => {
          const filler = r.filler_ranges![f.index];
          const label = `${filler.start} → ${filler.end} · ${filler.duration ?? ''}s filler`;
          return (
            <div
              key={`f${f.index}`}
              className="map-filler"
              style={{ left: `${f.leftPct}%`, width: `${f.widthPct}%` }}
              title={filler.thumbnail ? undefined : `Filler: ${filler.start} → ${filler.end} (${filler.duration ?? ''}s)`}
              onMouseEnter={(e) => filler.thumbnail && showHover(e, filler.thumbnail, label)}
              onMouseLeave={() => setHover(null)}
            />
          );
        })}
        {bar.deadZones.map((z, zi) => (
          <div key={`d${zi}`} className="map-dead" style={{ left: `${z.leftPct}%`, width: `${z.widthPct}%` }} title={z.title} />
        ))}
        {bar.highlights.map((b) => {
          const h = r.highlights[b.index];
          const isOpen = open?.result === bar.result && open.index === b.index;
          const label = `${lane ? `${bar.clip} · ` : ''}${h.timecode} · ${categoryOf(h).toUpperCase()} · ${momentLevel(h)}/10 zelko`;
          return (
            <button
              key={`h${b.index}`}
              data-level={Math.max(0, Math.min(11, momentLevel(h)))}
              data-cat={categoryOf(h)}
              className={`map-highlight ${isOpen ? 'open' : ''}`}
              style={{ left: `${b.leftPct}%`, width: `${b.widthPct}%`, background: b.color, opacity: b.opacity }}
              title={h.thumbnail ? undefined : `${inUnits(h.description ?? '', units)} (${momentLevel(h)}/10 zelko)`}
              aria-label={`${categoryOf(h)} at ${h.timecode}`}
              onClick={() => setOpen(isOpen ? null : { row: ri, result: bar.result, index: b.index })}
              onMouseEnter={(e) => h.thumbnail && showHover(e, h.thumbnail, label)}
              onMouseLeave={() => setHover(null)}
            >
              {peakMark(h)}
            </button>
          );
        })}
      </div>
    );
  };

  return (
    <>
      <div ref={mapRef} className="clip-map" data-help="moments.clipmap" style={height === null ? undefined : { maxHeight: height }} aria-label="Clip map">
        {rows.map((row, ri) => (
          <Fragment key={ri}>
            {row.ride && (
              <div className="map-ride mono small" role="note">
                ⇄ {row.ride}
              </div>
            )}
            <div className={`map-row ${row.camera ? 'camera' : ''}`}>
              <div className="map-label">
                <span className="mono" title={row.title}>
                  {row.label}
                </span>
                <span className="muted small" title={row.title}>
                  {row.camera ? `${row.chapters ? row.bars[0].clip : row.title} · ` : ''}
                  {row.chapters ? `${row.chapters} chapters · ` : ''}
                  {roundedDuration(row.duration)}
                </span>
              </div>
              <div className="map-track">{row.bars.map((bar) => drawBar(bar, ri, row.bars.length > 1))}</div>
              {open?.row === ri && results[open.result]?.highlights[open.index] && (
                <HighlightCard h={results[open.result].highlights[open.index]} onClose={() => setOpen(null)} />
              )}
            </div>
          </Fragment>
        ))}
      </div>
      <div className="map-handle" onMouseDown={startDrag} role="separator" aria-label="Resize the clip map" />
      {hover && (
        <div className="hover-preview" style={{ top: hover.place.top, left: hover.place.left, width: hover.place.width }}>
          {!hover.place.labelOnly && hover.thumbnail && <img src={thumbnailUrl(hover.thumbnail)} alt="" crossOrigin="anonymous" />}
          <div className="hover-label mono">{hover.label}</div>
        </div>
      )}
    </>
  );
});

function ScoreCell({ row }: { row: MomentRow }) {
  if (!row.isSpeech) return <span className="magenta mono">{row.score}/10 zelko</span>;
  const kind = speechKind({ timecode: row.timecode, kind: row.kind, notable: row.notable });
  if (!kind.label) return <span className="muted">—</span>;
  return (
    <span title="Derived from speech kind so the moments slider can filter it">
      <span style={{ color: kind.color ?? undefined }}>{kind.label}</span> <span className="muted mono">({kind.level}/10)</span>
    </span>
  );
}

// A moment filmed by several cameras: the others, and a button to show it
// from one of them instead.
// The table follows a moment whose camera changed: its row stays open.
const FollowRow = createContext<(key: string) => void>(() => {});

function AnglePicker({ row }: { row: MomentRow }) {
  const [busy, setBusy] = useState(false);
  const follow = useContext(FollowRow);
  const stored = useApp((s) => s.sessionId !== null);
  const units = useUnits();
  const name = (a: Angle) => a.clip ?? a.video_path.split('/').pop() ?? a.video_path;
  return (
    <div className="angle-picker" role="group" aria-label="Other cameras">
      <span className="muted small">Shown from {row.clip}. Also filmed by:</span>
      {row.angles!.map((a) => (
        <button
          key={a.video_path}
          className="angle-choice"
          disabled={busy || !stored}
          title={`${name(a)} ${a.timecode} → ${a.end_timecode ?? a.timecode}${a.description ? ` · ${inUnits(a.description, units)}` : ''}`}
          onClick={(e) => {
            e.stopPropagation();
            setBusy(true);
            void showFromAngle(row, a)
              .then((key) => key && follow(key))
              .finally(() => setBusy(false));
          }}
        >
          {a.thumbnail && <img src={thumbnailUrl(a.thumbnail)} alt="" width={48} height={30} crossOrigin="anonymous" />}
          <span>
            Show from <span className="mono">{name(a)}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

function ExpandedRow({ row, previews }: { row: MomentRow; previews: Map<string, string> }) {
  const url = useMomentPreview(row, previews);
  const [cropOn, setCropOn] = useState(false);
  const video = useRef<HTMLVideoElement | null>(null);
  return (
    <tr className="expanded">
      <td colSpan={7}>
        <div className="expanded-body">
          <MomentMedia row={row} url={url} video={video} crop={cropOn && !!row.highlight} />
          <div className="expanded-text">
            <div>
              <span className="chip" style={{ color: chipColor(row.type), borderColor: chipColor(row.type) }}>
                {row.type}
              </span>{' '}
              <span className="mono">
                {row.timecode} → {row.end}
              </span>{' '}
              <span className="mono muted">{row.clip}</span>
            </div>
            <ScoreCell row={row} />
            <p><InUnits text={row.description} /></p>
            {row.angles && <AnglePicker row={row} />}
            {row.highlight && <SlowMotionControls row={row} />}
            {row.highlight && (
              <div>
                <button className="button secondary small" aria-pressed={cropOn} onClick={(e) => {
                  e.stopPropagation();
                  setCropOn((on) => !on);
                }}>
                  {cropOn ? 'Hide the vertical crop' : 'Vertical crop (9:16)…'}
                </button>
              </div>
            )}
            {cropOn && row.highlight && <CropChoices row={row} />}
          </div>
        </div>
      </td>
    </tr>
  );
}

// Rows are drawn in pages as the table scrolls, so that a session of a
// thousand moments filters at once.
const FIRST_ROWS = 60;
const MORE_ROWS = 200;

function MomentsTable({ rows, anyMoments }: { rows: MomentRow[]; anyMoments: boolean }) {
  const checkedList = useApp((s) => s.checked);
  const checked = useMemo(() => new Set(checkedList), [checkedList]);
  const unreachableList = useApp((s) => s.unreachable);
  const unreachable = useMemo(() => new Set(unreachableList), [unreachableList]);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [limit, setLimit] = useState(FIRST_ROWS);
  const previews = useRef(new Map<string, string>()).current;
  const sentinel = useRef<HTMLTableRowElement>(null);
  useEffect(() => setLimit(FIRST_ROWS), [rows]);
  useEffect(() => {
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const watcher = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setLimit((n) => n + MORE_ROWS);
    }, { rootMargin: '600px' });
    watcher.observe(el);
    return () => watcher.disconnect();
  }, [limit, rows]);
  const toggle = useCallback((key: string) => {
    const next = new Set(store.get().checked);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    store.set({ checked: [...next] });
  }, []);
  const expand = useCallback((id: string) => setExpanded((open) => (open === id ? null : id)), []);
  // A moment shown from another camera moves to that camera's clip: its
  // row opens there and comes into view.
  // The moment selected before a reload opens again the same way.
  const [following, setFollowing] = useState<string | null>(() => store.get().selectedMoment);
  const table = useRef<HTMLTableElement>(null);
  useEffect(() => {
    if (!following) return;
    const i = rows.findIndex((r) => r.key === following);
    if (i < 0) return;
    setFollowing(null);
    if (i >= limit) setLimit(i + 1);
    setExpanded(`${following}#${i}`);
    requestAnimationFrame(() => table.current?.querySelector('tr.is-expanded')?.scrollIntoView({ block: 'nearest' }));
  }, [rows, following, limit]);
  useEffect(() => {
    if (following !== null) return;
    const key = expanded === null ? null : expanded.replace(/#\d+$/, '');
    if (store.get().selectedMoment !== key) store.set({ selectedMoment: key });
  }, [expanded, following]);
  if (!anyMoments) return <p className="empty-note">No moments in this session.</p>;
  if (rows.length === 0) return <p className="empty-note">No moments match the current filters.</p>;
  const drawn = rows.slice(0, limit);
  return (
    <FollowRow.Provider value={setFollowing}>
    <table ref={table} className="table moments-table" data-help="moments.table">
      {/* Fixed widths: the columns stay put whatever the filters show; the description takes the rest and wraps. */}
      <colgroup>
        <col className="col-check" />
        <col className="col-thumb" />
        <col className="col-clip" />
        <col className="col-time" />
        <col className="col-type" />
        <col />
        <col className="col-score" />
      </colgroup>
      <thead>
        <tr>
          <th>
            <input
              type="checkbox"
              aria-label="Check all shown moments"
              checked={allShownChecked(rows.filter((r) => !unreachable.has(r.videoPath)), checked)}
              onChange={() =>
                store.set({ checked: [...toggleAllShown(rows.filter((r) => !unreachable.has(r.videoPath)), checked)] })
              }
            />
          </th>
          <th>Thumb</th>
          <th>Clip</th>
          <th>Time</th>
          <th>Type</th>
          <th>Description</th>
          <th>Score</th>
        </tr>
      </thead>
      <tbody>
        {drawn.map((row, i) => (
          <MomentRowView
            key={`${row.key}#${i}`}
            id={`${row.key}#${i}`}
            row={row}
            checked={checked.has(row.key)}
            unavailable={unreachable.has(row.videoPath)}
            expanded={expanded === `${row.key}#${i}`}
            onToggle={toggle}
            onExpand={expand}
            previews={previews}
          />
        ))}
        {drawn.length < rows.length && (
          <tr ref={sentinel} className="more-rows">
            <td colSpan={7} className="muted small">
              {rows.length - drawn.length} more…
            </td>
          </tr>
        )}
      </tbody>
    </table>
    </FollowRow.Provider>
  );
}

const MomentRowView = memo(function MomentRowView(props: {
  id: string;
  row: MomentRow;
  checked: boolean;
  // Its clip is out of reach: shown, never checked.
  unavailable: boolean;
  expanded: boolean;
  onToggle: (key: string) => void;
  onExpand: (id: string) => void;
  previews: Map<string, string>;
}) {
  const { id, row, checked, unavailable, expanded, onToggle, onExpand, previews } = props;
  return (
    <>
      <tr
        className={`moment-row ${checked && !unavailable ? '' : 'unchecked'} ${unavailable ? 'unavailable' : ''} ${expanded ? 'is-expanded' : ''}`}
        onClick={() => onExpand(id)}
      >
        <td onClick={(e) => e.stopPropagation()}>
          <input
            type="checkbox"
            aria-label={`Check ${row.clip} ${row.timecode}`}
            checked={checked && !unavailable}
            disabled={unavailable}
            title={unavailable ? 'Its clip cannot be found' : undefined}
            onChange={() => onToggle(row.key)}
          />
        </td>
        <td>
          {row.thumbnail ? (
            <img className="thumb" src={thumbnailUrl(row.thumbnail)} width={64} height={40} alt="" loading="lazy" crossOrigin="anonymous" />
          ) : (
            <span className="thumb empty" />
          )}
        </td>
        <td className="mono clip-cell">
          {row.clip}
          {unavailable && <span className="unavailable-badge">Unavailable</span>}
        </td>
        <td className="mono nowrap">
          {row.timecode} → {row.end}
        </td>
        <td>
          <span className="chip" style={{ color: chipColor(row.type), borderColor: chipColor(row.type) }}>
            {row.type}
          </span>
        </td>
        <td>
          <span className="description">
            {row.highlight?.rider_marked === true && (
              <span className="rider-flag" title="You marked this moment with the camera's HiLight button" aria-label="Marked on the camera">
                ⚑
              </span>
            )}
            <InUnits text={row.description} />
            {row.quote && <span className="moment-quote">“{row.quote}”</span>}
            {row.angles && (
              <span
                className="angle-badge"
                title={`Filmed by ${row.angles.length + 1} cameras: ${[row.clip, ...row.angles.map((a) => a.clip ?? a.video_path)].join(', ')}`}
                aria-label={`Filmed by ${row.angles.length + 1} cameras`}
              >
                {row.angles.length + 1} cameras
              </span>
            )}
          </span>
        </td>
        <td className="nowrap">
          <ScoreCell row={row} />
        </td>
      </tr>
      {expanded && <ExpandedRow row={row} previews={previews} />}
    </>
  );
});

export function MomentsView() {
  const results = useApp((s) => s.results);
  const sync = useApp((s) => s.sync);
  const minLevel = useApp((s) => s.minLevel);
  const active = useApp((s) => s.activeCategories);
  useEffect(() => {
    // The first Moments view on this installation opens the help.
    if (!isFlagSet(MOMENTS_HELP_SEEN)) {
      setFlag(MOMENTS_HELP_SEEN);
      store.set({ helpOpen: true });
    }
  }, []);
  // Clips in the order of the results (the service's order once stored).
  const allRows = useMemo(() => momentRows(results, results.map(clipNameOf)), [results]);
  const failed = results.filter((r) => typeof r.error === 'string');
  const shown = useMemo(() => allRows.filter((r) => rowVisible(r, { minLevel, active })), [allRows, minLevel, active]);
  return (
    <section className="moments-view" aria-label="Moments">
      {failed.length > 0 && (
        <div className="error-box failed-clips" role="status">
          {failed.length === results.length ? 'No clip could be analysed:' : `${failed.length} of ${results.length} clips could not be analysed:`}
          <ul>
            {failed.map((r, i) => (
              <li key={i}>
                <span className="mono">{r.clip ?? r.video_path}</span> — {r.error}
              </li>
            ))}
          </ul>
        </div>
      )}
      <MapFilterStyle />
      <TrackPanel />
      <ClipMap results={results} sync={sync} />
      <MomentsTable rows={shown} anyMoments={allRows.length > 0} />
      <FilterBar />
    </section>
  );
}
