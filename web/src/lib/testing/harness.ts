// Shared set-up for the page's unit tests: a fresh fake backend behind the bridge and fresh page state.
import { vi } from 'vitest';
import { resetBridge, useTransport } from '../bridge';
import { FakeBackend, makeClip } from '../bridge/fake';
import type { ClipEntry } from '../bridge/types';
import { resetToasts, toastState } from '../components/toast.svelte';
import { app } from '../state/app.svelte';
import { resetActions } from '../state/actions.svelte';
import { forgetPointer } from '../state/pointer';

export interface Harness {
  fake: FakeBackend;
  /** The page's console lines by level, without the console itself printing them. */
  logs: { debug: string[]; info: string[]; warn: string[]; error: string[] };
}

export function freshHarness(): Harness {
  resetBridge();
  const fake = new FakeBackend();
  useTransport(fake.transport());
  app.reset();
  resetActions();
  forgetPointer();
  resetToasts();
  const logs = { debug: [] as string[], info: [] as string[], warn: [] as string[], error: [] as string[] };
  const text = (args: unknown[]) => args.map((a) => (a instanceof Error ? a.message : String(a))).join(' ');
  vi.spyOn(console, 'log').mockImplementation((...a) => void logs.debug.push(text(a)));
  vi.spyOn(console, 'info').mockImplementation((...a) => void logs.info.push(text(a)));
  vi.spyOn(console, 'warn').mockImplementation((...a) => void logs.warn.push(text(a)));
  // Expected error lines are collected here; the test set-up's console.error guard is bypassed on purpose,
  // so each test asserts the errors it expects.
  vi.spyOn(console, 'error').mockImplementation((...a) => void logs.error.push(text(a)));
  return { fake, logs };
}

/** Lets pending promise chains (bridge answers, queued jobs) run to their end. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

export function toastMessages(): string[] {
  return toastState.toasts.map((t) => t.message);
}

/** A clip created `minutesAgo` minutes before `base`. */
export function clipAt(content: string, minutesAgo: number, extra: Partial<ClipEntry> = {}, base = Date.now()) {
  return makeClip(content, { createdAt: new Date(base - minutesAgo * 60_000).toISOString(), ...extra });
}
