import { describe, expect, test } from 'vitest';
import cases from '../../../testcases/slow_motion.json?raw';
import { canSlow, clipRate, commonRate, planMomentSlowMotion, slowMotionOutputRate, slowMotionWanted, storedPeak, type Rate } from './slowMotion';

interface Table {
  output_rate: { name: string; rates: [number, number][]; expected: [number, number] }[];
  moments: {
    name: string;
    window: [number, number];
    moment: [number, number];
    peak: number | null;
    wanted: boolean;
    speech: [number, number][];
    source: [number, number];
    output: [number, number];
    slowed: boolean;
    frames?: number;
    added?: number;
    slow?: [number, number];
    why?: string;
  }[];
}
const table = JSON.parse(cases) as Table;
const rate = ([num, den]: [number, number]): Rate => ({ num, den });

describe('slow motion, as the service plans it', () => {
  test.each(table.output_rate)('the export rate: $name', (c) => {
    expect(slowMotionOutputRate(commonRate(c.rates.map(rate)))).toEqual(rate(c.expected));
  });
  test.each(table.moments)('$name', (c) => {
    const plan = planMomentSlowMotion(
      { windowStart: c.window[0], windowEnd: c.window[1], start: c.moment[0], end: c.moment[1], peak: c.peak, wanted: c.wanted, speech: c.speech },
      rate(c.source),
      rate(c.output),
    );
    expect(plan.ramp !== null).toBe(c.slowed);
    if (!plan.ramp) {
      expect(plan.whyNot).toContain(c.why);
      return;
    }
    expect(plan.ramp.frames).toBe(c.frames);
    expect(plan.ramp.addedSeconds).toBeCloseTo(c.added!, 6);
    expect(plan.ramp.slowStart).toBeCloseTo(c.slow![0], 6);
    expect(plan.ramp.slowEnd).toBeCloseTo(c.slow![1], 6);
  });
  test('stored choices and footage fast enough to slow', () => {
    expect(storedPeak({ peak: 12.5 })).toBe(12.5);
    expect(storedPeak({ peak: -1 })).toBeNull();
    expect(storedPeak({ peak: '12' })).toBeNull();
    expect(slowMotionWanted({})).toBe(true);
    expect(slowMotionWanted({ slow_motion: false })).toBe(false);
    expect(canSlow(clipRate({ fps_num: 60, fps_den: 1 }))).toBe(true);
    expect(canSlow(clipRate({ fps_num: 120000, fps_den: 1001 }))).toBe(true);
    expect(canSlow(clipRate({ fps_num: 30, fps_den: 1 }))).toBe(false);
    expect(canSlow(clipRate({ fps_num: 50, fps_den: 1 }))).toBe(true); // exported at 25 when alone
    expect(canSlow(clipRate({}))).toBe(false);
  });
});
