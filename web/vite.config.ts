import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The native shell embeds exactly index.html, one script and one stylesheet,
// so the build must never split code or emit extra assets.
export default defineConfig({
  plugins: [react()],
  publicDir: false,
  build: {
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
