import { describe, expect, it } from 'vitest';
import { deleteConfirmed, newPasswordProblem, signUpProblem } from './passwords';

describe('password rules', () => {
  it.each([
    ['abcde', 'abcde', 'Password must be at least 6 characters', 'Password must be at least 6 characters'],
    ['abcde', 'abcdx', 'Passwords do not match', 'Password must be at least 6 characters'],
    ['abcdef', 'abcdeg', 'Passwords do not match', 'Passwords do not match'],
    ['abcdef', 'abcdef', null, null],
  ])('%s / %s', (pw, confirm, signUp, change) => {
    expect(signUpProblem(pw, confirm)).toBe(signUp);
    expect(newPasswordProblem(pw, confirm)).toBe(change);
  });
  it.each([
    ['DELETE', true],
    ['delete', false],
    ['DELETE ', false],
    ['', false],
  ])('"%s" confirms deletion: %s', (typed, ok) => expect(deleteConfirmed(typed)).toBe(ok));
});
