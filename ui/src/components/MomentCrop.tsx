// The vertical crop of a moment (for reels and 9:16 exports) over its 16:9
// preview: where the service would put it (following the action), with the
// rider's choice laid on it; dragged, it is held there (or shifts the path).
// Shown in the Moments view's expanded row and in the reels studio.
import { useEffect, useRef, useState } from 'react';
import { fetchPreview, thumbnailUrl } from '../api/backend';
import { Spinner } from './chrome';
import { cropModeOf, keepCrop, pickCropMode, useCropPath } from '../state/crops';
import type { CropPathAnswer } from '../api/types';
import { asCropChoice, choiceFromDrag, cropCentreAt, insidePicture } from '../lib/crop';
import type { MomentRow } from '../lib/moments';

// A moment's short preview clip: its address (kept in `previews` for the
// next time), undefined while it is made, null when there is none.
export function useMomentPreview(row: MomentRow, previews: Map<string, string>) {
  const [url, setUrl] = useState<string | null | undefined>(previews.get(row.key));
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
  return url;
}

// The moment's preview, looping at twice its speed (its still and a
// spinner while it is made), with the vertical crop over it when asked.
export function MomentMedia(props: {
  row: MomentRow;
  url: string | null | undefined;
  video: React.MutableRefObject<HTMLVideoElement | null>;
  crop: boolean;
}) {
  const { row, url, video, crop } = props;
  return (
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
      {crop && <VerticalCrop row={row} video={video} />}
    </div>
  );
}

export function VerticalCrop({ row, video }: { row: MomentRow; video: React.MutableRefObject<HTMLVideoElement | null> }) {
  const path = useCropPath(row);
  const frame = useRef<HTMLDivElement>(null);
  const choice = asCropChoice(row.highlight?.crop);
  const drag = useRef<{ x0: number; centre0: number; centre: number; playing: boolean } | null>(null);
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
    const mode = cropModeOf(row) ?? (choice?.mode === 'offset' ? 'offset' : 'fixed');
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

export function CropChoices({ row }: { row: MomentRow }) {
  const choice = asCropChoice(row.highlight?.crop);
  const path = useCropPath(row);
  const [mode, setMode] = useState<'auto' | 'fixed' | 'offset'>(choice?.mode ?? 'auto');
  // "Hold in place" picked before the path is known: held where the path
  // starts once it arrives.
  const [holdWhenFound, setHoldWhenFound] = useState(false);
  useEffect(() => setMode(choice?.mode ?? 'auto'), [choice?.mode]);
  const hold = (p: CropPathAnswer) =>
    void keepCrop(row, { mode: 'fixed', x: Math.round(cropCentreAt(p.keys, choice, p.width_share, 0) * 10000) / 10000 });
  useEffect(() => {
    if (!holdWhenFound || path === undefined) return;
    setHoldWhenFound(false);
    if (path) hold(path);
  }, [holdWhenFound, path]);
  const pick = (next: 'auto' | 'fixed' | 'offset') => {
    setMode(next);
    setHoldWhenFound(false);
    if (next === 'auto') {
      pickCropMode(row, null);
      if (choice) void keepCrop(row, null);
      return;
    }
    pickCropMode(row, next);
    // Held where the crop is at the moment's start, or the path unshifted.
    if (next === 'fixed') {
      if (path) hold(path);
      else if (path === undefined) setHoldWhenFound(true);
    }
    if (next === 'offset') void keepCrop(row, { mode: 'offset', x: choice?.mode === 'offset' ? choice.x : 0 });
  };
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
