// The numbers of the settings panel and the update dialog: storage sizes and
// rows, update download progress.

export interface StorageFigure {
  size_mb: number;
  count: number;
}

export const STORAGE_CATEGORIES: [string, string][] = [
  ['proxies', 'Analysis proxies'],
  ['previews', 'Preview clips'],
  ['thumbnails', 'Thumbnails'],
  ['renders', 'Render work files'],
];

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// A category's size: GB with one decimal from 1024 MB, else MB as given.
export function categorySize(sizeMb: number): string {
  return sizeMb >= 1024 ? `${(sizeMb / 1024).toFixed(1)} GB` : `${sizeMb} MB`;
}

// The total: GB with one decimal from 1024 MB, else whole MB.
export function totalSize(sizeMb: number): string {
  return sizeMb >= 1024 ? `${(sizeMb / 1024).toFixed(1)} GB` : `${Math.round(sizeMb)} MB`;
}

export interface StorageRow {
  key: string;
  label: string;
  text: string;
}

// The listed categories: those of the table present and not empty.
export function storageRows(figures: Record<string, StorageFigure | undefined>): StorageRow[] {
  const rows: StorageRow[] = [];
  for (const [key, label] of STORAGE_CATEGORIES) {
    const f = figures[key];
    if (!f || (num(f.size_mb) === 0 && num(f.count) === 0)) continue;
    rows.push({ key, label, text: `${num(f.count)} files, ${categorySize(num(f.size_mb))}` });
  }
  return rows;
}

// The sum of every category in the answer, in MB.
export function storageTotal(figures: Record<string, StorageFigure | undefined>): number {
  return Object.values(figures).reduce((sum, f) => sum + num(f?.size_mb), 0);
}

export const clearQuestion = (key: string) =>
  `Clear ${key === 'all' ? 'all cached files' : key}? They'll be regenerated as needed.`;

export interface UpdateProgress {
  downloaded: number;
  total: number;
}

// The updater's download events, folded into bytes downloaded of a total.
export function foldUpdateEvent(p: UpdateProgress, event: { event: string; data?: Record<string, unknown> }): UpdateProgress {
  if (event.event === 'Started') return { total: num(event.data?.contentLength), downloaded: 0 };
  if (event.event === 'Progress') return { ...p, downloaded: p.downloaded + num(event.data?.chunkLength) };
  if (event.event === 'Finished') return { ...p, downloaded: p.total };
  return p;
}

// The bar's width in percent (held at 100; 0 until a total is known).
export function updatePercent(p: UpdateProgress): number {
  if (p.total <= 0) return 0;
  return Math.min(100, (p.downloaded / p.total) * 100);
}

export function updateProgressText(p: UpdateProgress): string {
  if (p.total <= 0) return 'Preparing…';
  const mb = (b: number) => (b / 1048576).toFixed(1);
  return `${mb(p.downloaded)} / ${mb(p.total)} MB`;
}
