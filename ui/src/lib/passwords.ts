// The password rules of the sign-up and change-password forms. Both check
// the same two things, in opposite orders.
export const MIN_PASSWORD = 6;

export function signUpProblem(password: string, confirmation: string): string | null {
  if (password !== confirmation) return 'Passwords do not match';
  if (password.length < MIN_PASSWORD) return 'Password must be at least 6 characters';
  return null;
}

export function newPasswordProblem(password: string, confirmation: string): string | null {
  if (password.length < MIN_PASSWORD) return 'Password must be at least 6 characters';
  if (password !== confirmation) return 'Passwords do not match';
  return null;
}

// "Confirm delete" needs exactly this word.
export function deleteConfirmed(typed: string): boolean {
  return typed === 'DELETE';
}
