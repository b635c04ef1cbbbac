// The browser suite: Debian's Chromium driven by playwright-core against the built page and a stand-in shell.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    globalSetup: ['e2e/support/global-setup.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // One browser at a time: the machine is small and shared.
    fileParallelism: false,
  },
});
