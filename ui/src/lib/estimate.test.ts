import { describe, expect, it } from 'vitest';
import { estimateAnalysis, estimateCost } from './estimate';
import costCases from '../../../testcases/ai_cost.json?raw';

describe('analysis estimate', () => {
  it('prices like the backend and sizes the proxies', () => {
    // 1000 prompt tokens of which 10 s x 32 are audio; 100 out; 10 thinking.
    const one = estimateAnalysis([60]);
    expect(one.uploadMb).toBeCloseTo((60 * 232) / 8 / 1024, 9);
    expect(one.cost).toBeGreaterThan(0);
    expect(estimateAnalysis([60, 60]).cost).toBeCloseTo(2 * one.cost, 12);
    expect(estimateAnalysis([])).toEqual({ uploadMb: 0, cost: 0 });
  });
});

// The backend's price rule, by the table of cases both suites read.
describe('the AI price rule', () => {
  const { cases } = JSON.parse(costCases) as {
    cases: { prompt: number; output: number; thinking: number; media_seconds: number; cost: number; why: string }[];
  };
  it.each(cases)('$why', (c) => expect(estimateCost(c.prompt, c.output, c.thinking, c.media_seconds)).toBeCloseTo(c.cost, 12));
});
