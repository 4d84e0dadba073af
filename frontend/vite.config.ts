/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page is served from tessaran://app/ in the window and from http://127.0.0.1:<port>/ over the
// loopback transport, so every asset path is relative. The content-security policy allows no inline
// script: the built index.html loads only files of its own origin.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      output: {
        // The component library, its DOM renderer and the text library change rarely: one file.
        manualChunks(id: string) {
          return /node_modules\/(react|react-dom|scheduler|i18next|react-i18next)\//.test(id) ? "vendor" : undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    // Component tests render the whole workspace; on a busy two-core machine that can take
    // longer than the default five seconds.
    testTimeout: 20_000,
    benchmark: { include: ["bench/**/*.bench.ts"] },
  },
});
