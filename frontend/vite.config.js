import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The shell serves the built files from wherever it embeds them, so every address in the
// document is relative ("./assets/...").
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One script and one style sheet: nothing is split out or inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.js'],
    // The machine running the suite may be busy building; the tests wait for nothing real.
    testTimeout: 30000,
  },
})
