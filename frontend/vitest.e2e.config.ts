import { defineConfig } from "vitest/config";

// Browser tests: Debian's Chromium driven by playwright-core against the real back end serving
// frontend/dist over the loopback transport. `npm run build` and the tessaran target come first.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    // Limits are safety nets for a busy two-core machine, not measurements: every wait returns as
    // soon as the state it waits for is there.
    testTimeout: 120_000,
    hookTimeout: 60_000,
    expect: { poll: { timeout: 15_000 } },
    fileParallelism: false,
  },
});
