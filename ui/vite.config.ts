import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The interface is served by zelko-backend (and by the desktop shell's own
// scheme), so every URL in the build is relative to the page's root.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    // Fonts stay files of their own (never inlined into the CSS).
    assetsInlineLimit: 0,
  },
  server: {
    // `npm run dev`: the backend answers /api on its default port.
    proxy: { '/api': 'http://127.0.0.1:8100' },
    // The tests read the case tables the backend's suites share (../testcases).
    fs: { allow: ['.', '../testcases'] },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // The files share their workers' module graph (a fresh one per file cost
    // four fifths of the run); every file sets up the state it reads.
    pool: 'threads',
    isolate: false,
  },
});
