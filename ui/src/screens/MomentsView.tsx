// The Moments view: the clip map, the table of every moment with its check
// box, and (from FilterBar) the level slider, the category filters, the
// counts and "Export".
import { Fragment, memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { TrackPanel } from './TrackPanel';
import { fetchCropPath, fetchPreview, setMomentCrop, thumbnailUrl } from '../api/backend';
import type { Angle, ClipResult, Highlight } from '../api/types';
import { Spinner } from '../app/chrome';
import { showFromAngle } from '../app/selection';
import { showBanner, store, useApp } from '../app/store';
import { asCropChoice, choiceFromDrag, cropCentreAt, insidePicture, type CropChoice, type CropPathAnswer } from '../lib/crop';
import { riderMessage } from '../lib/messages';
import { clampMapHeight, clipMapRows, previewPlacement, type MapBar, type PreviewPlace } from '../lib/clipmap';
import type { Sync } from '../lib/sync';
import {
  allShownChecked, categoryColor, categoryOf, chipColor, momentRows, rowVisible, speechKind, toggleAllShown, type MomentRow,
} from '../lib/moments';
import { isFlagSet, MOMENTS_HELP_SEEN, setFlag } from '../lib/persisted';
import { roundedDuration } from '../lib/format';
import { FilterBar } from './FilterBar';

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
          <div className="magenta mono">{h.excitement ?? 0}/10 zelko</div>
          <p>{h.description}</p>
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
  const height = useApp((s) => s.clipMapHeight);
  const rows = useMemo(() => clipMapRows(results, { minLevel: 0, active: null }, sync), [results, sync]);
  const [open, setOpen] = useState<{ row: number; result: number; index: number } | null>(null);
  const [hover, setHover] = useState<Hover | null>(null);

  const showHover = (e: React.MouseEvent, thumbnail: string | undefined, label: string) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setHover({ place: previewPlacement(r, window.innerWidth, window.innerHeight), thumbnail, label });
  };

  const startDrag = (e: React.MouseEvent) => {
    const y0 = e.clientY;
    const h0 = store.get().clipMapHeight;
    const move = (m: MouseEvent) => store.set({ clipMapHeight: clampMapHeight(h0 + m.clientY - y0) });
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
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
          const label = `${lane ? `${bar.clip} · ` : ''}${h.timecode} · ${categoryOf(h).toUpperCase()} · ${h.excitement ?? 0}/10 zelko`;
          return (
            <button
              key={`h${b.index}`}
              data-level={Math.max(0, Math.min(11, Math.trunc(h.excitement ?? 0)))}
              data-cat={categoryOf(h)}
              className={`map-highlight ${isOpen ? 'open' : ''}`}
              style={{ left: `${b.leftPct}%`, width: `${b.widthPct}%`, background: b.color, opacity: b.opacity }}
              title={h.thumbnail ? undefined : `${h.description ?? ''} (${h.excitement ?? 0}/10 zelko)`}
              aria-label={`${categoryOf(h)} at ${h.timecode}`}
              onClick={() => setOpen(isOpen ? null : { row: ri, result: bar.result, index: b.index })}
              onMouseEnter={(e) => h.thumbnail && showHover(e, h.thumbnail, label)}
              onMouseLeave={() => setHover(null)}
            />
          );
        })}
      </div>
    );
  };

  return (
    <>
      <div className="clip-map" data-help="moments.clipmap" style={{ height }} aria-label="Clip map">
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
                  {row.camera ? `${row.title} · ` : ''}
                  {roundedDuration(row.duration)}
                </span>
              </div>
              <div className="map-track">{row.bars.map((bar) => drawBar(bar, ri, row.camera))}</div>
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
function AnglePicker({ row }: { row: MomentRow }) {
  const [busy, setBusy] = useState(false);
  const stored = useApp((s) => s.sessionId !== null);
  const name = (a: Angle) => a.clip ?? a.video_path.split('/').pop() ?? a.video_path;
  return (
    <div className="angle-picker" role="group" aria-label="Other cameras">
      <span className="muted small">Shown from {row.clip}. Also filmed by:</span>
      {row.angles!.map((a) => (
        <button
          key={a.video_path}
          className="angle-choice"
          disabled={busy || !stored}
          title={`${name(a)} ${a.timecode} → ${a.end_timecode ?? a.timecode}${a.description ? ` · ${a.description}` : ''}`}
          onClick={(e) => {
            e.stopPropagation();
            setBusy(true);
            void showFromAngle(row, a).finally(() => setBusy(false));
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
  const [url, setUrl] = useState<string | null | undefined>(previews.get(row.key));
  const [cropOn, setCropOn] = useState(false);
  const video = useRef<HTMLVideoElement | null>(null);
  useEffect(() => {
    if (previews.has(row.key)) return;
    let live = true;
    setUrl(undefined);
    fetchPreview(row.videoPath, row.timecode, row.end, row.upsideDown)
      .then((u) => {
        if (u) previews.set(row.key, u);
        if (live) setUrl(u);
      })
      .catch(() => live && setUrl(null));
    return () => {
      live = false;
    };
  }, [row, previews]);
  return (
    <tr className="expanded">
      <td colSpan={7}>
        <div className="expanded-body">
          <div className="media-box">
            {url ? (
              <video src={url} muted loop autoPlay playsInline crossOrigin="anonymous" ref={(v) => {
                video.current = v;
                if (v) v.playbackRate = 2;
              }} />
            ) : url === undefined ? (
              <>
                {row.thumbnail && <img src={thumbnailUrl(row.thumbnail)} alt="" crossOrigin="anonymous" />}
                <span className="media-spinner">
                  <Spinner size={20} />
                </span>
              </>
            ) : (
              <span className="muted">No preview</span>
            )}
            {cropOn && row.highlight && <VerticalCrop row={row} video={video} />}
          </div>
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
            <p>{row.description}</p>
            {row.angles && <AnglePicker row={row} />}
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

// The crop of a reel (9:16) over the moment's 16:9 preview: where the
// service would put it (following the action), with the rider's choice
// laid on it; dragged, it is held there (or shifts the path).
function useCropPath(row: MomentRow) {
  const [path, setPath] = useState<CropPathAnswer | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    fetchCropPath(row.videoPath, row.timecode, row.end)
      .then((p) => live && setPath(p))
      .catch(() => live && setPath(null));
    return () => {
      live = false;
    };
  }, [row.videoPath, row.timecode, row.end]);
  return path;
}

const cropPaths = new Map<string, CropPathAnswer>();
const cropModes = new Map<string, 'fixed' | 'offset'>();

async function keepCrop(row: MomentRow, crop: CropChoice | null) {
  const id = store.get().sessionId;
  if (!id) return;
  try {
    const results = await setMomentCrop(id, { video_path: row.videoPath, timecode: row.timecode, list: 'highlights', crop });
    store.set({ results });
  } catch (e) {
    showBanner('Could not keep the crop', riderMessage(e).text);
  }
}

function VerticalCrop({ row, video }: { row: MomentRow; video: React.MutableRefObject<HTMLVideoElement | null> }) {
  const path = useCropPath(row);
  const frame = useRef<HTMLDivElement>(null);
  const choice = asCropChoice(row.highlight?.crop);
  const drag = useRef<{ x0: number; centre0: number; centre: number; playing: boolean } | null>(null);
  if (path) cropPaths.set(row.key, path);
  // Where the window is now: moved every frame while the preview plays.
  useEffect(() => {
    if (!path) return;
    let raf = 0;
    const place = () => {
      const el = frame.current;
      if (el && !drag.current) {
        const t = video.current?.currentTime ?? 0;
        const centre = cropCentreAt(path.keys, choice, path.width_share, t);
        const shown = row.upsideDown ? 1 - centre : centre;
        el.style.left = `${(shown - path.width_share / 2) * 100}%`;
      }
      raf = requestAnimationFrame(place);
    };
    place();
    return () => cancelAnimationFrame(raf);
  }, [path, choice, row.upsideDown, video]);
  if (path === undefined) return <div className="crop-note small">Finding the action…</div>;
  if (path === null || path.width_share >= 0.999) return null;
  const onDown = (e: React.PointerEvent<HTMLDivElement>) => {
    e.stopPropagation();
    const el = frame.current!;
    el.setPointerCapture(e.pointerId);
    const box = el.parentElement!.getBoundingClientRect();
    const left = (el.getBoundingClientRect().left - box.left) / box.width;
    // The preview holds still under the rider's hand, so the frame is placed
    // against the picture it shows.
    const v = video.current;
    const playing = !!v && !v.paused;
    v?.pause();
    drag.current = { x0: e.clientX, centre0: left + path.width_share / 2, centre: left + path.width_share / 2, playing };
  };
  const onMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    const el = frame.current;
    if (!d || !el) return;
    const width = el.parentElement!.getBoundingClientRect().width;
    d.centre = insidePicture(d.centre0 + (e.clientX - d.x0) / width, path.width_share);
    el.style.left = `${(d.centre - path.width_share / 2) * 100}%`;
  };
  const onUp = (e: React.PointerEvent<HTMLDivElement>) => {
    e.stopPropagation();
    const d = drag.current;
    drag.current = null;
    if (d?.playing) void video.current?.play().catch(() => undefined);
    if (!d || Math.abs(d.centre - d.centre0) < 0.002) return;
    const centre = row.upsideDown ? 1 - d.centre : d.centre;
    const mode = cropModes.get(row.key) ?? (choice?.mode === 'offset' ? 'offset' : 'fixed');
    void keepCrop(row, choiceFromDrag(mode, centre, path.keys, path.width_share, video.current?.currentTime ?? 0));
  };
  const onCancel = () => {
    const d = drag.current;
    drag.current = null;
    if (d?.playing) void video.current?.play().catch(() => undefined);
  };
  return (
    <div className="crop-stage" onClick={(e) => e.stopPropagation()}>
      <div
        ref={frame}
        className="crop-window"
        role="slider"
        aria-label="Vertical crop"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(cropCentreAt(path.keys, choice, path.width_share, 0) * 100)}
        style={{ width: `${path.width_share * 100}%` }}
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={onCancel}
      />
    </div>
  );
}

function CropChoices({ row }: { row: MomentRow }) {
  const choice = asCropChoice(row.highlight?.crop);
  const [mode, setMode] = useState<'auto' | 'fixed' | 'offset'>(choice?.mode ?? 'auto');
  useEffect(() => setMode(choice?.mode ?? 'auto'), [choice?.mode]);
  const pick = (next: 'auto' | 'fixed' | 'offset') => {
    setMode(next);
    if (next === 'auto') {
      cropModes.delete(row.key);
      if (choice) void keepCrop(row, null);
      return;
    }
    cropModes.set(row.key, next);
    const path = cropPaths.get(row.key);
    // Held where the crop is at the moment's start, or the path unshifted.
    if (next === 'fixed' && path) void keepCrop(row, { mode: 'fixed', x: Math.round(cropCentreAt(path.keys, choice, path.width_share, 0) * 10000) / 10000 });
    if (next === 'offset') void keepCrop(row, { mode: 'offset', x: choice?.mode === 'offset' ? choice.x : 0 });
  };
  const path = cropPaths.get(row.key);
  const said =
    mode === 'fixed' ? 'Held where you put it — drag the frame to move it.'
    : mode === 'offset' ? 'Follows the action, shifted — drag the frame to shift it.'
    : path?.mode === 'centre' ? 'No subject found (first-person footage): the crop stays centred. Drag the frame to hold it elsewhere.'
    : 'Follows the action — drag the frame to hold it elsewhere.';
  return (
    <div className="crop-choices" role="group" aria-label="Vertical crop for reels" onClick={(e) => e.stopPropagation()}>
      <div className="option-row crop-modes">
        {([['auto', 'Follow the action'], ['fixed', 'Hold in place'], ['offset', 'Follow, shifted']] as const).map(([m, label]) => (
          <button key={m} className={`option ${mode === m ? 'chosen-purple' : ''}`} aria-pressed={mode === m} onClick={() => pick(m)}>
            {label}
          </button>
        ))}
      </div>
      <span className="muted small">{said}</span>
    </div>
  );
}

// Rows are drawn in pages as the table scrolls, so that a session of a
// thousand moments filters at once.
const FIRST_ROWS = 60;
const MORE_ROWS = 200;

function MomentsTable({ rows, anyMoments }: { rows: MomentRow[]; anyMoments: boolean }) {
  const checkedList = useApp((s) => s.checked);
  const checked = useMemo(() => new Set(checkedList), [checkedList]);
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
  if (!anyMoments) return <p className="empty-note">No moments in this session.</p>;
  if (rows.length === 0) return <p className="empty-note">No moments match the current filters.</p>;
  const drawn = rows.slice(0, limit);
  return (
    <table className="table moments-table" data-help="moments.table">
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
              checked={allShownChecked(rows, checked)}
              onChange={() => store.set({ checked: [...toggleAllShown(rows, checked)] })}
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
  );
}

const MomentRowView = memo(function MomentRowView(props: {
  id: string;
  row: MomentRow;
  checked: boolean;
  expanded: boolean;
  onToggle: (key: string) => void;
  onExpand: (id: string) => void;
  previews: Map<string, string>;
}) {
  const { id, row, checked, expanded, onToggle, onExpand, previews } = props;
  return (
    <>
      <tr className={`moment-row ${checked ? '' : 'unchecked'} ${expanded ? 'is-expanded' : ''}`} onClick={() => onExpand(id)}>
        <td onClick={(e) => e.stopPropagation()}>
          <input type="checkbox" aria-label={`Check ${row.clip} ${row.timecode}`} checked={checked} onChange={() => onToggle(row.key)} />
        </td>
        <td>
          {row.thumbnail ? (
            <img className="thumb" src={thumbnailUrl(row.thumbnail)} width={64} height={40} alt="" loading="lazy" crossOrigin="anonymous" />
          ) : (
            <span className="thumb empty" />
          )}
        </td>
        <td className="mono clip-cell">{row.clip}</td>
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
            {row.description}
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
  const clips = useApp((s) => s.clips);
  const minLevel = useApp((s) => s.minLevel);
  const active = useApp((s) => s.activeCategories);
  useEffect(() => {
    // The first Moments view on this installation opens the help.
    if (!isFlagSet(MOMENTS_HELP_SEEN)) {
      setFlag(MOMENTS_HELP_SEEN);
      store.set({ helpOpen: true });
    }
  }, []);
  const allRows = useMemo(() => momentRows(results, clips.map((c) => c.filename)), [results, clips]);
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
      <FilterBar rows={allRows} />
    </section>
  );
}
