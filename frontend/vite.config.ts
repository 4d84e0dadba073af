/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// The PDF renderer's codecs (WebAssembly modules, their plain script forms, their licences) in a
// folder of their own at the root of the built page; the PDF module names it to the renderer.
const PDF_CODECS = resolve(import.meta.dirname, "node_modules/pdfjs-dist/wasm");
function pdfCodecs(): Plugin {
  return {
    name: "tessaran-pdf-codecs",
    apply: "build",
    generateBundle() {
      for (const f of readdirSync(PDF_CODECS)) this.emitFile({ type: "asset", fileName: `pdfjs-codecs/${f}`, source: readFileSync(join(PDF_CODECS, f)) });
    },
  };
}

// The page is served from tessaran://app/ in the window and from http://127.0.0.1:<port>/ over the
// loopback transport, so every asset path is relative. The content-security policy allows no inline
// script: the built index.html loads only files of its own origin.
export default defineConfig({
  base: "./",
  plugins: [react(), pdfCodecs()],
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
          if (/node_modules\/(react|react-dom|scheduler|i18next|react-i18next)\//.test(id)) return "vendor";
          // The PDF renderer: loaded with the PDF module on the first PDF import.
          return /node_modules\/pdfjs-dist\//.test(id) ? "pdf" : undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    // Component tests render the whole workspace; on a busy two-core machine that can take
    // longer than the default five seconds. A limit here is a safety net only.
    testTimeout: 60_000,
    setupFiles: ["tests/setup.ts"],
    benchmark: { include: ["bench/**/*.bench.ts"] },
  },
});
