// A started video export: its job, until the render progress dialog follows it.
import { store, useApp } from '../app/store';

export function RenderNotice() {
  const render = useApp((s) => s.renderState) as { jobId?: string; title?: string } | null;
  if (!render?.jobId) return null;
  return (
    <div className="render-notice panel" role="status">
      <span>
        Export of <b>{render.title}</b> started · job <span className="mono">{render.jobId}</span>
      </span>
      <button className="icon-button" aria-label="Dismiss" onClick={() => store.set({ renderState: null })}>
        ×
      </button>
    </div>
  );
}
