/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// The PDF renderer's data, each in a folder of its own at the root of the built page, which the
// PDF module names to the renderer: its codecs (WebAssembly modules, their plain script forms,
// their licences), the standard fonts a PDF may use without embedding them, the packed CMaps of
// the CJK character collections, and the colour profile it converts device CMYK with.
const PDFJS = resolve(import.meta.dirname, "node_modules/pdfjs-dist");
const PDF_DATA: [from: string, to: string][] = [
  ["wasm", "pdfjs-codecs"],
  ["standard_fonts", "pdfjs-fonts"],
  ["cmaps", "pdfjs-cmaps"],
  ["iccs", "pdfjs-iccs"],
];
function pdfData(): Plugin {
  return {
    name: "tessaran-pdf-data",
    apply: "build",
    generateBundle() {
      for (const [from, to] of PDF_DATA) {
        for (const f of readdirSync(join(PDFJS, from))) this.emitFile({ type: "asset", fileName: `${to}/${f}`, source: readFileSync(join(PDFJS, from, f)) });
      }
    },
  };
}

// The page is served from tessaran://app/ in the window and from http://127.0.0.1:<port>/ over the
// loopback transport, so every asset path is relative. The content-security policy allows no inline
// script: the built index.html loads only files of its own origin.
export default defineConfig({
  base: "./",
  plugins: [react(), pdfData()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      output: {
        // Every script in plain ASCII (other characters as escapes): the browser then decodes it
        // on its fast path and keeps it as one-byte text, and parses it sooner as it arrives.
        charset: "ascii",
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
    testTimeout: 120_000,
    setupFiles: ["tests/setup.ts"],
    benchmark: { include: ["bench/**/*.bench.ts"] },
  },
});
