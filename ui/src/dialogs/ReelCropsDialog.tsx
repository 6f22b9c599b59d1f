// The crops of one reel's moments: each moment's 16:9 preview with the
// vertical frame the reel cuts from it, following the action unless the
// rider drags it elsewhere. The choices are kept with the session's moments
// (the Moments view shows the same); the reel uses them when made again.
import { useEffect, useMemo, useRef, useState } from 'react';
import { fetchReelMoments } from '../api/backend';
import { Spinner } from '../components/chrome';
import { useApp } from '../state/store';
import { reelCropRows } from '../lib/crop';
import { momentRows, type MomentRow } from '../lib/moments';
import { CropChoices, MomentMedia, useMomentPreview } from '../components/MomentCrop';
import { InUnits } from '../components/units';

const previews = new Map<string, string>();

function MomentCropItem({ row }: { row: MomentRow }) {
  const url = useMomentPreview(row, previews);
  const video = useRef<HTMLVideoElement | null>(null);
  return (
    <li className="reel-crop-item">
      <MomentMedia row={row} url={url} video={video} crop={!!url} />
      <div className="reel-crop-text">
        <div>
          <span className="mono">{row.clip}</span>{' '}
          <span className="mono muted">
            {row.timecode} → {row.end}
          </span>
        </div>
        <p className="clamp2"><InUnits text={row.description} /></p>
        <CropChoices row={row} />
      </div>
    </li>
  );
}

export function ReelCropsDialog(props: { sessionId: string; templateId: string; title: string; onRemake: () => void; onClose: () => void }) {
  const { sessionId, templateId, title, onRemake, onClose } = props;
  const results = useApp((s) => s.results);
  const [cuts, setCuts] = useState<Parameters<typeof reelCropRows>[0] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    fetchReelMoments(sessionId, templateId)
      .then((answer) => live && setCuts(answer.moments))
      .catch((e) => live && setError(e instanceof Error ? e.message : String(e)));
    return () => {
      live = false;
    };
  }, [sessionId, templateId]);
  // Rows follow the results, so a changed crop shows at once.
  const rows = useMemo(() => (cuts ? reelCropRows(cuts, momentRows(results, [])) : null), [cuts, results]);
  const [changed, setChanged] = useState(false);
  const first = useRef(results);
  useEffect(() => {
    if (results !== first.current) setChanged(true);
  }, [results]);

  return (
    <div className="modal-backdrop top" onClick={onClose}>
      <div className="modal panel reel-crops" role="dialog" aria-label={`Crops: ${title}`} onClick={(e) => e.stopPropagation()}>
        <div className="panel-head">
          <h2 className="display">CROPS · {title}</h2>
          <button className="icon-button" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <p className="muted small">
          Each moment follows the action. Drag a frame to hold it elsewhere; the reel uses your crops when it is made again.
        </p>
        {error && <div className="error-box">{error}</div>}
        {!rows && !error && (
          <div className="loading-inline">
            <Spinner size={18} /> Finding the reel’s moments…
          </div>
        )}
        {rows && rows.length === 0 && <p className="muted">None of this reel’s moments is a highlight whose crop can be set.</p>}
        {rows && rows.length > 0 && (
          <ul className="reel-crop-list" aria-label="Moments of the reel">
            {rows.map((r) => (
              <MomentCropItem key={r.key} row={r} />
            ))}
          </ul>
        )}
        <div className="modal-buttons">
          <button className="button secondary" onClick={onClose}>
            Close
          </button>
          <button
            className="button primary"
            disabled={!changed}
            title={changed ? undefined : 'Change a crop first'}
            onClick={() => {
              onRemake();
              onClose();
            }}
          >
            Make the reel again
          </button>
        </div>
      </div>
    </div>
  );
}
