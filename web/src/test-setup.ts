// A console.error during a test is a failure: it means a component or a store hit a path it should not.
import { afterEach, vi } from 'vitest';

const errors: unknown[][] = [];
const original = console.error;
console.error = (...args: unknown[]) => {
  errors.push(args);
  original(...args);
};
afterEach(() => {
  vi.useRealTimers();
  if (errors.length) {
    const copy = errors.splice(0);
    throw new Error(`console.error was called: ${JSON.stringify(copy)}`);
  }
});
