// Numbers as the screens show them.

// The one clock writer: seconds as m:ss, or h:mm:ss from an hour on (the
// first number not padded); with `hours` false the minutes are unbounded
// ("75:00"). A fraction is rounded to the nearest second or dropped.
export function clockText(seconds: number, rounding: 'nearest' | 'down', hours = true): string {
  const finite = Number.isFinite(seconds) ? seconds : 0;
  const total = Math.max(0, rounding === 'nearest' ? Math.round(finite) : Math.floor(finite));
  const two = (n: number) => String(n).padStart(2, '0');
  if (!hours || total < 3600) return `${Math.floor(total / 60)}:${two(total % 60)}`;
  return `${Math.floor(total / 3600)}:${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
}

// A duration rounded to the nearest second ("0:08", "1:02:03"). The
// service's format_duration drops the fraction instead (see truncatedDuration).
export function roundedDuration(seconds: number): string {
  return clockText(seconds, 'nearest');
}

// A duration with its fraction dropped, as the service writes it.
export function truncatedDuration(seconds: number): string {
  return clockText(seconds, 'down');
}

// Whole seconds (rounded down) as m:ss with the minutes unbounded: "0:00", "10:00".
export function minutesSeconds(seconds: number): string {
  return clockText(seconds, 'down', false);
}

// Megabytes as "{n} MB" below 1024, else gigabytes with one decimal.
export function formatSize(mb: number): string {
  return mb < 1024 ? `${mb} MB` : `${(mb / 1024).toFixed(1)} GB`;
}

// "3 clips", "1 clip".
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

// A stored session's creation time as a local date ("" when unreadable).
export function localDate(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString();
}

// What a scan left out, in a sentence or two; null when nothing was.
export function scanProblems(
  found: number,
  unreadable: { filename: string; reason: string }[],
  missing: string[],
): string | null {
  const parts: string[] = [];
  if (missing.length > 0) {
    parts.push(missing.length === 1 ? `${missing[0]} does not exist.` : `${missing.length} paths do not exist: ${missing.join(', ')}.`);
  }
  if (unreadable.length > 0) {
    const names = unreadable.map((u) => `${u.filename} (${u.reason})`).join(', ');
    parts.push(`${unreadable.length === 1 ? '1 file' : `${unreadable.length} files`} could not be read: ${names}.`);
  }
  if (parts.length === 0) return found === 0 ? 'No video files found.' : null;
  return parts.join(' ');
}

// A session's clips as the list says them: "4 clips", or "2 of 4 clips
// analysed" while some wait.
export function clipCountText(analysed: number, total?: number): string {
  if (typeof total === 'number' && total > analysed) return `${analysed} of ${plural(total, 'clip')} analysed`;
  return plural(analysed, 'clip');
}

// "Cut short: only 0:16 of 1:15 can be read".
export function cutShortText(cut: { readable: number; duration: number }): string {
  return `Cut short: only ${minutesSeconds(cut.readable)} of ${minutesSeconds(cut.duration)} can be read`;
}
