import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The native shell embeds exactly index.html, one script and one stylesheet,
// so the build never splits code, copies public files or emits other assets.
export default defineConfig({
  plugins: [react()],
  publicDir: false,
  build: {
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // A test that takes a few seconds on a machine shared with heavy builds is slow, not broken.
    testTimeout: 30_000,
  },
});
