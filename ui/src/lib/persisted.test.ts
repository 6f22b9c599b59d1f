import { describe, expect, it } from 'vitest';
import { clearFlag, isFlagSet, setFlag, WELCOME_SEEN, type TextStorage } from './persisted';

class MemoryStorage implements TextStorage {
  values = new Map<string, string>();
  getItem(k: string) {
    return this.values.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.values.set(k, v);
  }
  removeItem(k: string) {
    this.values.delete(k);
  }
}

const broken: TextStorage = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('full');
  },
  removeItem: () => {
    throw new Error('denied');
  },
};

describe('persisted flags', () => {
  it('are the text "true", and a storage that fails behaves as empty', () => {
    const s = new MemoryStorage();
    expect(isFlagSet(WELCOME_SEEN, s)).toBe(false);
    setFlag(WELCOME_SEEN, s);
    expect(s.values.get('zelko_welcome_seen')).toBe('true');
    expect(isFlagSet(WELCOME_SEEN, s)).toBe(true);
    s.setItem(WELCOME_SEEN, 'yes');
    expect(isFlagSet(WELCOME_SEEN, s)).toBe(false);
    clearFlag(WELCOME_SEEN, s);
    expect(s.values.has(WELCOME_SEEN)).toBe(false);
    expect(isFlagSet(WELCOME_SEEN, broken)).toBe(false);
    expect(() => setFlag(WELCOME_SEEN, broken)).not.toThrow();
    expect(() => clearFlag(WELCOME_SEEN, broken)).not.toThrow();
    expect(isFlagSet(WELCOME_SEEN, undefined)).toBe(false);
  });
});
