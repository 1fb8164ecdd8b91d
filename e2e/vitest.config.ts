import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The end-to-end suite: Node environment, one test file at a time (one window on the display at a
// time), long timeouts for program start-up. e2e/run provides the display, WebKitWebDriver and the
// FERROLANTH_E2E_* variables.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  // Vitest's result cache goes where the page's does, not into e2e/.
  cacheDir: fileURLToPath(new URL('../node_modules/.vite', import.meta.url)),
  test: {
    include: ['**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    pool: 'forks',
    // A test waits up to lib/webdriver.ts's deadline for each thing it looks for, several times:
    // on a loaded machine with two cores it is given minutes before it counts as stuck.
    testTimeout: 180_000,
    hookTimeout: 240_000,
    teardownTimeout: 60_000,
  },
});
