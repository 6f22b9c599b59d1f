// A session's finished exports: played here, shown in their folder (the
// desktop's file manager) or, in a plain browser, their path to copy.
import { useEffect, useRef, useState } from 'react';
import { listSessionExports, sessionExportUrl, type SessionExport } from '../api/backend';
import { inDesktopShell, invoke } from '../api/bridge';
import { useEscapeToClose } from '../components/chrome';
import { useApp } from '../state/store';
import { formatSize } from '../lib/format';

function PathToCopy({ path }: { path: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <span className="export-path">
      <input className="mono small" readOnly value={path} aria-label="Path" onFocus={(e) => e.currentTarget.select()} />
      <button
        className="button secondary small"
        onClick={() =>
          navigator.clipboard
            .writeText(path)
            .then(() => setCopied(true))
            .catch(() => setCopied(false))
        }
      >
        {copied ? 'Copied' : 'Copy path'}
      </button>
    </span>
  );
}

function PlayDialog({ sessionId, file, onClose }: { sessionId: string; file: SessionExport; onClose: () => void }) {
  useEscapeToClose(true, onClose);
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal panel play-dialog" role="dialog" aria-label={`Play ${file.name}`} onClick={(e) => e.stopPropagation()}>
        <h2 className="display">{file.name}</h2>
        <video src={sessionExportUrl(sessionId, file.name)} controls autoPlay playsInline aria-label={file.name} />
        <div className="modal-buttons centered">
          <button className="button secondary" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

const when = (seconds: number) =>
  new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });

export function ExportsList({ sessionId }: { sessionId: string }) {
  // A render of this session that ends lists its file at once.
  const finished = useApp((s) => (s.renderState?.status === 'done' ? s.renderState.result?.output_path ?? '' : null));
  const [list, setList] = useState<SessionExport[]>([]);
  const [open, setOpen] = useState(false);
  const [playing, setPlaying] = useState<SessionExport | null>(null);
  const shell = inDesktopShell();
  const box = useRef<HTMLElement>(null);
  // The list closes with Escape or a click elsewhere (not while a video plays).
  useEscapeToClose(open && !playing, () => setOpen(false));
  useEffect(() => {
    if (!open || playing) return;
    const outside = (e: MouseEvent) => box.current && !box.current.contains(e.target as Node) && setOpen(false);
    window.addEventListener('mousedown', outside);
    return () => window.removeEventListener('mousedown', outside);
  }, [open, playing]);
  useEffect(() => {
    let live = true;
    listSessionExports(sessionId)
      .then((answer) => live && setList(Array.isArray(answer.exports) ? answer.exports : []))
      .catch((e) => console.warn('[exports] listing failed:', e));
    return () => {
      live = false;
    };
  }, [sessionId, finished]);
  if (list.length === 0) return null;
  return (
    <section ref={box} className="exports-list" aria-label="Exports">
      <button className="link-button exports-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {open ? '▾' : '▸'} Exports ({list.length})
      </button>
      {open && (
        <ul className="panel">
          {list.map((e) => (
            <li key={e.path}>
              <span className="export-name" title={e.path}>
                {e.name}
              </span>
              <span className="muted small mono">
                {formatSize(e.size_mb)} · {when(e.modified)}
              </span>
              <span className="export-actions">
                {e.kind === 'video' && (
                  <button className="button secondary small" onClick={() => setPlaying(e)}>
                    Play
                  </button>
                )}
                {shell ? (
                  <button
                    className="button secondary small"
                    onClick={() => invoke('reveal_in_finder', { path: e.path }).catch((err) => console.error('[exports] reveal failed:', err))}
                  >
                    Show in folder
                  </button>
                ) : (
                  <PathToCopy path={e.path} />
                )}
              </span>
            </li>
          ))}
        </ul>
      )}
      {playing && <PlayDialog sessionId={sessionId} file={playing} onClose={() => setPlaying(null)} />}
    </section>
  );
}
