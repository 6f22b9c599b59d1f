// The music picker: the shared catalogue of the account service (builds
// with one) in sections per vibe, the tracks of the local music library,
// previews in a real audio player, and music of the rider's own added from
// this computer (with its beat grid, made by the backend). A shared track
// is downloaded into the local library when it is first used.
import { useEffect, useRef, useState } from 'react';
import { accountClient, auth } from '../api/auth';
import { downloadMusicTrack, getLocalMusicStreamUrl, importMusic, listLocalMusic } from '../api/backend';
import { sharedLabel, sharedTrackLine, vibeSections, type SharedTrack } from '../lib/music';
import { inDesktopShell, invoke } from '../api/bridge';
import { roundedDuration } from '../lib/format';
import type { ChosenTrack } from '../lib/exportChoices';

export type PickedTrack = ChosenTrack;

interface LocalTrack {
  track_id: string;
  path: string;
  prompt?: string;
  has_beats?: boolean;
  tempo_bpm?: number | null;
  duration_seconds?: number | null;
}

const labelOf = (t: LocalTrack) => (t.prompt && t.prompt !== '' ? t.prompt : (t.path.split('/').pop() ?? t.track_id).replace(/\.mp3$/, ''));

export function MusicPicker(props: { currentPath: string | null; onPick: (t: PickedTrack | null) => void; onClose: () => void }) {
  const { currentPath, onPick, onClose } = props;
  const [tracks, setTracks] = useState<LocalTrack[] | null>(null);
  const [shared, setShared] = useState<SharedTrack[]>([]);
  const [openVibe, setOpenVibe] = useState<string | null>(null);
  const [downloading, setDownloading] = useState<string | null>(null);
  const objectUrl = useRef<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [pathText, setPathText] = useState('');
  const audio = useRef<HTMLAudioElement>(null);

  const load = async () => {
    try {
      const answer = await listLocalMusic();
      setTracks(Array.isArray(answer.tracks) ? (answer.tracks as unknown as LocalTrack[]) : []);
    } catch {
      setTracks([]);
    }
  };
  useEffect(() => {
    void load();
    const client = accountClient();
    if (client) {
      client
        .listWorkerMusic('shared')
        .then((answer) => setShared(Array.isArray(answer.tracks) ? (answer.tracks as unknown as SharedTrack[]) : []))
        .catch((e) => {
          const message = e instanceof Error && e.message ? e.message : 'unknown error';
          console.error('[music] shared library failed:', message);
          setShared([]);
          setError(`Shared library unavailable: ${message}`);
        });
    }
    return () => {
      if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
    };
  }, []);

  const localOf = (t: SharedTrack) => tracks?.find((l) => l.track_id === t.id);

  const previewShared = async (t: SharedTrack) => {
    const a = audio.current;
    const client = accountClient();
    if (!a || !client) return;
    if (playing === t.id) {
      a.pause();
      setPlaying(null);
      return;
    }
    try {
      const url = await client.getPreviewBlobUrl(t.id);
      if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
      objectUrl.current = url;
      a.src = url;
      await a.play();
      setPlaying(t.id);
    } catch (e) {
      setError(`Preview failed: ${e instanceof Error && e.message ? e.message : 'unknown'}`);
    }
  };

  const useShared = async (t: SharedTrack) => {
    const local = localOf(t);
    const facts = {
      label: sharedLabel(t),
      hasBeats: local?.has_beats === true || t.has_beats === true,
      tempo: typeof local?.tempo_bpm === 'number' ? local.tempo_bpm : typeof t.tempo_bpm === 'number' ? t.tempo_bpm : null,
    };
    if (local) return onPick({ path: local.path, ...facts });
    setDownloading(t.id);
    setError(null);
    try {
      const token = (await auth()?.tokenForDownload()) ?? null;
      const answer = await downloadMusicTrack(t.id, token, {
        // The local library shows the name the rider picked it by.
        prompt: t.prompt && t.prompt !== '' ? t.prompt : t.title,
        style_tags: t.style_tags,
        duration_seconds: t.duration_seconds ?? undefined,
        beats: t.beats ?? undefined,
        tempo_bpm: t.tempo_bpm ?? undefined,
        tempo_confidence: t.tempo_confidence ?? undefined,
      });
      onPick({ path: answer.path, ...facts });
    } catch (e) {
      setError(`Download failed: ${e instanceof Error && e.message ? e.message : 'unknown error'}`);
    } finally {
      setDownloading(null);
    }
  };

  const pick = (t: LocalTrack) =>
    onPick({ path: t.path, label: labelOf(t), hasBeats: t.has_beats === true, tempo: typeof t.tempo_bpm === 'number' ? t.tempo_bpm : null });

  const preview = (t: LocalTrack) => {
    const a = audio.current;
    if (!a) return;
    if (playing === t.track_id) {
      a.pause();
      setPlaying(null);
      return;
    }
    a.src = getLocalMusicStreamUrl(t.path);
    a.play().then(() => setPlaying(t.track_id)).catch((e) => setError(`Preview failed: ${e instanceof Error ? e.message : 'unknown'}`));
  };

  const add = async (path: string) => {
    setAdding(true);
    setError(null);
    try {
      const t = (await importMusic(path)) as unknown as LocalTrack;
      await load();
      pick(t);
    } catch (e) {
      setError(`Could not add it: ${e instanceof Error ? e.message : 'unknown error'}`);
    } finally {
      setAdding(false);
    }
  };

  const browse = async () => {
    try {
      const paths = await invoke<string[]>('open_files', { kind: 'audio' });
      if (Array.isArray(paths) && paths[0]) await add(paths[0]);
    } catch (e) {
      setError(`Could not open file browser: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  return (
    <div className="modal-backdrop top" onClick={onClose}>
      <div className="modal panel music-picker" role="dialog" aria-label="Background music" onClick={(e) => e.stopPropagation()}>
        <div className="panel-head">
          <h2 className="display">BACKGROUND MUSIC</h2>
          <button className="icon-button" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <p className="muted small">
          {accountClient() ? 'Free curated library' : 'Your music library'} — preview any track, pick one to drop under your edit.
        </p>
        {currentPath && (
          <button className="link-button" onClick={() => onPick(null)}>
            ✕ Remove current track
          </button>
        )}
        {error && <div className="error-box">{error}</div>}
        <div className="track-list">
          {vibeSections(shared).map((section) => {
            const isOpen = openVibe === section.vibe;
            return (
              <div key={section.vibe} className="vibe-section">
                <button className="vibe-head" aria-expanded={isOpen} onClick={() => setOpenVibe(isOpen ? null : section.vibe)}>
                  <span className="display vibe-name">{section.vibe}</span>
                  <span className="muted small vibe-blurb">{section.blurb}</span>
                  <span className="mono small">{section.tracks.length}</span>
                  <span>{isOpen ? '▾' : '▸'}</span>
                </button>
                {isOpen &&
                  section.tracks.map((t) => {
                    const local = localOf(t);
                    const current = local !== undefined && local.path === currentPath;
                    const busy = downloading === t.id;
                    return (
                      <div key={t.id} className={`track-row ${current ? 'current' : ''}`}>
                        <button
                          className="icon-button play"
                          disabled={t.has_preview === false}
                          title={t.has_preview === false ? 'Preview not generated yet' : playing === t.id ? 'Pause preview' : 'Preview'}
                          aria-label={`${playing === t.id ? 'Pause' : 'Preview'} ${sharedLabel(t)}`}
                          onClick={() => void previewShared(t)}
                        >
                          {playing === t.id ? '❚❚' : '▶'}
                        </button>
                        <div className="track-text">
                          <div className="track-label">{sharedLabel(t)}</div>
                          <div className="muted small mono">{sharedTrackLine(t)}</div>
                        </div>
                        <button className="button secondary small" disabled={current || busy} onClick={() => void useShared(t)}>
                          {current ? '✓ In use' : busy ? '…' : 'Use'}
                        </button>
                      </div>
                    );
                  })}
              </div>
            );
          })}
          {shared.length > 0 && tracks && tracks.length > 0 && <div className="option-label">On this computer</div>}
          {tracks === null ? (
            <p className="muted">Loading…</p>
          ) : tracks.length === 0 && shared.length === 0 ? (
            <p className="muted">No tracks available yet.</p>
          ) : (
            tracks.map((t) => {
              const current = t.path === currentPath;
              return (
                <div key={t.track_id} className={`track-row ${current ? 'current' : ''}`}>
                  <button
                    className="icon-button play"
                    title={playing === t.track_id ? 'Pause preview' : 'Preview'}
                    aria-label={`${playing === t.track_id ? 'Pause' : 'Preview'} ${labelOf(t)}`}
                    onClick={() => preview(t)}
                  >
                    {playing === t.track_id ? '❚❚' : '▶'}
                  </button>
                  <div className="track-text">
                    <div className="track-label">{labelOf(t)}</div>
                    <div className="muted small mono">
                      {typeof t.tempo_bpm === 'number' ? `${Math.round(t.tempo_bpm)} BPM` : 'no BPM'}
                      {typeof t.duration_seconds === 'number' ? ` · ${roundedDuration(t.duration_seconds)}` : ''}
                    </div>
                  </div>
                  <button className="button secondary small" disabled={current} onClick={() => pick(t)}>
                    {current ? '✓ In use' : 'Use'}
                  </button>
                </div>
              );
            })
          )}
        </div>
        <div className="option-label">Add music from your computer</div>
        {inDesktopShell() ? (
          <button className="button secondary" disabled={adding} onClick={() => void browse()}>
            {adding ? 'Adding…' : 'Choose an audio file…'}
          </button>
        ) : (
          <div className="path-row">
            <input
              aria-label="Audio file path"
              value={pathText}
              placeholder="/home/you/Music/track.mp3"
              onChange={(e) => setPathText(e.target.value)}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Enter' && pathText.trim()) void add(pathText.trim());
              }}
            />
            <button className="button secondary" disabled={adding || pathText.trim() === ''} onClick={() => void add(pathText.trim())}>
              {adding ? 'Adding…' : 'Add'}
            </button>
          </div>
        )}
        <audio ref={audio} crossOrigin="anonymous" onEnded={() => setPlaying(null)} />
      </div>
    </div>
  );
}
