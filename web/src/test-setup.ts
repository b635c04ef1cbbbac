// A console.error during a test is a failure: it means a component or a store hit a path it should not.
import { cleanup } from '@testing-library/svelte';
import { afterEach, vi } from 'vitest';

const errors: unknown[][] = [];
const original = console.error;
console.error = (...args: unknown[]) => {
  errors.push(args);
  original(...args);
};
afterEach(() => {
  // Unmount whatever a test rendered before its timers and spies are restored.
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  if (errors.length) {
    const copy = errors.splice(0);
    throw new Error(`console.error was called: ${JSON.stringify(copy)}`);
  }
});
