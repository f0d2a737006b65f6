import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  // The shell serves the built files from its own origin root.
  base: '/',
  build: {
    // The page runs only in the shell's own web view, which is current.
    target: 'safari18',
    cssTarget: 'safari18',
    // Everything is embedded in the executable; nothing is fetched from elsewhere.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.js'],
  },
})
