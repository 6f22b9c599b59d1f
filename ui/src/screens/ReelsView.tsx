// The reels studio: one card per reel template, rendered by itself the first
// time, played with the chosen track beside it (so the mix is heard before
// it is baked), remixed with the music when shared or downloaded.
import { useEffect, useReducer, useRef, useState } from 'react';
import {
  getLocalMusicStreamUrl, getReelBaseStreamUrl, getReelStreamUrl, listJobs, listReelTemplates, listSessionReels, remixReel,
  renderReel, subscribeRenderProgress,
} from '../api/backend';
import { inDesktopShell } from '../api/bridge';
import type { JsonObject, Subscription } from '../api/types';
import { Spinner } from '../components/chrome';
import { useApp } from '../state/store';
import { MusicPicker } from '../dialogs/MusicPicker';
import { ReelCropsDialog } from '../dialogs/ReelCropsDialog';
import { ShareMenu } from '../dialogs/RenderDialog';
import { runningExports, type JobSummary } from '../lib/jobs';
import { DEFAULT_MIX_RATIO, beatSyncValue, fadeFactor, initialReelRender, musicFromPick, reelRender, volumes, type ReelMusic } from '../lib/reels';

const ASPECT = '9:16';

interface CardInit {
  id: string;
  title: string;
  render: { path: string; buster: string } | null;
  music: ReelMusic | null;
  // Its render, still running since the page was last open.
  running: JobSummary | null;
}

function ReelCard({ sessionId, init }: { sessionId: string; init: CardInit }) {
  const [job, change] = useReducer(reelRender, init.render, initialReelRender);
  const { status, render, progress, phase, error } = job;
  const [music, setMusic] = useState<ReelMusic | null>(init.music);
  const [baking, setBaking] = useState(false);
  const [sharing, setSharing] = useState(false);
  const [picking, setPicking] = useState(false);
  const [cropping, setCropping] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [fade, setFade] = useState(1);
  const video = useRef<HTMLVideoElement>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const stream = useRef<Subscription | null>(null);

  const generate = async () => {
    change({ type: 'start' });
    try {
      const answer = await renderReel(sessionId, init.id, ASPECT, music ? {
        musicTrack: music.music_track, musicLabel: music.music_label ?? null, mixRatio: music.mix_ratio ?? null, beatSync: beatSyncValue(music) ?? null,
      } : {});
      stream.current?.close();
      stream.current = subscribeRenderProgress(answer.job_id, (name, p: JsonObject) =>
        change({ type: 'event', name, payload: p, outputPath: answer.output_path, at: Date.now() }),
      );
    } catch (e) {
      change({ type: 'failed', message: e instanceof Error ? e.message : String(e) });
    }
  };

  // A render that ran on while the page was away is followed again.
  const follow = (job: JobSummary) => {
    change({ type: 'start' });
    if (job.progress_event) change({ type: 'event', name: job.progress_event, payload: job.progress, outputPath: '', at: Date.now() });
    stream.current?.close();
    stream.current = subscribeRenderProgress(job.job_id, (name, p: JsonObject) =>
      change({ type: 'event', name, payload: p, outputPath: typeof p.output_path === 'string' ? p.output_path : '', at: Date.now() }),
    );
  };

  useEffect(() => {
    if (init.running) follow(init.running);
    else if (!init.render) void generate();
    return () => stream.current?.close();
  }, []);

  useEffect(() => {
    const v = volumes(music, fade);
    if (video.current) video.current.volume = v.video;
    if (audio.current) audio.current.volume = v.music;
  }, [music, fade, render]);

  const bake = async (): Promise<string> => {
    if (!render) {
      void generate();
      throw new Error('Still generating — try Share again in a moment.');
    }
    setBaking(true);
    try {
      if (music) {
        await remixReel(sessionId, init.id, ASPECT, { musicTrack: music.music_track, musicLabel: music.music_label ?? null, mixRatio: music.mix_ratio ?? null });
      } else {
        await remixReel(sessionId, init.id, ASPECT, {}).catch((e) => console.warn('[reel] clear-music remix failed (non-fatal):', e));
      }
      change({ type: 'remixed', at: Date.now() });
      return render.path;
    } finally {
      setBaking(false);
    }
  };

  const src = render
    ? `${music ? getReelBaseStreamUrl(sessionId, init.id, ASPECT) : getReelStreamUrl(sessionId, init.id, ASPECT)}?t=${render.buster}`
    : '';
  const togglePlay = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) void v.play();
    else v.pause();
  };
  const label =
    baking ? ['Baking…', 'magenta'] : status === 'ready' ? ['Ready', 'lime'] : status === 'rendering' ? ['Generating…', 'cyan'] : status === 'failed' ? ['Failed', 'failed'] : ['Not generated', 'muted'];
  const shell = inDesktopShell();

  return (
    <article className="reel-card panel" data-help={init.id === 'zelko' ? 'reels.zelko' : init.id === 'recap' ? 'reels.adventure' : undefined} aria-label={init.title}>
      <div className="reel-head">
        <h3 className="display">{init.title}</h3>
        <span className={`reel-status mono ${label[1]}`}>{label[0]}</span>
      </div>
      <div className="reel-player">
        {status === 'ready' && render ? (
          <>
            <video
              ref={video}
              src={src}
              playsInline
              crossOrigin="anonymous"
              disablePictureInPicture
              controls
              aria-label={`${init.title} reel`}
              onPlay={() => {
                setPlaying(true);
                void audio.current?.play().catch(() => {});
              }}
              onPause={() => {
                setPlaying(false);
                audio.current?.pause();
              }}
              onEnded={() => audio.current?.pause()}
              onSeeked={(e) => {
                const a = audio.current;
                if (a && a.duration > 0) a.currentTime = e.currentTarget.currentTime % a.duration;
              }}
              onTimeUpdate={(e) => {
                const f = fadeFactor(e.currentTarget.currentTime, e.currentTarget.duration);
                if (Math.abs(f - fade) > 0.001) setFade(f);
              }}
            />
            {!playing && (
              <button className="reel-play" aria-label="Play" onClick={togglePlay}>
                ▶
              </button>
            )}
            {music && <audio ref={audio} src={getLocalMusicStreamUrl(music.music_track)} loop preload="auto" crossOrigin="anonymous" />}
          </>
        ) : status === 'rendering' ? (
          <div className="reel-rendering">
            <Spinner size={28} />
            <div className="bar-track reel-bar">
              <div className="bar-fill cyan-fill" style={{ width: `${progress}%` }} />
            </div>
            <span className="mono">{phase ?? `${Math.round(progress)}%`}</span>
          </div>
        ) : status === 'failed' ? (
          <div className="reel-failed">
            <div>Something went wrong</div>
            <div className="mono small clamp3">{error}</div>
          </div>
        ) : (
          <p className="muted">Click Generate to render this reel.</p>
        )}
      </div>
      {status === 'ready' && (
        <div className="reel-music" data-help="reels.music">
          <button className={`button secondary small ${music ? 'cyan' : ''}`} title={music?.music_track} onClick={() => setPicking(true)}>
            ♪ {music ? music.music_label || 'Music track' : 'Add music'}
          </button>
          {music && (
            <>
              <div className="mix-line">
                <span className="small muted">Music</span>
                <input
                  type="range"
                  min={0}
                  max={1}
                  step={0.05}
                  aria-label={`${init.title} mix`}
                  value={music.mix_ratio ?? DEFAULT_MIX_RATIO}
                  onChange={(e) => setMusic({ ...music, mix_ratio: Number(e.target.value) })}
                />
                <span className="small muted">Video</span>
              </div>
              <label className="check-line" title={music.has_beats ? 'Snap cuts to the music beat grid on next render' : 'This track has no beat data'}>
                <input
                  type="checkbox"
                  disabled={!music.has_beats}
                  checked={music.has_beats === true && music.beat_sync !== false}
                  onChange={(e) => setMusic({ ...music, beat_sync: e.target.checked })}
                />{' '}
                Beat sync{music.has_beats && music.tempo_bpm ? ` (${Math.round(music.tempo_bpm)} BPM)` : ''}
              </label>
            </>
          )}
        </div>
      )}
      <div className="reel-actions">
        {status !== 'rendering' && (
          <button
            className="button secondary small reel-crops-button"
            title="See and change where each moment's vertical frame sits"
            disabled={baking}
            onClick={() => setCropping(true)}
          >
            Crops…
          </button>
        )}
        {status === 'ready' && (
          <>
            <button className="button secondary small" title="Regenerate from source (slow)" disabled={baking} onClick={() => void generate()}>
              ↻
            </button>
            {!shell && (
              <button
                className="button secondary small"
                disabled={baking}
                onClick={async () => {
                  try {
                    await bake();
                    const a = document.createElement('a');
                    a.href = `${getReelStreamUrl(sessionId, init.id, ASPECT)}?t=${Date.now()}`;
                    a.download = `${init.id}-${ASPECT.replace(':', 'x')}.mp4`;
                    a.click();
                  } catch (e) {
                    change({ type: 'problem', message: e instanceof Error ? e.message : String(e) });
                  }
                }}
              >
                {baking ? 'Baking…' : 'Download'}
              </button>
            )}
            <div className="share-anchor">
              <button className="button primary small" title="Share, or post to Instagram or TikTok" disabled={baking} onClick={() => setSharing((s) => !s)}>
                {baking ? 'Baking…' : 'Share ▾'}
              </button>
              {sharing && <ShareMenu getPath={bake} onClose={() => setSharing(false)} />}
            </div>
          </>
        )}
        {status === 'idle' && (
          <button className="button primary small" onClick={() => void generate()}>
            Generate
          </button>
        )}
        {status === 'failed' && (
          <button className="button primary small" onClick={() => void generate()}>
            Try Again
          </button>
        )}
      </div>
      {cropping && (
        <ReelCropsDialog
          sessionId={sessionId}
          templateId={init.id}
          title={init.title}
          onRemake={() => void generate()}
          onClose={() => setCropping(false)}
        />
      )}
      {picking && (
        <MusicPicker
          currentPath={music?.music_track ?? null}
          onClose={() => setPicking(false)}
          onPick={(t) => {
            setPicking(false);
            setMusic(musicFromPick(music, t ? { path: t.path, label: t.label, hasBeats: t.hasBeats, tempo: t.tempo } : null));
          }}
        />
      )}
    </article>
  );
}

export function ReelsView() {
  const sessionId = useApp((s) => s.sessionId);
  const [cards, setCards] = useState<CardInit[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!sessionId) return;
    let live = true;
    const jobs = listJobs()
      .then((answer) => runningExports(answer.jobs, sessionId).filter((j) => j.kind === 'reel'))
      .catch(() => [] as JobSummary[]);
    Promise.all([listReelTemplates(), listSessionReels(sessionId), jobs])
      .then(([templates, reels, running]) => {
        if (!live) return;
        setCards(
          templates.templates.map((t) => {
            const stored = reels.reels.find((r) => r.template_id === t.id) as
              | { renders?: Record<string, { path: string }>; config?: Record<string, ReelMusic> }
              | undefined;
            const r = stored?.renders?.[ASPECT];
            return {
              id: t.id,
              title: t.title,
              render: r ? { path: r.path, buster: '' } : null,
              music: stored?.config?.[ASPECT] ?? null,
              running: running.find((j) => j.detail.template_id === t.id && j.detail.aspect === ASPECT) ?? null,
            };
          }),
        );
      })
      .catch((e) => live && setError(e instanceof Error ? e.message : String(e)));
    return () => {
      live = false;
    };
  }, [sessionId]);
  if (!sessionId) return <p className="muted">Reels need a stored session.</p>;
  if (error) return <div className="error-box">Couldn’t load reels: {error}</div>;
  if (!cards) {
    return (
      <div className="loading-inline">
        <Spinner size={18} /> Loading reel templates…
      </div>
    );
  }
  return (
    <section className="reels-view" aria-label="Reels" data-help="reels.wrapper">
      <p className="muted small reel-crop-note">
        Vertical reels follow the action in every moment. To hold a moment’s frame elsewhere, open a reel’s “Crops…”.
      </p>
      <div className="reel-grid">
        {cards.map((c) => (
          <ReelCard key={c.id} sessionId={sessionId} init={c} />
        ))}
      </div>
    </section>
  );
}
