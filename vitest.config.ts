import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

// Unit tests of the page only; the end-to-end tests under e2e/ drive the real window.
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'],
      exclude: ['e2e/**', 'node_modules/**', 'dist/**'],
      globals: true,
      setupFiles: ['ui/test/setup.ts'],
      restoreMocks: true,
      // A test may wait up to ui/test/deadline.ts's deadline for something to happen; it is given
      // twice that before it counts as stuck.
      testTimeout: 60_000,
      hookTimeout: 60_000,
    },
  }),
);
