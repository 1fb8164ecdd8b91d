import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build output is embedded into the program: every asset keeps a file of its own under
// /assets/ with a content hash in its name (nothing inlined as data: addresses).
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  server: { port: 1420, strictPort: true },
});
