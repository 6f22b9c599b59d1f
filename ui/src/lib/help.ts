// The help drawer's content per screen, which screen has help, and where the
// spotlight goes.

export type HelpKey = 'sessions' | 'moments' | 'story' | 'reels';

export interface HelpBullet {
  term: string;
  target: string;
  text: string;
}

export interface HelpScreen {
  chip: string;
  lede: string;
  bullets: HelpBullet[];
}

export const HELP: Record<HelpKey, HelpScreen> = {
  sessions: {
    chip: 'SESSIONS',
    lede: 'Each adventure lives in its own Session.',
    bullets: [
      {
        term: 'New session',
        target: 'sessions.new',
        text: 'name your ride, pick the folder of footage or individual clips. Zelko scans for clips (GoPro, Insta360, DJI, phone) and analyzes them.',
      },
      {
        term: 'Previous sessions',
        target: 'sessions.previous',
        text: 'click any row to reopen. Missing a drive? Zelko will tell you which one to plug in.',
      },
    ],
  },
  moments: {
    chip: 'MOMENTS',
    lede: 'Highlights, reactions, and close calls Zelko found — mapped onto your footage.',
    bullets: [
      {
        term: 'Views',
        target: 'tabs.views',
        text: "three ways to work with your session footage. Browse every moment, watch Zelko's story edit, or grab short reels for socials.",
      },
      {
        term: 'Clip map (top)',
        target: 'moments.clipmap',
        text: 'a row per camera (a GoPro recording’s chapters one after another; cameras lined up by their sound on one shared timeline), with colored blocks marking every moment. Hover for a thumbnail, click for more details. It grows with its rows to about two fifths of the window, then scrolls; drag its lower edge to show more or fewer rows.',
      },
      {
        term: 'Tracks (above the map)',
        target: 'moments.tracks',
        text: "your watch's or bike computer's track, lined up with the footage. Nudge it if the speed graph and the video disagree; its heart rate and power can go on the export's overlay.",
      },
      {
        term: 'Moments list (bottom)',
        target: 'moments.table',
        text: 'all moments in one table. Expand a row for details; check the box to include it in an export.',
      },
      {
        term: 'Zelko Level slider (bottom-left)',
        target: 'filter.slider',
        text: 'choose how chill or gnarly you want your cut. Chill keeps longer, mellower stretches; Zelko keeps only the most intense sections of your footage. Category chips narrow by type (crashes, speed, scenery…).',
      },
      { term: 'Export (bottom-right)', target: 'filter.export', text: 'build a finished video or send it to Final Cut.' },
    ],
  },
  story: {
    chip: 'STORY',
    lede: 'A Zelko-built documentary edit of your ride.',
    bullets: [
      {
        term: 'Thumbnails',
        target: 'story.thumbnails',
        text: 'the strip at the top, under the summary — one thumbnail per beat, in ride order across your cameras. Click a thumbnail to jump to that beat; drag it (or use ↑ ↓) to move it.',
      },
      { term: 'Include', target: 'story.include', text: 'leave a beat out of the edit, or trim it with its times. Your edits are kept with the session; the estimated length is the export’s.' },
      { term: 'Regenerate', target: 'story.regenerate', text: 'not feeling this cut? Try adjusting duration and style.' },
      { term: 'Export', target: 'filter.export', text: "same panel as Moments; Story mode exports only the beats you've kept." },
    ],
  },
  reels: {
    chip: 'REELS',
    lede: 'Auto-generated cuts, ready to share.',
    bullets: [
      { term: 'Zelko Reel', target: 'reels.zelko', text: 'a short, punchy edit of your gnarliest moments.' },
      { term: 'Adventure Reel', target: 'reels.adventure', text: 'a broader overview of the whole session, start to finish.' },
      {
        term: 'Add Music',
        target: 'reels.music',
        text: 'preview tracks from our Zelko music library, pick one and bake it into your reel. After selecting a track, adjust the audio mix with the slider to determine how much video sound vs music plays.',
      },
    ],
  },
};

// The help screen of what is shown, or none (no "?" button).
export function helpKeyOf(s: { screen: string; view: HelpKey }): HelpKey | null {
  if (s.screen === 'dropzone') return 'sessions';
  if (s.screen === 'results') return s.view;
  return null;
}

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

// The spotlight around an element: 8 px larger on every side, its top and
// left held at 0 or more.
export function spotlightRect(r: Rect, pad = 8): Rect {
  const top = Math.max(0, r.top - pad);
  const left = Math.max(0, r.left - pad);
  return { top, left, width: r.left + r.width + pad - left, height: r.top + r.height + pad - top };
}
