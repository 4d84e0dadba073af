import { defineConfig } from "vitest/config";

// Browser tests: Debian's Chromium driven by playwright-core against the real back end serving
// frontend/dist over the loopback transport. `npm run build` and the tessaran target come first.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: false,
  },
});
